// The message store: asynchronous calls and their results, and the record
// of every transaction, shared by all the server's processes. Two engines
// keep it with the same guarantees: a SQLite file (sqlite_store.h), one
// machine's, and a PostgreSQL database (pg_store.h), which several web
// servers share. The configuration's store line chooses (store_location.h).
// What follows what, and what is refused, is decided here once, above both
// engines (store_engine.h), which only run statements.
#pragma once

#include <time.h>

#include <memory>
#include <string>
#include <vector>

namespace messaging {

// The clock of the store's times: seconds since the epoch.
inline long long now_seconds() { return static_cast<long long>(time(nullptr)); }

struct StoredMessage {
    bool done = false;
    bool is_fault = false;
    long long created = 0;
    long long expires = 0;
    std::string result;   // the answer envelope, once done
    std::string failure;  // once done without an answer: why the call failed
    std::string node;     // the node whose job runs it; "" when the store is one machine's
};

// One bank's part of a transaction, as the store records it.
struct TransactionPart {
    std::string request_id;
    std::string endpoint;
    std::string bank_result;          // TransactionResult text, or "" when none
    std::string bank_transaction_id;  // "" when the bank gave none
    std::string action_answer;        // TransactionActionResponse text, or ""
    std::string request;              // the request envelope the bank is sent
    std::string answer;               // its answer envelope (or our fault for it); "" until it came
    bool needs_action = false;        // the bank may hold work under this transaction
    bool settled = false;             // it confirmed the decision, or needs none
    std::string action;               // the answer envelope to the last action sent, or ""
};

// A transaction's states, and its decisions (a claim gives ROLLBACK to one
// that has none).
constexpr const char* kTransactionRunning = "running";    // no decision yet
constexpr const char* kTransactionDecided = "decided";    // decided, not every bank settled
constexpr const char* kTransactionFinished = "finished";  // every bank settled
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";

// The outcome of a decided transaction until every bank has settled.
inline std::string pending_outcome(const std::string& decision) { return decision + " PENDING"; }

// A transaction as the store records it.
struct TransactionRecord {
    long long id = 0;
    std::string global_id;   // 32 hex digits, sent to every bank with the request and the action
    std::string client_id;   // the client's clientTransactionID, or ""
    std::string message_id;  // the asynchronous call it ran in, or ""
    long long created = 0;
    std::string state;     // running, decided or finished (above)
    std::string decision;  // COMMIT, ROLLBACK, or "" while running
    std::string outcome;   // COMMITTED, ROLLED BACK, or COMMIT / ROLLBACK PENDING while decided
    int attempts = 0;      // claims taken on it after the request that ran it
    std::vector<TransactionPart> parts;
};

// Whether the process that holds a claim still runs (a claim owner text).
using ClaimAlive = bool (*)(const std::string& owner);

class StoreEngine;

// The store of a configuration's store line (store_location.h).
class Store {
public:
    enum class Added { Yes, IdTaken, Full, Failed };
    enum class Began { New, Repeat, Conflict, Failed };
    enum class Claim { Claimed, Held, Finished, Failed };

    Store();
    // A store kept by an engine opened already (a test's).
    explicit Store(std::unique_ptr<StoreEngine> engine);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Makes the store when there is none, or brings one of an earlier
    // schema up to date, and leaves it open; refuses one that is not a
    // store of this server. Run when the server is set up, never for a
    // request. A SQLite file (and its WAL files) are readable by their
    // owner only, and a folder made for them is the owner's only too.
    bool create(const std::string& location);
    // Opens the store create() made, after checking its schema. A missing
    // store, or one that is not such a store (emptied, cut short, replaced,
    // of another schema version), is an error that says so: never a new,
    // empty store.
    bool open(const std::string& location);
    void close();
    const std::string& error() const { return error_; }

    // A new pending asynchronous call, unless the store already keeps
    // max_entries calls that have not expired, or their requests and answers
    // and this request would pass max_bytes (Full, error() says which).
    // Expired calls are purged first. node names the node whose job runs it
    // (a store that is one machine's keeps none).
    Added add_message(const std::string& id, long long now, long long expires, const std::string& request,
                      long long max_entries, long long max_bytes, const std::string& node = "");
    // Stores the answer of a call that has not expired meanwhile (one that
    // has is left as it is: its answer is no longer kept).
    bool finish_message(const std::string& id, const std::string& result, bool is_fault);
    // Ends a call that is still running without an answer: it failed, and
    // why. A small write, for when the answer itself could not be stored;
    // a call that has its answer already keeps it.
    bool fail_message(const std::string& id, const std::string& why);
    // Drops the request and the answer of every call that has expired by
    // now. What is left of it (its id and times, so that a late request
    // hears "expired" rather than "unknown") goes a day later, or sooner
    // when more than keep_expired such ids are kept.
    bool purge_expired(long long now, long long keep_expired);
    // False when there is no such message (or reading failed: see error()).
    bool find_message(const std::string& id, StoredMessage& out);

    // A transaction about to run, with its parts, claimed by owner until
    // claimed_until; sets t.id, t.global_id and t.created. With a client
    // id the store knows already: Repeat (t.id is that transaction) when
    // the parts' requests and endpoints are the same, else Conflict.
    Began begin_transaction(TransactionRecord& t, const std::string& owner, long long claimed_until);
    // One part's request (before it is sent: needs_action) or answer, as it
    // arrives; the action's answer likewise.
    bool record_part(long long id, const TransactionPart& part);
    // The decision, unless the transaction has one already (a recovery took
    // it over): decision is then what the store holds.
    bool record_decision(long long id, std::string& decision);
    // How the transaction stands after its actions: finished when every
    // part is settled, else its pending outcome, tried again from
    // next_attempt on. owner's claim is released.
    bool record_outcome(long long id, const std::string& owner, const std::string& outcome, bool finished,
                        long long now, long long next_attempt);

    // Claims a transaction that is not finished, unless a live process
    // holds it, or another process is claiming it this moment: Claimed (t
    // is read, and a transaction without a decision has been given
    // ROLLBACK), Held, Finished (t is read), Failed.
    Claim claim_transaction(long long id, const std::string& owner, long long now, long long claimed_until,
                            ClaimAlive alive, TransactionRecord& t);
    // The ids of unfinished transactions created at or before created_by
    // whose next attempt is due by now (any, with ignore_backoff), the
    // longest due first, at most limit of them.
    bool due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                          std::vector<long long>& ids);

    // Reading back a transaction and its parts, in the order of the request.
    bool find_transaction(long long id, TransactionRecord& t);

private:
    bool start(const std::string& location, bool create);
    // error_ from the engine's last failure; false.
    bool engine_failed();

    std::unique_ptr<StoreEngine> engine_;
    std::string error_;
};

}  // namespace messaging
