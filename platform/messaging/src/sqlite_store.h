// The message store in one SQLite file, shared by the processes of one
// machine (WAL mode; every write is one SQLite transaction, which holds the
// file's write lock from its start, so that it reads what no other process
// can change before it commits).
#pragma once

#include "store_engine.h"

#include <sqlite3.h>

namespace messaging {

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

    bool begin(const char* what) override;
    bool commit(const char* what) override;
    void rollback() override;

    bool purge_due(long long now, long long forget_before, long long keep_expired) override;
    bool lock_quota(long long now, long long forget_before, bool& purge) override;
    bool try_lock_quota(bool& free) override;
    bool purge(long long now, long long forget_before, long long keep_expired) override;
    // node is not kept: every job that uses this file runs on this machine.
    Inserted insert_message(const std::string& id, long long now, long long expires,
                            const std::string& request, const std::string& node, Kept& before) override;
    bool finish_message(const std::string& id, const std::string& result, bool is_fault,
                        long long now) override;
    bool fail_message(const std::string& id, const std::string& why, long long now) override;
    bool find_message(const std::string& id, StoredMessage& out) override;

    Found lock_standing(long long id, bool wait, Standing& s) override;
    bool write_standing(long long id, const Standing& s) override;
    Found find_client_transaction(const std::string& client_id, long long& id) override;
    bool insert_transaction(TransactionRecord& t, const std::string& owner, long long claimed_until) override;
    bool record_part(long long id, const TransactionPart& part) override;
    bool record_outcome(long long id, const std::string& owner, const std::string& outcome,
                        const std::string& state, long long finished, long long next_attempt) override;
    bool due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                          std::vector<long long>& ids) override;
    bool read_transaction(long long id, TransactionRecord& t) override;

private:
    void close();
    bool exec(const char* sql);
    bool open_file(const std::string& path, bool create);
    bool check_schema(const std::string& path);
    bool make_schema();
    bool upgrade_from_1();
    bool fail(const char* what);
    bool ensure_transaction_schema();

    // A plain pointer: a SQLite connection is released by an explicit close call, not by the
    // pointer going out of scope.
    sqlite3* db_ = nullptr;
};

}  // namespace messaging
