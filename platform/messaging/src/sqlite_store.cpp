/*
 * Keeps messages and bank transactions in a SQLite database file, over one connection that the
 * store object owns. A new file is built under a private name and linked into place; an existing
 * one is opened, checked by its marks and, during set-up, upgraded. Methods that finish a step on
 * their own open their own write transaction, while the purge, the inserts and the standing calls
 * run inside one the caller opens with begin() and ends with commit() or rollback(). Failures go
 * through fail(), which puts SQLite's last message in error_. Expired messages first lose their
 * texts and are deleted later, and an unfinished transaction is found again by its next attempt
 * time.
 */
#include "sqlite_store.h"

#include "directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace messaging {

namespace {

// How long a statement waits for another connection's lock before it gives up: 15000 ms is 15
// seconds.
constexpr int kBusyTimeoutMs = 15000;
// PRAGMA user_version, and PRAGMA application_id ("KMSG"): a store made
// by create() carries both, which tells it from an empty or foreign file.
constexpr int kSchemaVersion = 2;
// The same number stands in decimal in kMarks: 0x4b4d5347 is 1263358791. The two must change
// together, or check_schema would refuse the stores create() makes.
constexpr long long kApplicationId = 0x4b4d5347;

// IF NOT EXISTS lets upgrade_from_1 run this text over a store that has some of the tables. It
// also means that a column added here does not reach a table already made: that takes an ALTER, as
// for failure and for the columns in kTransactionColumns.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS messages ("
    "  id TEXT PRIMARY KEY,"
    "  created INTEGER NOT NULL,"
    "  expires INTEGER NOT NULL,"
    "  request BLOB NOT NULL,"
    "  done INTEGER NOT NULL DEFAULT 0,"
    "  is_fault INTEGER NOT NULL DEFAULT 0,"
    "  result BLOB,"
    "  finished INTEGER,"
    "  failure TEXT);"
    "CREATE INDEX IF NOT EXISTS messages_expires ON messages(expires);"
    "CREATE TABLE IF NOT EXISTS transactions ("
    "  id INTEGER PRIMARY KEY,"
    "  message_id TEXT,"
    "  created INTEGER NOT NULL,"
    "  state TEXT NOT NULL,"
    "  decision TEXT,"
    "  outcome TEXT,"
    "  finished INTEGER);"
    "CREATE TABLE IF NOT EXISTS transaction_parts ("
    "  transaction_id INTEGER NOT NULL REFERENCES transactions(id),"
    "  request_id TEXT NOT NULL,"
    "  endpoint TEXT NOT NULL,"
    "  bank_result TEXT,"
    "  bank_transaction_id TEXT,"
    "  action_answer TEXT,"
    "  PRIMARY KEY (transaction_id, request_id));";
const char* const kMarks = "PRAGMA application_id = 1263358791; PRAGMA user_version = 2;";

// Ends a statement on whichever path leaves the scope, so the early returns below need no clean-up
// of their own.
struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// A statement that does not compile comes back as null, with the reason left in the connection for
// fail() to read. Callers test for null before they bind.
Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return Stmt(s);
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the
// call. An empty string is stored as empty text and not as NULL; bind_optional is for the columns
// where that matters.
bool bind_text(sqlite3_stmt* s, int i, const std::string& v) {
    return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}
// As bind_text, but the column then holds a blob, whose SQL length() counts bytes. The sums in
// insert_message depend on that. An empty string becomes a blob of length 0, which a NOT NULL
// column accepts.
bool bind_blob(sqlite3_stmt* s, int i, const std::string& v) {
    return sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Columns count from 0, unlike parameters. The bytes are taken with their length, so zero bytes
// inside an answer survive. SQL NULL and an empty value both give an empty string.
std::string column_text(sqlite3_stmt* s, int i) {
    // The value is fetched before its size, the order SQLite asks for, since fetching may convert
    // the value and change its length.
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Runs the statements of a write between BEGIN IMMEDIATE and COMMIT.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) {
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
        // and not halfway through, where a read that has gone stale could not be turned into a
        // write.
        ok_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Undoes the writes on an early return. A message made by fail() in the return expression is
    // already copied when this runs, so the ROLLBACK does not replace the reason.
    ~WriteTransaction() {
        if (ok_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const { return ok_; }
    bool commit() {
        // A COMMIT that fails leaves committed_ false, and the destructor then rolls back and
        // frees the lock.
        committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return committed_;
    }

private:
    // Borrowed from the store, which must keep the connection open while this object lives.
    sqlite3* db_;
    bool ok_ = false;
    bool committed_ = false;
};

// Makes the file (when create) readable by its owner only, and takes group
// and other access away from one made before; SQLite gives its WAL files
// the mode of the database file. errno says why when it fails.
bool make_private(const std::string& path, bool create) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. With create, O_EXCL also
    // refuses a file that is already there, so a new store does not start from someone else's
    // content.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0) return false;
    struct stat st;
    // The mode is changed only when a group or other bit is set: 0640 has 040 under the mask 077
    // and becomes 0640 & 0700 = 0600, while 0600 is left as it is.
    bool ok = fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 0700) == 0);
    ::close(fd);
    for (const char* suffix : {"-wal", "-shm"}) chmod((path + suffix).c_str(), 0600);
    return ok;
}

// Runs a statement that returns no rows. A null statement counts as a failure, so a chain of
// conditions can end in this call.
bool step_done(const Stmt& s) { return s && sqlite3_step(s.get()) == SQLITE_DONE; }

// Takes the first column of the first row as a number. It serves for any query of that form, and
// check_schema also counts tables with it.
bool read_pragma(sqlite3* db, const char* sql, long long& value) {
    Stmt s = prepare(db, sql);
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    value = sqlite3_column_int64(s.get(), 0);
    return true;
}

}  // namespace

