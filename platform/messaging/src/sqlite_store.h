// The message store in one SQLite file, shared by the processes of one
// machine (WAL mode; every write is one SQLite transaction).
#pragma once

#include "store.h"

#include <sqlite3.h>

namespace messaging {

// Keeps the messages and transactions behind StoreEngine's calls in a SQLite database, through the
// one connection handle an object holds. Store makes a fresh object for each start, calls either
// create() or open() on it first, and keeps it for the other calls only when that returned true;
// after false it copies error() and drops the object.
class SqliteStore : public StoreEngine {
public:
    SqliteStore() = default;
    ~SqliteStore() override;
    // Two copies would hold the same raw sqlite3 handle, and closing it through one would leave
    // the other dangling.
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    bool create(const std::string& path) override;
    bool open(const std::string& path) override;

    // node is not kept: every job that uses this file runs on this machine.
    Added add_message(const std::string& id, long long now, long long expires, const std::string& request,
                      long long max_entries, long long max_bytes, const std::string& node) override;
    bool finish_message(const std::string& id, const std::string& result, bool is_fault) override;
    bool fail_message(const std::string& id, const std::string& why) override;
    bool purge_expired(long long now, long long keep_expired) override;
    bool find_message(const std::string& id, StoredMessage& out) override;

    Began begin_transaction(TransactionRecord& t, const std::string& owner, long long claimed_until) override;
    bool record_part(long long id, const TransactionPart& part) override;
    // decision goes in as the caller's proposal and comes back as what the store holds:
    // run_transaction settles by the returned value, so a proposed COMMIT can end as ROLLBACK.
    bool record_decision(long long id, std::string& decision) override;
    bool record_outcome(long long id, const std::string& owner, const std::string& outcome, bool finished,
                        long long now, long long next_attempt) override;
    Claim claim_transaction(long long id, const std::string& owner, long long now, long long claimed_until,
                            ClaimAlive alive, TransactionRecord& t) override;
    bool due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                          std::vector<long long>& ids) override;
    bool find_transaction(long long id, TransactionRecord& t) override;

private:
    void close();
    bool exec(const char* sql);
    bool open_file(const std::string& path, bool create);
    bool check_schema(const std::string& path);
    bool make_schema();
    bool upgrade_from_1();
    bool purge_in_transaction(long long now, long long keep_expired);
    bool fail(const char* what);
    bool ensure_transaction_schema();
    bool read_transaction(long long id, TransactionRecord& t);

    // A plain pointer: a SQLite connection is released by an explicit close call, not by the
    // pointer going out of scope.
    sqlite3* db_ = nullptr;
};

}  // namespace messaging
