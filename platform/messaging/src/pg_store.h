// The message store in a PostgreSQL database, which the messaging servers
// of several web servers share. Every write is one PostgreSQL transaction;
// writers that must see one another (the quota of an accepted call, a
// client's transaction id) meet on an advisory lock, and a transaction is
// claimed under its row lock, so that two servers never take it up at once.
// The schema is a numbered list of migrations that create() applies.
#pragma once

#include "store_engine.h"

#include <libpq-fe.h>

#include <initializer_list>
#include <memory>

namespace messaging {

class PgStore : public StoreEngine {
public:
    PgStore() = default;
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    bool create(const std::string& conninfo) override;
    bool open(const std::string& conninfo) override;

    bool begin(const char* what) override;
    bool commit(const char* what) override;
    void rollback() override;

    // Its due check leaves out the count of expired calls: that is an index
    // range as long as keep_expired, on every accept.
    bool purge_due(long long now, long long forget_before, long long keep_expired) override;
    bool lock_quota(long long now, long long forget_before, bool& purge) override;
    bool try_lock_quota(bool& free) override;
    bool purge(long long now, long long forget_before, long long keep_expired) override;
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

    // A statement's parameter: text, or bytes sent as they are (bytea).
    struct Param {
        std::string value;
        bool bytes = false;
        bool null = false;
    };
    struct ResultClear {
        void operator()(PGresult* r) const;
    };
    using Result = std::unique_ptr<PGresult, ResultClear>;

private:
    bool connect(const std::string& conninfo);
    bool check_schema();
    // Runs sql; null (error_ set to what: the server's words) unless it
    // succeeded.
    Result run(const char* what, const char* sql, std::initializer_list<Param> params = {});
    // error_ from the connection's last words; false.
    bool connection_failed(const char* what);
    // Several statements without parameters (a migration).
    bool script(const char* what, const char* sql);
    bool command(const char* what, const char* sql, std::initializer_list<Param> params = {});

    PGconn* conn_ = nullptr;
    std::string conninfo_;    // what conn_ was opened with
    std::string last_state_;  // the SQLSTATE of the last statement that failed
    std::string shown_;       // the connection string without its password, for messages
};

}  // namespace messaging