SqliteStore::~SqliteStore() { close(); }

// Clearing the pointer makes a second call harmless, which matters because open_file, the error
// paths and the destructor all call this.
void SqliteStore::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Returns false so that callers can write "return fail(...)" or "... || fail(...)". SQLite keeps
// just the message of the latest call on the connection, so this has to come before any other use
// of db_, including close().
bool SqliteStore::fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no store");
    return false;
}

// Runs several statements separated by semicolons and stops at the first that fails. What ran
// before it stays unless a transaction around the call is rolled back, so multi-statement schema
// texts are run inside one.
bool SqliteStore::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Drops the connection held before, then sets up the new one. On failure db_ is null and error_
// says why. The schema is not looked at here: open() and create() do that next.
bool SqliteStore::open_file(const std::string& path, bool create) {
    close();
    if (!make_private(path, create)) {
        error_ = errno == ENOENT && !create
                     ? "the message store " + path + " is missing (the server's set-up makes it)"
                     : "cannot open the message store " + path + ": " + std::strerror(errno);
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // SQLite can hand back a connection even when opening fails. It carries the message, so fail()
    // reads it first and close() then releases it.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        fail(("cannot open the message store " + path).c_str());
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // insert_message needs the extended codes to tell a taken id from other broken constraints. In
    // return, check_schema has to mask them to get the plain code.
    sqlite3_extended_result_codes(db_, 1);
    // This setting belongs to the connection and not to the file, so it is made at each opening.
    exec("PRAGMA synchronous=NORMAL");
    return true;
}

// Reads the marks create() leaves: this server's application id and the
// schema version.
bool SqliteStore::check_schema(const std::string& path) {
    // Both marks are zero in a file that nobody marked, which is how an emptied store and a
    // foreign database are recognised below.
    long long app = 0, version = 0;
    if (!read_pragma(db_, "PRAGMA application_id", app) ||
        !read_pragma(db_, "PRAGMA user_version", version)) {
        // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_PRIMARYKEY,
        // 1555, masks to 19, SQLITE_CONSTRAINT.
        if ((sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB)
            error_ = "the message store " + path + " is not a SQLite database (it was replaced or damaged)";
        else
            fail(("cannot read the message store " + path).c_str());
        return false;
    }
    if (app == kApplicationId && version == kSchemaVersion) return true;
    // SQLite reads a file of zero bytes as a valid database without tables, so the table count
    // separates a store cut to nothing from an unmarked database of another program.
    long long tables = 0;
    if (app == 0 && version == 0 && read_pragma(db_, "SELECT count(*) FROM sqlite_master", tables) &&
        tables == 0)
        error_ = "the message store " + path + " is empty (it was emptied or cut short)";
    else if (app == 0 && version == 1)
        error_ =
            "the message store " + path + " has the schema of an earlier version: set the server up again";
    else if (app != kApplicationId)
        error_ = "the message store " + path + " is not a store of this server (it was replaced)";
    else
        error_ = "the message store " + path + " has schema version " + std::to_string(version) +
                 ", which this server does not know";
    return false;
}

// Changes no schema: a store of version 1 is refused with a message. On failure the connection is
// closed again, while error_ keeps the reason.
bool SqliteStore::open(const std::string& path) {
    if (!open_file(path, false)) return false;
    // The set-up brings a store up to date; a request's open only checks it.
    if (check_schema(path)) return true;
    close();
    return false;
}

bool SqliteStore::create(const std::string& path) {
    // A directory that cannot be made is reported by the open below.
    make_parent_directories(path);
    // Several set-ups may find the path missing at once. Each builds its own file, and link()
    // below decides whose becomes the store.
    if (access(path.c_str(), F_OK) != 0) {
        // A new store is made whole under a name of its own and then linked
        // into place: the path never names a store without its tables.
        const std::string made = path + ".new." + std::to_string(getpid()) + "." +
                                 std::to_string(reinterpret_cast<uintptr_t>(this));
        const bool ok = open_file(made, true) && make_schema();
        // Closing the last connection moves the WAL's content into the main file. The link covers
        // that one file, so it must hold the tables by then.
        close();
        // link() fails when the path exists, where rename() would replace a store another set-up
        // has just put there.
        const bool linked = ok && link(made.c_str(), path.c_str()) == 0;
        // Saved because the unlink calls below overwrite errno.
        const int link_errno = errno;
        // The private name goes whether or not the link was made. After a successful link the file
        // lives on under path.
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((made + suffix).c_str());
        if (!ok) return false;
        // EEXIST means another set-up won, and its store is opened below like one found at the
        // start.
        if (!linked && link_errno != EEXIST) {
            error_ = "cannot make the message store " + path + ": " + std::strerror(link_errno);
            return false;
        }
    }
    if (!open_file(path, false)) return false;
    long long app = 0, version = 0;
    // Version 1 had no application id, so the pair 0 and 1 marks a store to upgrade. Other pairs
    // go on to check_schema, which accepts or names them.
    if (read_pragma(db_, "PRAGMA application_id", app) && read_pragma(db_, "PRAGMA user_version", version) &&
        app == 0 && version == 1 && !upgrade_from_1())
        return false;
    // A store with the right marks may still lack the columns for settling, because adding those
    // does not change the schema version.
    if (check_schema(path) && ensure_transaction_schema()) return true;
    close();
    return false;
}

bool SqliteStore::make_schema() {
    // Switching to WAL can meet a lock that the busy handler does not wait
    // for when several set-ups meet: try for a while.
    bool wal = false;
    // 100 tries with a pause of 50 ms give about 5 seconds of pauses, besides the time SQLite
    // itself waits.
    for (int attempt = 0; attempt < 100 && !wal; ++attempt) {
        Stmt mode = prepare(db_, "PRAGMA journal_mode=WAL");
        if (mode && sqlite3_step(mode.get()) == SQLITE_ROW) {
            const unsigned char* m = sqlite3_column_text(mode.get(), 0);
            wal = m && std::string(reinterpret_cast<const char*>(m)) == "wal";
        }
        if (!wal) {
            struct timespec pause = {0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!wal) return fail("cannot put the message store in WAL mode");
    // The mode had to be switched first, since SQLite does not change into WAL inside a
    // transaction. Tables and marks are committed together, so a marked store has its tables.
    WriteTransaction tx(db_);
    if (!tx.ok() || !exec(kSchema) || !exec(kMarks) || !tx.commit())
        return fail("cannot create the message store's tables");
    // The transaction above is already committed here, so the next one can begin although tx is
    // still in scope.
    return ensure_transaction_schema();
}

// A store of schema 1 (no failure record, no application id) gains them.
bool SqliteStore::upgrade_from_1() {
    WriteTransaction tx(db_);
    // The version is read again under the write lock, because create() read it without one.
    long long version = 0;
    if (!tx.ok() || !read_pragma(db_, "PRAGMA user_version", version))
        return fail("cannot bring the message store up to date");
    // Leaves without a commit; the destructor rolls back a transaction that wrote nothing.
    if (version != 1) return true;  // another set-up did it meanwhile
    // The tables a store of schema 1 may lack are made as a new store has them.
    if (!exec("ALTER TABLE messages ADD COLUMN failure TEXT") || !exec(kSchema) || !exec(kMarks) ||
        !tx.commit())
        return fail("cannot bring the message store up to date");
    return true;
}

// For the methods that open no transaction themselves. SQLite does not nest BEGIN, so a method
// with its own WriteTransaction, such as finish_message or record_part, fails when called between
// this and commit().
bool SqliteStore::begin(const char* what) { return exec("BEGIN IMMEDIATE") || fail(what); }

// A COMMIT that failed on a lock leaves the transaction open, so the caller still has to call
// rollback().
bool SqliteStore::commit(const char* what) { return exec("COMMIT") || fail(what); }

void SqliteStore::rollback() { exec("ROLLBACK"); }

bool SqliteStore::purge_due(long long now, long long forget_before, long long keep_expired) {
    // A read, which does not wait for the writers (the jobs storing their
    // answers). A purge leaves every expired call without its texts, so the
    // call that expired last tells whether any has expired since.
    Stmt due = prepare(db_,
                       "SELECT coalesce((SELECT length(request) > 0 OR result IS NOT NULL FROM messages "
                       "WHERE expires <= ?1 ORDER BY expires DESC LIMIT 1), 0) "
                       "OR EXISTS (SELECT 1 FROM messages WHERE expires <= ?2) "
                       "OR EXISTS (SELECT 1 FROM messages WHERE expires <= ?1 LIMIT 1 OFFSET ?3)");
    // Any error in the check counts as "due", so the purge is tried and reports the trouble
    // itself. Otherwise the answer is yes when the latest expired call still has texts, a call is
    // old enough to forget, or more than keep_expired expired calls exist: with 1000, the OFFSET
    // looks for a 1001st.
    return !(due && sqlite3_bind_int64(due.get(), 1, now) == SQLITE_OK &&
             sqlite3_bind_int64(due.get(), 2, forget_before) == SQLITE_OK &&
             sqlite3_bind_int64(due.get(), 3, keep_expired) == SQLITE_OK &&
             sqlite3_step(due.get()) == SQLITE_ROW && sqlite3_column_int(due.get(), 0) == 0);
}

// The write holds the file's lock already: no other accept counts meanwhile.
// A purge is not checked for first: the check walks the index ranges the
// purge walks.
bool SqliteStore::lock_quota(long long /*now*/, long long /*forget_before*/, bool& purge) {
    purge = true;
    return true;
}

// There is no separate quota lock to try: the lock on the file does that work, so the answer is
// yes at once.
bool SqliteStore::try_lock_quota(bool& free) {
    free = true;
    return true;
}

// Runs three steps inside the caller's transaction: empty the newly expired calls, delete those
// expired by forget_before, then trim what is left to keep_expired. Example: calls expired at 100
// and 200 are empty, those at 300 and 400 are not, and now is 450. The first step starts at 200,
// passes over the empty one and clears 300 and 400.
bool SqliteStore::purge(long long now, long long forget_before, long long keep_expired) {
    // Only the calls that expired since the last purge: every call before
    // the last one without its texts has none either, so the index range
    // starts there rather than at the expired calls of the last day.
    Stmt drop = prepare(db_,
                        "UPDATE messages SET request = x'', result = NULL "
                        "WHERE expires <= ?1 AND expires >= coalesce((SELECT expires FROM messages "
                        "WHERE expires <= ?1 AND length(request) = 0 AND result IS NULL "
                        "ORDER BY expires DESC LIMIT 1), -9223372036854775807) "
                        "AND (length(request) > 0 OR result IS NOT NULL)");
    Stmt forget = prepare(db_, "DELETE FROM messages WHERE expires <= ?");
    // LIMIT -1 means no limit and is there because SQLite takes OFFSET only with a LIMIT. With
    // keep_expired 2 and calls expired at 100, 200 and 300, the newest two are skipped and 100 is
    // deleted.
    Stmt trim = prepare(db_,
                        "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE expires <= ? "
                        "ORDER BY expires DESC LIMIT -1 OFFSET ?)");
    return (drop && forget && trim && sqlite3_bind_int64(drop.get(), 1, now) == SQLITE_OK &&
            step_done(drop) && sqlite3_bind_int64(forget.get(), 1, forget_before) == SQLITE_OK &&
            step_done(forget) && sqlite3_bind_int64(trim.get(), 1, now) == SQLITE_OK &&
            sqlite3_bind_int64(trim.get(), 2, keep_expired) == SQLITE_OK && step_done(trim)) ||
           fail("cannot write to the message store");
}

SqliteStore::Inserted SqliteStore::insert_message(const std::string& id, long long now, long long expires,
                                                  const std::string& request, const std::string& /*node*/,
                                                  Kept& before) {
    // Expired calls do not count towards the quota even while their rows remain. The outer
    // coalesce turns the NULL that sum gives over no rows into 0; the inner one does so for a call
    // without an answer yet.
    Stmt kept = prepare(db_,
                        "SELECT count(*), coalesce(sum(length(request) + coalesce(length(result), 0)), 0) "
                        "FROM messages WHERE expires > ?");
    if (!kept || sqlite3_bind_int64(kept.get(), 1, now) != SQLITE_OK ||
        sqlite3_step(kept.get()) != SQLITE_ROW) {
        fail("cannot read the message store");
        return Inserted::Failed;
    }
    // These figures leave out the new message, so a caller comparing them with a limit has to add
    // it. Undoing the insert is also the caller's part, through rollback().
    before.entries = sqlite3_column_int64(kept.get(), 0);
    before.bytes = sqlite3_column_int64(kept.get(), 1);
    Stmt insert = prepare(db_, "INSERT INTO messages (id, created, expires, request) VALUES (?, ?, ?, ?)");
    if (!insert || !bind_text(insert.get(), 1, id) || sqlite3_bind_int64(insert.get(), 2, now) != SQLITE_OK ||
        sqlite3_bind_int64(insert.get(), 3, expires) != SQLITE_OK || !bind_blob(insert.get(), 4, request)) {
        fail("cannot write to the message store");
        return Inserted::Failed;
    }
    const int rc = sqlite3_step(insert.get());
    // An expired call holds its id until purge deletes the row, so the id stays taken for that
    // time. This is a normal result: error_ is not set, and the caller's transaction remains open.
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return Inserted::IdTaken;
    if (rc != SQLITE_DONE) {
        fail("cannot write to the message store");
        return Inserted::Failed;
    }
    return Inserted::Yes;
}

bool SqliteStore::finish_message(const std::string& id, const std::string& result, bool is_fault,
                                 long long now) {
    WriteTransaction tx(db_);
    if (!tx.ok()) return fail("cannot write to the message store");
    // The condition on expires keeps a late answer out. purge relies on it: it does not look
    // behind the latest emptied call, so a result written there would stay until the row is
    // deleted. An unknown or expired id changes no row and still returns true.
    Stmt update = prepare(db_,
                          "UPDATE messages SET done = 1, is_fault = ?1, result = ?2, finished = ?4 "
                          "WHERE id = ?3 AND expires > ?4");
    if (!update || sqlite3_bind_int(update.get(), 1, is_fault ? 1 : 0) != SQLITE_OK ||
        !bind_blob(update.get(), 2, result) || !bind_text(update.get(), 3, id) ||
        sqlite3_bind_int64(update.get(), 4, now) != SQLITE_OK || sqlite3_step(update.get()) != SQLITE_DONE ||
        !tx.commit())
        return fail("cannot write to the message store");
    return true;
}

bool SqliteStore::fail_message(const std::string& id, const std::string& why, long long now) {
    WriteTransaction tx(db_);
    if (!tx.ok()) return fail("cannot write to the message store");
    // done = 0 protects an answer already stored from being replaced by a failure. The reason goes
    // into its own column and leaves request and result alone, so expiry need not be checked. No
    // matching row is not an error.
    Stmt update = prepare(db_,
                          "UPDATE messages SET done = 1, is_fault = 1, failure = ?, finished = ? "
                          "WHERE id = ? AND done = 0");
    if (!update || !bind_text(update.get(), 1, why) ||
        sqlite3_bind_int64(update.get(), 2, now) != SQLITE_OK || !bind_text(update.get(), 3, id) ||
        sqlite3_step(update.get()) != SQLITE_DONE || !tx.commit())
        return fail("cannot write to the message store");
    return true;
}

bool SqliteStore::find_message(const std::string& id, StoredMessage& out) {
    // A return of false has two meanings. With error_ empty there is no such message; otherwise
    // the read failed. Clearing it first keeps an older error from being taken for this one.
    error_.clear();
    Stmt select =
        prepare(db_, "SELECT done, is_fault, created, expires, result, failure FROM messages WHERE id = ?");
    if (!select || !bind_text(select.get(), 1, id)) return fail("cannot read the message store");
    int rc = sqlite3_step(select.get());
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) return fail("cannot read the message store");
    out.done = sqlite3_column_int(select.get(), 0) != 0;
    out.is_fault = sqlite3_column_int(select.get(), 1) != 0;
    out.created = sqlite3_column_int64(select.get(), 2);
    out.expires = sqlite3_column_int64(select.get(), 3);
    out.result = column_text(select.get(), 4);
    out.failure = column_text(select.get(), 5);
    return true;
}

// ------------------------------------------------------------ transactions

namespace {

// What a store made before transactions could be settled again lacks; a
// transaction recorded then (no global_id) is never taken up again.
const char* const kTransactionColumns =
    "ALTER TABLE transactions ADD COLUMN global_id TEXT;"
    "ALTER TABLE transactions ADD COLUMN client_id TEXT;"
    "ALTER TABLE transactions ADD COLUMN claim_owner TEXT;"
    "ALTER TABLE transactions ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE transactions ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE transactions ADD COLUMN next_attempt INTEGER NOT NULL DEFAULT 0;"
    "CREATE UNIQUE INDEX transactions_client_id ON transactions(client_id);"
    "CREATE INDEX transactions_unsettled ON transactions(next_attempt) WHERE state <> 'finished';"
    "ALTER TABLE transaction_parts ADD COLUMN request BLOB;"
    "ALTER TABLE transaction_parts ADD COLUMN answer BLOB;"
    "ALTER TABLE transaction_parts ADD COLUMN needs_action INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE transaction_parts ADD COLUMN settled INTEGER NOT NULL DEFAULT 1;"
    "ALTER TABLE transaction_parts ADD COLUMN action BLOB;";

// Stores an empty string as NULL. For client_id this is essential: the unique index accepts many
// NULLs, but a second empty text would be refused. record_outcome uses the NULL to mean "leave the
// state as it is".
bool bind_optional(sqlite3_stmt* s, int i, const std::string& v) {
    return v.empty() ? sqlite3_bind_null(s, i) == SQLITE_OK : bind_text(s, i, v);
}

}  // namespace

bool SqliteStore::ensure_transaction_schema() {
    // One column stands for the whole group, because the columns and indexes are added in a single
    // transaction.
    const char* probe = "SELECT count(*) FROM pragma_table_info('transactions') WHERE name = 'global_id'";
    Stmt has = prepare(db_, probe);
    if (!has || sqlite3_step(has.get()) != SQLITE_ROW) return fail("cannot read the message store");
    if (sqlite3_column_int(has.get(), 0) == 1) return true;
    // An unfinished read would hold its view of the file, and the write lock cannot be taken on a
    // view that another process has since changed.
    has.reset();
    WriteTransaction tx(db_);
    if (!tx.ok()) return fail("cannot write to the message store");
    Stmt again = prepare(db_, probe);  // another process may have added them meanwhile
    if (!again || sqlite3_step(again.get()) != SQLITE_ROW) return fail("cannot read the message store");
    // The empty transaction is rolled back by its destructor.
    if (sqlite3_column_int(again.get(), 0) == 1) return true;
    again.reset();
    if (!exec(kTransactionColumns) || !tx.commit()) return fail("cannot add the transaction columns");
    return true;
}

// The unique index on client_id allows one row at most. id is written only when the result is Yes.
SqliteStore::Found SqliteStore::find_client_transaction(const std::string& client_id, long long& id) {
    Stmt known = prepare(db_, "SELECT id FROM transactions WHERE client_id = ?");
    if (!known || !bind_text(known.get(), 1, client_id)) {
        fail("cannot read the message store");
        return Found::Failed;
    }
    const int rc = sqlite3_step(known.get());
    if (rc == SQLITE_DONE) return Found::None;
    if (rc != SQLITE_ROW) {
        fail("cannot read the message store");
        return Found::Failed;
    }
    id = sqlite3_column_int64(known.get(), 0);
    return Found::Yes;
}

// Runs inside the caller's transaction, which must be rolled back on failure, since the
// transaction row may be there without its parts. Fills in t.id and t.global_id; the latter is 16
// random bytes as 32 lowercase hex digits.
bool SqliteStore::insert_transaction(TransactionRecord& t, const std::string& owner,
                                     long long claimed_until) {
    Stmt insert = prepare(db_,
                          "INSERT INTO transactions (message_id, created, state, global_id, client_id, "
                          "claim_owner, claimed_until) VALUES (?, ?, ?, lower(hex(randomblob(16))), ?, ?, ?) "
                          "RETURNING id, global_id");
    if (!insert || !bind_optional(insert.get(), 1, t.message_id) ||
        sqlite3_bind_int64(insert.get(), 2, t.created) != SQLITE_OK || !bind_text(insert.get(), 3, t.state) ||
        !bind_optional(insert.get(), 4, t.client_id) || !bind_text(insert.get(), 5, owner) ||
        sqlite3_bind_int64(insert.get(), 6, claimed_until) != SQLITE_OK ||
        sqlite3_step(insert.get()) != SQLITE_ROW)
        return fail("cannot write to the message store");
    t.id = sqlite3_column_int64(insert.get(), 0);
    t.global_id = column_text(insert.get(), 1);
    // The first step has already made the insertion, so ending the statement after its single row
    // loses nothing.
    insert.reset();
    // The columns not named here take their defaults, needs_action 0 and settled 1, until
    // record_part writes them.
    Stmt part = prepare(db_,
                        "INSERT INTO transaction_parts (transaction_id, request_id, endpoint, request) "
                        "VALUES (?, ?, ?, ?)");
    if (!part) return fail("cannot write to the message store");
    for (const TransactionPart& p : t.parts) {
        // The statement is reused and has to be reset before new values can be bound. Two parts
        // with the same request_id break the primary key and fail the whole insert.
        sqlite3_reset(part.get());
        if (sqlite3_bind_int64(part.get(), 1, t.id) != SQLITE_OK || !bind_text(part.get(), 2, p.request_id) ||
            !bind_text(part.get(), 3, p.endpoint) || !bind_blob(part.get(), 4, p.request) || !step_done(part))
            return fail("cannot write to the message store");
    }
    return true;
}

// Overwrites all the answer columns, so p must be the complete part: a field left empty erases
// what was stored. The endpoint and request stay as inserted. An UPDATE that matches no row still
// ends normally, so the count of changes is what reveals an unknown part.
bool SqliteStore::record_part(long long id, const TransactionPart& p) {
    WriteTransaction tx(db_);
    if (!tx.ok()) return fail("cannot write to the message store");
    Stmt s =
        prepare(db_,
                "UPDATE transaction_parts SET bank_result = ?, bank_transaction_id = ?, action_answer = ?, "
                "answer = ?, needs_action = ?, settled = ?, action = ? "
                "WHERE transaction_id = ? AND request_id = ?");
    if (!s || !bind_text(s.get(), 1, p.bank_result) || !bind_text(s.get(), 2, p.bank_transaction_id) ||
        !bind_text(s.get(), 3, p.action_answer) || !bind_blob(s.get(), 4, p.answer) ||
        sqlite3_bind_int(s.get(), 5, p.needs_action ? 1 : 0) != SQLITE_OK ||
        sqlite3_bind_int(s.get(), 6, p.settled ? 1 : 0) != SQLITE_OK || !bind_blob(s.get(), 7, p.action) ||
        sqlite3_bind_int64(s.get(), 8, id) != SQLITE_OK || !bind_text(s.get(), 9, p.request_id) ||
        !step_done(s) || sqlite3_changes(db_) != 1 || !tx.commit())
        return fail("cannot write to the message store");
    return true;
}

// The write holds the file's lock: nobody else has the row while it lasts.
SqliteStore::Found SqliteStore::lock_standing(long long id, bool /*wait*/, Standing& s) {
    Stmt held =
        prepare(db_,
                "SELECT state, coalesce(decision, ''), coalesce(outcome, ''), coalesce(claim_owner, ''), "
                "claimed_until, attempts FROM transactions WHERE id = ?");
    if (!held || sqlite3_bind_int64(held.get(), 1, id) != SQLITE_OK) {
        fail("cannot read the transaction");
        return Found::Failed;
    }
    const int rc = sqlite3_step(held.get());
    if (rc == SQLITE_DONE) return Found::None;
    if (rc != SQLITE_ROW) {
        fail("cannot read the transaction");
        return Found::Failed;
    }
    // NULL columns arrive as empty strings, and write_standing turns the optional ones back into
    // NULL, so a standing read and written unchanged leaves the row the same.
    s.state = column_text(held.get(), 0);
    s.decision = column_text(held.get(), 1);
    s.outcome = column_text(held.get(), 2);
    s.claim_owner = column_text(held.get(), 3);
    s.claimed_until = sqlite3_column_int64(held.get(), 4);
    s.attempts = sqlite3_column_int(held.get(), 5);
    return Found::Yes;
}

// Writes the whole standing, including fields the caller did not mean to change. It should
// therefore start from what lock_standing read in the same transaction, or a claim made in between
// is lost.
bool SqliteStore::write_standing(long long id, const Standing& s) {
    Stmt update = prepare(db_,
                          "UPDATE transactions SET state = ?, decision = ?, outcome = ?, claim_owner = ?, "
                          "claimed_until = ?, attempts = ? WHERE id = ?");
    if (!update || !bind_text(update.get(), 1, s.state) || !bind_optional(update.get(), 2, s.decision) ||
        !bind_optional(update.get(), 3, s.outcome) || !bind_optional(update.get(), 4, s.claim_owner) ||
        sqlite3_bind_int64(update.get(), 5, s.claimed_until) != SQLITE_OK ||
        sqlite3_bind_int(update.get(), 6, s.attempts) != SQLITE_OK ||
        sqlite3_bind_int64(update.get(), 7, id) != SQLITE_OK || !step_done(update) ||
        sqlite3_changes(db_) != 1)
        return fail("cannot write to the message store");
    return true;
}

bool SqliteStore::record_outcome(long long id, const std::string& owner, const std::string& outcome,
                                 const std::string& state, long long finished, long long next_attempt) {
    WriteTransaction tx(db_);
    if (!tx.ok()) return fail("cannot write to the message store");
    // An empty state arrives as NULL and keeps both state and finished. The claim is released only
    // if owner still holds it: when A's claim has passed to B, A's outcome is recorded but B's
    // claim stays. Both CASE tests see the row as it was before the update, so clearing
    // claim_owner does not affect the second.
    Stmt update = prepare(db_,
                          "UPDATE transactions SET outcome = ?1, next_attempt = ?2, "
                          "state = coalesce(?3, state), "
                          "finished = CASE WHEN ?3 IS NULL THEN finished ELSE ?4 END, "
                          "claim_owner = CASE WHEN claim_owner = ?5 THEN NULL ELSE claim_owner END, "
                          "claimed_until = CASE WHEN claim_owner = ?5 THEN 0 ELSE claimed_until END "
                          "WHERE id = ?6");
    if (!update || !bind_text(update.get(), 1, outcome) ||
        sqlite3_bind_int64(update.get(), 2, next_attempt) != SQLITE_OK ||
        !bind_optional(update.get(), 3, state) ||
        sqlite3_bind_int64(update.get(), 4, finished) != SQLITE_OK || !bind_text(update.get(), 5, owner) ||
        sqlite3_bind_int64(update.get(), 6, id) != SQLITE_OK || !step_done(update) ||
        sqlite3_changes(db_) != 1 || !tx.commit())
        return fail("cannot write to the message store");
    return true;
}

// Rows without a global_id are left out. With now 1000, a transaction whose next_attempt is 1200
// is skipped unless ignore_backoff is set. Claims are not looked at, so an id listed here may be
// held by another owner, and the caller has to check with lock_standing.
bool SqliteStore::due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                                   std::vector<long long>& ids) {
    ids.clear();
    Stmt s = prepare(db_,
                     "SELECT id FROM transactions WHERE state <> 'finished' AND global_id IS NOT NULL "
                     "AND created <= ? AND (? OR next_attempt <= ?) ORDER BY next_attempt, id LIMIT ?");
    if (!s || sqlite3_bind_int64(s.get(), 1, created_by) != SQLITE_OK ||
        sqlite3_bind_int(s.get(), 2, ignore_backoff ? 1 : 0) != SQLITE_OK ||
        sqlite3_bind_int64(s.get(), 3, now) != SQLITE_OK || sqlite3_bind_int(s.get(), 4, limit) != SQLITE_OK)
        return fail("cannot read the message store");
    // The loop ends on the last row or on an error, and only SQLITE_DONE tells that the list is
    // whole. After a failure ids may hold some of it.
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
    return rc == SQLITE_DONE || fail("cannot read the message store");
}

// An id that does not exist is a failure here, unlike in lock_standing, which answers None.
bool SqliteStore::read_transaction(long long id, TransactionRecord& t) {
    Stmt s = prepare(
        db_,
        "SELECT coalesce(global_id, ''), coalesce(client_id, ''), coalesce(message_id, ''), created, "
        "state, coalesce(decision, ''), coalesce(outcome, ''), attempts FROM transactions WHERE id = ?");
    if (!s || sqlite3_bind_int64(s.get(), 1, id) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW)
        return fail("cannot read the transaction");
    // Starting from an empty record drops the parts of an earlier read, as the loop below appends.
    t = TransactionRecord{};
    t.id = id;
    t.global_id = column_text(s.get(), 0);
    t.client_id = column_text(s.get(), 1);
    t.message_id = column_text(s.get(), 2);
    t.created = sqlite3_column_int64(s.get(), 3);
    t.state = column_text(s.get(), 4);
    t.decision = column_text(s.get(), 5);
    t.outcome = column_text(s.get(), 6);
    t.attempts = sqlite3_column_int(s.get(), 7);
    // The first statement is still on its row, which keeps SQLite's read view open, so the parts
    // come from the same state of the file as the transaction. Order by rowid gives them back in
    // the order insert_transaction wrote them.
    Stmt p = prepare(db_,
                     "SELECT request_id, endpoint, bank_result, bank_transaction_id, action_answer, request, "
                     "answer, needs_action, settled, action FROM transaction_parts WHERE transaction_id = ? "
                     "ORDER BY rowid");
    if (!p || sqlite3_bind_int64(p.get(), 1, id) != SQLITE_OK) return fail("cannot read the transaction");
    int rc;
    while ((rc = sqlite3_step(p.get())) == SQLITE_ROW) {
        TransactionPart part;
        part.request_id = column_text(p.get(), 0);
        part.endpoint = column_text(p.get(), 1);
        part.bank_result = column_text(p.get(), 2);
        part.bank_transaction_id = column_text(p.get(), 3);
        part.action_answer = column_text(p.get(), 4);
        part.request = column_text(p.get(), 5);
        part.answer = column_text(p.get(), 6);
        part.needs_action = sqlite3_column_int(p.get(), 7) != 0;
        part.settled = sqlite3_column_int(p.get(), 8) != 0;
        part.action = column_text(p.get(), 9);
        t.parts.push_back(std::move(part));
    }
    return rc == SQLITE_DONE || fail("cannot read the transaction");
}

}  // namespace messaging
