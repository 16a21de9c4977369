// The message store: asynchronous calls and their results, and the record
// of every transaction, in one SQLite file shared by all the server's
// processes (WAL mode; every write is one SQLite transaction).
#pragma once

#include <sqlite3.h>

#include <time.h>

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
};

struct TransactionPart {
    std::string request_id;
    std::string endpoint;
    std::string bank_result;          // TransactionResult text, or "" when none
    std::string bank_transaction_id;  // "" when the bank gave none
    std::string action_answer;        // TransactionActionResponse text, or ""
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Makes the store at path when there is none, or brings one of an
    // earlier schema up to date, and leaves it open; refuses a file that is
    // not a store of this server. Run when the server is set up, never for
    // a request. The file (and its WAL files) are readable by their owner
    // only, and a folder it makes for them is the owner's only too.
    bool create(const std::string& path);
    // Opens the store at path that create() made. A missing file, or one
    // that is not such a store (emptied, cut short, replaced), is an error
    // that says so: never a new, empty store.
    bool open(const std::string& path);
    void close();
    const std::string& error() const { return error_; }

    // A new pending asynchronous call, unless the store already keeps
    // max_entries calls that have not expired, or their requests and answers
    // and this request would pass max_bytes (Full, error() says which).
    // Expired calls are purged first.
    enum class Added { Yes, IdTaken, Full, Failed };
    Added add_message(const std::string& id, long long now, long long expires, const std::string& request,
                      long long max_entries, long long max_bytes);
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

    // A transaction about to run, with its parts; sets id.
    bool begin_transaction(const std::string& message_id, long long now,
                           const std::vector<TransactionPart>& parts, long long& id);
    // The banks' answers and the decision, before any action is sent.
    bool record_decision(long long id, const std::vector<TransactionPart>& parts,
                         const std::string& decision);
    // The actions' answers and how the transaction ended.
    bool record_outcome(long long id, const std::vector<TransactionPart>& parts, const std::string& outcome,
                        long long now);

    // Reading back a transaction (used by tests and for inspection).
    bool find_transaction(long long id, std::string& state, std::string& decision, std::string& outcome,
                          std::vector<TransactionPart>& parts);

private:
    bool exec(const char* sql);
    bool open_file(const std::string& path, bool create);
    bool check_schema(const std::string& path);
    bool make_schema();
    bool upgrade_from_1();
    bool purge_in_transaction(long long now, long long keep_expired);
    bool fail(const char* what);
    bool write_parts(long long id, const std::vector<TransactionPart>& parts, bool insert);

    sqlite3* db_ = nullptr;
    std::string error_;
};

}  // namespace messaging
