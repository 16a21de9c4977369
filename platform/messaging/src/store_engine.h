// What an engine of the message store does: the statements on its tables,
// each of them one step. The steps that must see one another run inside one
// write of the engine, which the store's rules (store.cpp,
// store_transactions.cpp) open and commit: SQLite's holds the file's one
// write lock from its start (BEGIN IMMEDIATE), PostgreSQL's takes row and
// advisory locks as its statements go. An engine decides nothing about
// what follows what: that is the rules'.
#pragma once

#include "store.h"

#include <string>
#include <vector>

namespace messaging {

class StoreEngine {
public:
    virtual ~StoreEngine() = default;

    virtual bool create(const std::string& target) = 0;
    virtual bool open(const std::string& target) = 0;
    // What the last step that failed met, after what it was doing.
    const std::string& error() const { return error_; }

    // A write; what says what it is for, in its error. Steps after a failed
    // one are not run: the write is rolled back.
    virtual bool begin(const char* what) = 0;
    virtual bool commit(const char* what) = 0;
    virtual void rollback() = 0;

    // ---------------------------------------------------- asynchronous calls

    // Whether a purge at now would change anything (true when it cannot
    // tell): a call expired since the last purge, one expired before
    // forget_before, or more than keep_expired expired ones. Outside a write.
    virtual bool purge_due(long long now, long long forget_before, long long keep_expired) = 0;
    // In a write: waits for the accepts of other processes, so that the
    // calls counted next are all there are, and says whether a purge is due.
    virtual bool lock_quota(long long now, long long forget_before, bool& purge) = 0;
    // In a write: like lock_quota, but free is false, at once, while an
    // accept (which purges itself) holds it.
    virtual bool try_lock_quota(bool& free) = 0;
    // In a write: drops the texts of the calls expired by now, forgets those
    // expired before forget_before, and all but the keep_expired expired last.
    virtual bool purge(long long now, long long forget_before, long long keep_expired) = 0;

    // The calls that hold their texts, and the bytes of their requests and
    // answers.
    struct Kept {
        long long entries = 0;
        long long bytes = 0;
    };
    enum class Inserted { Yes, IdTaken, Failed };
    // In a write: a new pending call, and what was kept before it.
    virtual Inserted insert_message(const std::string& id, long long now, long long expires,
                                    const std::string& request, const std::string& node, Kept& before) = 0;
    // The answer, or why there is none, of a call: see Store.
    virtual bool finish_message(const std::string& id, const std::string& result, bool is_fault,
                                long long now) = 0;
    virtual bool fail_message(const std::string& id, const std::string& why, long long now) = 0;
    // False with error() "" when there is no such call.
    virtual bool find_message(const std::string& id, StoredMessage& out) = 0;

    // ---------------------------------------------------------- transactions

    // How a transaction stands, as its row holds it: what the claim and
    // decision rules read and write. "" is none (NULL).
    struct Standing {
        std::string state;
        std::string decision;
        std::string outcome;
        std::string claim_owner;
        long long claimed_until = 0;
        int attempts = 0;
    };
    enum class Found { Yes, None, Busy, Failed };
    // In a write: locks the row of transaction id and reads it. With wait
    // false, a row another writer has locked is Busy at once rather than
    // waited for.
    virtual Found lock_standing(long long id, bool wait, Standing& s) = 0;
    // In a write, on a row lock_standing locked.
    virtual bool write_standing(long long id, const Standing& s) = 0;
    // In a write: the transaction given client_id, which no other writer
    // can give to one of its own until this write ends.
    virtual Found find_client_transaction(const std::string& client_id, long long& id) = 0;
    // In a write: t and its parts' requests, claimed by owner until
    // claimed_until; sets t.id and t.global_id (new, random).
    virtual bool insert_transaction(TransactionRecord& t, const std::string& owner,
                                    long long claimed_until) = 0;
    virtual bool record_part(long long id, const TransactionPart& part) = 0;
    // The outcome, the next attempt, and the state unless state is "" (then
    // finished is not written either); owner's claim, when it holds one, is
    // released in the same statement.
    virtual bool record_outcome(long long id, const std::string& owner, const std::string& outcome,
                                const std::string& state, long long finished, long long next_attempt) = 0;
    virtual bool due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                                  std::vector<long long>& ids) = 0;
    // A transaction and its parts, in the order of the request.
    virtual bool read_transaction(long long id, TransactionRecord& t) = 0;

protected:
    std::string error_;
};

// A write of an engine, rolled back unless it is committed.
class EngineWrite {
public:
    EngineWrite(StoreEngine& engine, const char* what) : engine_(engine) { open_ = engine_.begin(what); }
    ~EngineWrite() {
        if (open_) engine_.rollback();
    }
    EngineWrite(const EngineWrite&) = delete;
    EngineWrite& operator=(const EngineWrite&) = delete;

    bool ok() const { return open_; }
    bool commit(const char* what) {
        open_ = !engine_.commit(what);
        return !open_;
    }

private:
    StoreEngine& engine_;
    bool open_ = false;
};

}  // namespace messaging
