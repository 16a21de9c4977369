/*
 * Keeps calls and multi-part transactions in PostgreSQL tables through libpq. A store gets its
 * connection from open(), which prefers the process's idle one, or from create(), which also
 * brings the schema up to date; the destructor hands the connection back. Statements with
 * parameters pass through run(), which turns a failure into error_ and last_state_, and the other
 * methods build on its result. The locks taken here, advisory and row locks alike, last until the
 * transaction ends, so the locking methods belong between begin() and commit(), ahead of the
 * writes they protect.
 */
#include "pg_store.h"

#include "pg_idle_connection.h"
#include "pq_api.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace messaging {

namespace {

// The schema, one migration per version: create() applies those a store
// lacks, in order, and records the version it reached; open() refuses a
// store of any other version.
const char* const kMigrations[] = {
    // 1: asynchronous calls, transactions and their parts.
    "CREATE TABLE messages ("
    "  id text PRIMARY KEY,"
    "  created bigint NOT NULL,"
    "  expires bigint NOT NULL,"
    "  request bytea NOT NULL,"
    "  done boolean NOT NULL DEFAULT false,"
    "  is_fault boolean NOT NULL DEFAULT false,"
    "  result bytea,"
    "  finished bigint,"
    "  failure text,"
    "  node text);"
    "CREATE INDEX messages_expires ON messages(expires);"
    "CREATE TABLE transactions ("
    "  id bigserial PRIMARY KEY,"
    "  global_id text NOT NULL UNIQUE,"
    "  client_id text UNIQUE,"
    "  message_id text,"
    "  created bigint NOT NULL,"
    "  state text NOT NULL,"
    "  decision text,"
    "  outcome text,"
    "  finished bigint,"
    "  claim_owner text,"
    "  claimed_until bigint NOT NULL DEFAULT 0,"
    "  attempts integer NOT NULL DEFAULT 0,"
    "  next_attempt bigint NOT NULL DEFAULT 0);"
    "CREATE INDEX transactions_unsettled ON transactions(next_attempt) WHERE state <> 'finished';"
    "CREATE TABLE transaction_parts ("
    "  transaction_id bigint NOT NULL REFERENCES transactions(id),"
    "  position integer NOT NULL,"
    "  request_id text NOT NULL,"
    "  endpoint text NOT NULL,"
    "  bank_result text,"
    "  bank_transaction_id text,"
    "  action_answer text,"
    "  request bytea,"
    "  answer bytea,"
    "  needs_action boolean NOT NULL DEFAULT false,"
    "  settled boolean NOT NULL DEFAULT true,"
    "  action bytea,"
    "  PRIMARY KEY (transaction_id, request_id));",
    // 2: running totals of the calls that still hold their texts, kept by
    // a trigger, so that an accept reads its quota from one row rather
    // than summing every live call while it holds the quota's lock.
    "CREATE TABLE message_totals (entries bigint NOT NULL, bytes bigint NOT NULL);"
    "INSERT INTO message_totals SELECT count(*), coalesce(sum(octet_length(request) + "
    "  coalesce(octet_length(result), 0)), 0) FROM messages WHERE octet_length(request) > 0;"
    "CREATE FUNCTION kalvor_message_totals() RETURNS trigger LANGUAGE plpgsql AS $$"
    "DECLARE d_entries bigint := 0; d_bytes bigint := 0;"
    "BEGIN"
    "  IF TG_OP <> 'INSERT' AND octet_length(OLD.request) > 0 THEN"
    "    d_entries := d_entries - 1;"
    "    d_bytes := d_bytes - octet_length(OLD.request) - coalesce(octet_length(OLD.result), 0);"
    "  END IF;"
    "  IF TG_OP <> 'DELETE' AND octet_length(NEW.request) > 0 THEN"
    "    d_entries := d_entries + 1;"
    "    d_bytes := d_bytes + octet_length(NEW.request) + coalesce(octet_length(NEW.result), 0);"
    "  END IF;"
    "  IF d_entries <> 0 OR d_bytes <> 0 THEN"
    "    UPDATE message_totals SET entries = entries + d_entries, bytes = bytes + d_bytes;"
    "  END IF;"
    "  RETURN NULL;"
    "END $$;"
    "CREATE TRIGGER messages_totals AFTER INSERT OR UPDATE OR DELETE ON messages "
    "  FOR EACH ROW EXECUTE FUNCTION kalvor_message_totals();",
};
// The count of migrations is the version: two entries make 2, and appending a third makes 3.
// Entries already applied to a store are not run again there, so a change of schema needs a new
// entry at the end rather than an edit of an old one.
constexpr int kSchemaVersion = sizeof kMigrations / sizeof kMigrations[0];

// Advisory locks: the first key is this server's ("KMSG", and one above it
// for clients' transaction ids), the second what is locked.
constexpr const char* kLockSetUp = "SELECT pg_advisory_xact_lock(1263358791, 0)";
// Has the same two keys as the waiting lock in kLockQuotaAndPurgeDue, so the two exclude each
// other; the set-up lock differs in its second key.
constexpr const char* kTryLockQuota = "SELECT pg_try_advisory_xact_lock(1263358791, 1)";
// hashtext can yield any 32-bit number, 0 and 1 included, so client ids need a first key of their
// own to stay clear of the set-up and quota locks. Two ids with the same hash merely wait for each
// other.
constexpr const char* kLockClientId = "SELECT pg_advisory_xact_lock(1263358792, hashtext($1))";

// Whether a purge at $1 has anything to do, $2 being a day before: the
// call that expired last tells whether any has expired since the last
// purge (a purge leaves every expired call without its texts), and the
// others are the calls kept past their day.
#define KALVOR_PG_PURGE_DUE                                                           \
    "coalesce((SELECT octet_length(request) > 0 OR result IS NOT NULL FROM messages " \
    "WHERE expires <= $1 ORDER BY expires DESC LIMIT 1), false) "                     \
    "OR EXISTS (SELECT 1 FROM messages WHERE expires <= $2)"
constexpr const char* kPurgeDue = "SELECT " KALVOR_PG_PURGE_DUE;
// The lock call is the first column, so the purge answer is column 1 here but column 0 in
// kPurgeDue.
constexpr const char* kLockQuotaAndPurgeDue =
    "SELECT pg_advisory_xact_lock(1263358791, 1), " KALVOR_PG_PURGE_DUE;
#undef KALVOR_PG_PURGE_DUE

// A request that waits longer than this on the database (a lock, a hung
// server) ends with an error; a connection gets as long to be made.
constexpr const char* kStatementTimeoutOption = "-c statement_timeout=15000";
// Counted in seconds, whereas statement_timeout above is in milliseconds: 5 s to connect, 15 s for
// a statement.
constexpr const char* kConnectTimeoutSeconds = "5";

// The fields of a Param are the value, whether it goes in binary format, and whether it is sent as
// NULL.
PgStore::Param text(const std::string& v) { return {v, false, false}; }
// Binary format carries the raw bytes with their length, so zero bytes survive and no escaping is
// needed.
PgStore::Param bytes(const std::string& v) { return {v, true, false}; }
PgStore::Param number(long long v) { return {std::to_string(v), false, false}; }
PgStore::Param flag(bool v) { return {v ? "true" : "false", false, false}; }
// An empty string becomes NULL. For client_id this matters: the column is UNIQUE, which admits
// many NULLs but only one empty string.
PgStore::Param optional(const std::string& v) { return {v, false, v.empty()}; }

// Takes the length from libpq rather than looking for a terminator. A NULL column comes out as an
// empty string, so the two look alike to callers.
std::string value(PGresult* r, int row, int column) {
    return std::string(pq().PQgetvalue(r, row, column),
                       static_cast<size_t>(pq().PQgetlength(r, row, column)));
}
// A NULL reads as 0, since libpq gives an empty string for it; create() relies on this for a
// version table without rows.
long long int_value(PGresult* r, int row, int column) { return std::atoll(pq().PQgetvalue(r, row, column)); }
// PostgreSQL prints booleans as t or f, though it accepts the words flag() sends. NULL reads as
// false.
bool bool_value(PGresult* r, int row, int column) { return pq().PQgetvalue(r, row, column)[0] == 't'; }
// A bytea column, which comes in text form (hex).
std::string bytes_value(PGresult* r, int row, int column) {
    if (pq().PQgetisnull(r, row, column)) return {};
    size_t n = 0;
    // libpq allocates the decoded copy and reports its size in n; the bytes may contain zeros, so
    // the size must go along into the string.
    unsigned char* raw =
        pq().PQunescapeBytea(reinterpret_cast<const unsigned char*>(pq().PQgetvalue(r, row, column)), &n);
    if (!raw) return {};
    std::string out(reinterpret_cast<const char*>(raw), n);
    pq().PQfreemem(raw);
    return out;
}

// libpq reports the number of affected rows as text. An UPDATE counts the rows its WHERE matched,
// even when the new values equal the old.
bool affected_one(PGresult* r) { return std::strcmp(pq().PQcmdTuples(r), "1") == 0; }

// Empty when there is no result or the error did not come from the server, such as a lost
// connection; comparisons with a particular state then simply fail.
std::string sqlstate(PGresult* r) {
    const char* s = r ? pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

// The server's words without their trailing newline.
std::string message_of(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The connection string as messages show it: every setting but the password.
std::string without_password(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = pq().PQconninfoParse(conninfo.c_str(), &error);
    // The text that could not be parsed is not repeated in the message, because there is no
    // telling which part of it is the password.
    if (!options) {
        pq().PQfreemem(error);
        return "(an unreadable connection string)";
    }
    std::string shown;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        // The parse lists every keyword libpq knows, most of them without a value; only those that
        // were set are shown. For example, "host=db user=app password=x" becomes "host=db
        // user=app".
        if (!o->val || !*o->val || std::strcmp(o->keyword, "password") == 0) continue;
        if (!shown.empty()) shown += ' ';
        shown += std::string(o->keyword) + "=" + o->val;
    }
    pq().PQconninfoFree(options);
    return shown;
}

// A statement without parameters or rows (BEGIN, COMMIT, ROLLBACK).
bool simple(PGconn* conn, const char* sql) {
    PgStore::Result r(pq().PQexec(conn, sql));
    return r && pq().PQresultStatus(r.get()) == PGRES_COMMAND_OK;
}

// The statements of a write between BEGIN and COMMIT; rolled back unless
// committed.
class Transaction {
public:
    explicit Transaction(PGconn* conn) : conn_(conn) { ok_ = simple(conn_, "BEGIN"); }
    ~Transaction() {
        // Runs on every early return from create(). When BEGIN failed there is nothing to undo,
        // and after a successful commit a ROLLBACK would only draw a warning.
        if (ok_ && !committed_) simple(conn_, "ROLLBACK");
    }
    bool ok() const { return ok_; }
    // To be reached only when every statement before it succeeded: PostgreSQL answers the COMMIT
    // of a failed transaction by rolling it back, without reporting an error.
    bool commit() { return committed_ = simple(conn_, "COMMIT"); }

private:
    // Borrowed from the store, which must keep the connection open until this object is gone.
    PGconn* conn_;
    bool ok_ = false;
    bool committed_ = false;
};

}  // namespace

// A connection still inside a transaction is closed rather than kept, and the server then rolls
// its work back. After a failed connect() conn_ is null and nothing happens.
PgStore::~PgStore() { keep_idle_connection(conninfo_, conn_); }

void PgStore::ResultClear::operator()(PGresult* r) const { pq().PQclear(r); }

// Sends one statement with its parameters apart from the SQL, so values need no quoting. Returns
// the result when the server reports success, with or without rows; otherwise returns null, with
// error_ set to what plus the server's words, and last_state_ to the SQLSTATE. Neither is reset on
// success, so last_state_ means something only right after a failure.
PgStore::Result PgStore::run(const char* what, const char* sql, std::initializer_list<Param> params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params) {
        // Points into the caller's Param, which outlives the call below; nothing is copied.
        values.push_back(p.null ? nullptr : p.value.c_str());
        // libpq uses the length for binary parameters only; a text parameter ends at its first
        // zero byte.
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.bytes ? 1 : 0);
    }
    // No parameter types are given, so the server infers them from the SQL; that is why some
    // statements cast, as in $2::boolean. The final 0 asks for results in text form, which the
    // value helpers above expect.
    Result r(pq().PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
    const ExecStatusType status = r ? pq().PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    error_ = std::string(what) + ": " +
             message_of(r ? pq().PQresultErrorMessage(r.get()) : pq().PQerrorMessage(conn_));
    last_state_ = sqlstate(r.get());
    return nullptr;
}

// Returns false in all cases, so that begin() and commit() can chain it after a failed simple()
// with ||.
bool PgStore::connection_failed(const char* what) {
    error_ = std::string(what) + ": " + message_of(pq().PQerrorMessage(conn_));
    return false;
}

// Uses PQexec because a migration holds several statements in one string, which PQexecParams
// refuses. The first failing statement ends the script.
bool PgStore::script(const char* what, const char* sql) {
    Result r(pq().PQexec(conn_, sql));
    if (r && pq().PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
    error_ = std::string(what) + ": " +
             message_of(r ? pq().PQresultErrorMessage(r.get()) : pq().PQerrorMessage(conn_));
    return false;
}

// Success means only that the statement ran; one that matched no row succeeds too. Methods that
// need a row to exist call run() and check affected_one().
bool PgStore::command(const char* what, const char* sql, std::initializer_list<Param> params) {
    return run(what, sql, params) != nullptr;
}

bool PgStore::connect(const std::string& conninfo) {
    std::string why;
    // Must come first: without_password() and everything after it call libpq through pq().
    if (!load_pq(why)) {
        error_ = "cannot open a PostgreSQL message store: " + why;
        return false;
    }
    shown_ = "postgresql:" + without_password(conninfo);
    conninfo_ = conninfo;
    // Ours come first: a setting of the connection string overrides them.
    const char* keywords[] = {"connect_timeout", "options", "application_name", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, kStatementTimeoutOption, "kalvor-messaging",
                            conninfo.c_str(), nullptr};
    // The final 1 makes libpq expand the connection string given as dbname into its settings. With
    // connect_timeout=10 in it, 10 replaces our 5; an options setting replaces ours as a whole,
    // and the statement timeout goes with it.
    conn_ = pq().PQconnectdbParams(keywords, values, 1);
    if (conn_ && pq().PQstatus(conn_) == CONNECTION_OK) return true;
    error_ = "cannot open the message store " + shown_ + ": " +
             (conn_ ? message_of(pq().PQerrorMessage(conn_)) : std::string("out of memory"));
    // libpq returns an object even for a failed connection, and it has to be freed; conn_ is then
    // cleared so that the destructor does not hand it on.
    if (conn_) pq().PQfinish(conn_);
    conn_ = nullptr;
    return false;
}

// Reads the recorded version and accepts only kSchemaVersion. A failure replaces the text run()
// left in error_ with one that names the store.
bool PgStore::check_schema() {
    Result r = run("cannot read the message store", "SELECT version FROM kalvor_messaging_schema");
    if (!r) {
        if (last_state_ == "42P01")  // undefined_table
            error_ = "the message store " + shown_ + " is not set up (the server's set-up makes its tables)";
        else
            error_ = "the message store " + shown_ + ": " + error_;
        return false;
    }
    // A version table without exactly one row counts as version 0, which ends in the last message
    // below. With kSchemaVersion at 2, a 1 is reported as an earlier version, and 0 or 3 as
    // unknown.
    const long long version = pq().PQntuples(r.get()) == 1 ? int_value(r.get(), 0, 0) : 0;
    if (version == kSchemaVersion) return true;
    if (version > 0 && version < kSchemaVersion)
        error_ =
            "the message store " + shown_ + " has the schema of an earlier version: set the server up again";
    else
        error_ = "the message store " + shown_ + " has schema version " + std::to_string(version) +
                 ", which this server does not know";
    return false;
}

bool PgStore::open(const std::string& conninfo) {
    // The connection an earlier store of this process left idle, when it
    // still answers (the database may have ended it since).
    conn_ = take_idle_connection(conninfo);
    if (conn_) {
        conninfo_ = conninfo;
        shown_ = "postgresql:" + without_password(conninfo);
        if (check_schema()) return true;
        // The connection works, so the schema is what is wrong, and a new connection would find
        // the same. Only a broken connection is worth replacing with a fresh one.
        if (pq().PQstatus(conn_) == CONNECTION_OK) return false;
        pq().PQfinish(conn_);
        conn_ = nullptr;
    }
    return connect(conninfo) && check_schema();
}

bool PgStore::create(const std::string& conninfo) {
    if (!connect(conninfo)) return false;
    {
        Transaction tx(conn_);
        const char* what = "cannot set the message store up";
        // The lock comes before any table is touched: a second set-up at the same time waits here,
        // then finds the version the first one recorded. SET LOCAL lasts for this transaction only
        // and silences the notice that the version table already exists.
        if (!tx.ok() || !command(what, kLockSetUp) ||
            !command(what, "SET LOCAL client_min_messages = warning") ||
            !command(what, "CREATE TABLE IF NOT EXISTS kalvor_messaging_schema (version integer NOT NULL)"))
            return false;
        Result r = run(what,
                       "SELECT (SELECT max(version) FROM kalvor_messaging_schema), "
                       "to_regclass('messages') IS NOT NULL");
        if (!r) return false;
        // max() over an empty table is NULL and reads as 0, so a new store starts at migration 1.
        long long version = int_value(r.get(), 0, 0);
        // No version recorded, yet a messages table exists: it belongs to something else, and the
        // first migration would collide with it.
        if (version == 0 && bool_value(r.get(), 0, 1)) {
            error_ =
                "the message store " + shown_ + " is not a store of this server (it has tables of its own)";
            return false;
        }
        // A store set up by a later server is left as it is; check_schema() supplies the message
        // and the false.
        if (version > kSchemaVersion) return check_schema();
        // The index is the version already reached: a store at 1 runs kMigrations[1], the second
        // entry, and ends at 2. PostgreSQL can roll back table definitions, so a failure midway
        // undoes the earlier steps as well.
        for (; version < kSchemaVersion; ++version)
            if (!script(what, kMigrations[version])) return false;
        // Replacing whatever was there leaves exactly one row, as check_schema() requires.
        if (!command(what, "DELETE FROM kalvor_messaging_schema") ||
            !command(what, "INSERT INTO kalvor_messaging_schema (version) VALUES ($1)", {number(version)}) ||
            !tx.commit())
            return false;
    }
    return check_schema();
}

bool PgStore::begin(const char* what) { return simple(conn_, "BEGIN") || connection_failed(what); }

bool PgStore::commit(const char* what) { return simple(conn_, "COMMIT") || connection_failed(what); }

// The outcome is ignored: if the rollback fails, the connection is not left idle and usable, and
// keep_idle_connection() will close it.
void PgStore::rollback() { simple(conn_, "ROLLBACK"); }

// ------------------------------------------------------------ messages

bool PgStore::purge_due(long long now, long long forget_before, long long /*keep_expired*/) {
    // A read takes no lock.
    Result r = run("cannot read the message store", kPurgeDue, {number(now), number(forget_before)});
    return !r || bool_value(r.get(), 0, 0);  // unsure: purge
}

bool PgStore::lock_quota(long long now, long long forget_before, bool& purge) {
    // Every accept of every server waits for the quota's lock: it is held
    // for three round trips, the commit's among them.
    Result locked =
        run("cannot write to the message store", kLockQuotaAndPurgeDue, {number(now), number(forget_before)});
    if (!locked) return false;
    // Judged on the snapshot taken before the wait for the lock, at PostgreSQL's default
    // isolation, so a purge that committed meanwhile may be missed; another one then finds little
    // or nothing to do. The totals are read by a later statement, insert_message(), which does see
    // what the previous holder committed.
    purge = bool_value(locked.get(), 0, 1);
    return true;
}

// Never waits. The return value tells whether the statement ran, and free whether the lock was
// obtained: a lock held elsewhere gives true with free set to false.
bool PgStore::try_lock_quota(bool& free) {
    Result held = run("cannot write to the message store", kTryLockQuota);
    if (!held) return false;
    free = bool_value(held.get(), 0, 0);
    return true;
}

bool PgStore::purge(long long now, long long forget_before, long long keep_expired) {
    const char* what = "cannot write to the message store";
    // First empties the texts of expired calls, then deletes those expired by forget_before, then
    // all but the keep_expired latest: with 1200 left and a limit of 1000, the 200 oldest go. The
    // first step starts at the latest call already emptied; if that expired at 100 and now is 160,
    // it looks at 100 to 160, including 100 because several calls may share that time. The trigger
    // lowers the totals when a text is emptied, so deleting an emptied row does not count twice.
    return command(what,
                   // Only the calls that expired since the last purge (as
                   // in the SQLite store).
                   "UPDATE messages SET request = '', result = NULL "
                   "WHERE expires <= $1 AND expires >= coalesce((SELECT expires FROM messages "
                   "WHERE expires <= $1 AND octet_length(request) = 0 AND result IS NULL "
                   "ORDER BY expires DESC LIMIT 1), -9223372036854775807) "
                   "AND (octet_length(request) > 0 OR result IS NOT NULL)",
                   {number(now)}) &&
           command(what, "DELETE FROM messages WHERE expires <= $1", {number(forget_before)}) &&
           command(what,
                   "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE expires <= $1 "
                   "ORDER BY expires DESC OFFSET $2)",
                   {number(now), number(keep_expired)});
}

StoreEngine::Inserted PgStore::insert_message(const std::string& id, long long now, long long expires,
                                              const std::string& request, const std::string& node,
                                              Kept& before) {
    // One round trip: the totals are read as they stood before the insert
    // (every part of the statement sees one snapshot), and a call the
    // quota refuses is rolled back with the write.
    Result added = run("cannot write to the message store",
                       "WITH kept AS (SELECT entries, bytes FROM message_totals), "
                       "added AS (INSERT INTO messages (id, created, expires, request, node) "
                       "  VALUES ($1, $2, $3, $4, $5) ON CONFLICT (id) DO NOTHING RETURNING 1) "
                       "SELECT entries, bytes, (SELECT count(*) FROM added) FROM kept",
                       {text(id), number(now), number(expires), bytes(request), optional(node)});
    if (!added) return Inserted::Failed;
    // Filled in for a taken id as well. With totals of 10 calls and 5000 bytes, adding a 200-byte
    // request still reports 10 and 5000, so the new call is not included.
    before.entries = int_value(added.get(), 0, 0);
    before.bytes = int_value(added.get(), 0, 1);
    // The count comes from the rows RETURNING gave, as the statement's own snapshot would not show
    // the new row in messages. ON CONFLICT DO NOTHING returns none, which means the id exists.
    return int_value(added.get(), 0, 2) == 1 ? Inserted::Yes : Inserted::IdTaken;
}

// The condition on expires drops an answer that arrives too late, which would otherwise put a text
// back into a call purge() has emptied. Such a call, or an unknown id, still returns true.
bool PgStore::finish_message(const std::string& id, const std::string& result, bool is_fault, long long now) {
    return command("cannot write to the message store",
                   "UPDATE messages SET done = true, is_fault = $1, result = $2, finished = $3 "
                   "WHERE id = $4 AND expires > $3",
                   {flag(is_fault), bytes(result), number(now), text(id)});
}

// Leaves a call that is already done alone, so a late failure cannot replace its result; that case
// returns true as well.
bool PgStore::fail_message(const std::string& id, const std::string& why, long long now) {
    return command("cannot write to the message store",
                   "UPDATE messages SET done = true, is_fault = true, failure = $1, finished = $2 "
                   "WHERE id = $3 AND NOT done",
                   {text(why), number(now), text(id)});
}

bool PgStore::find_message(const std::string& id, StoredMessage& out) {
    // False means either no such call or a failed read; error_ is cleared so that it stays empty
    // in the first case only.
    error_.clear();
    Result r = run("cannot read the message store",
                   "SELECT done, is_fault, created, expires, result, failure, coalesce(node, '') "
                   "FROM messages WHERE id = $1",
                   {text(id)});
    if (!r || pq().PQntuples(r.get()) == 0) return false;
    out.done = bool_value(r.get(), 0, 0);
    out.is_fault = bool_value(r.get(), 0, 1);
    out.created = int_value(r.get(), 0, 2);
    out.expires = int_value(r.get(), 0, 3);
    // Empty for a call without a result yet and for one whose texts were purged; expired calls are
    // still found, so expires has to be looked at too.
    out.result = bytes_value(r.get(), 0, 4);
    out.failure = value(r.get(), 0, 5);
    out.node = value(r.get(), 0, 6);
    return true;
}

// ------------------------------------------------------------ transactions

StoreEngine::Found PgStore::find_client_transaction(const std::string& client_id, long long& id) {
    // The lock is held until the write ends: a second request with the
    // same client id waits here, and then sees the transaction of the first.
    if (!command("cannot write to the message store", kLockClientId, {text(client_id)})) return Found::Failed;
    // A statement of its own, after the lock: at the default isolation it gets a new snapshot and
    // so sees what the previous holder committed.
    Result known = run("cannot read the message store", "SELECT id FROM transactions WHERE client_id = $1",
                       {text(client_id)});
    if (!known) return Found::Failed;
    // The lock is still held here, so the caller can insert the transaction without another
    // request for the same client id getting in between. id is left untouched.
    if (pq().PQntuples(known.get()) != 1) return Found::None;
    id = int_value(known.get(), 0, 0);
    return Found::Yes;
}

bool PgStore::insert_transaction(TransactionRecord& t, const std::string& owner, long long claimed_until) {
    const char* what = "cannot write to the message store";
    // The server makes the global id, a random UUID without its dashes (32 characters instead of
    // 36), and returns it with the row's id, which the parts below refer to. A part that fails
    // leaves the earlier rows in place until the caller rolls back.
    Result inserted = run(what,
                          "INSERT INTO transactions (message_id, created, state, global_id, client_id, "
                          "claim_owner, claimed_until) VALUES ($1, $2, $3, "
                          "replace(gen_random_uuid()::text, '-', ''), $4, $5, $6) RETURNING id, global_id",
                          {optional(t.message_id), number(t.created), text(t.state), optional(t.client_id),
                           text(owner), number(claimed_until)});
    if (!inserted) return false;
    t.id = int_value(inserted.get(), 0, 0);
    t.global_id = value(inserted.get(), 0, 1);
    // Numbers the parts 0, 1, 2 in the order of t.parts; read_transaction() sorts by it to give
    // the same order back.
    int position = 0;
    for (const TransactionPart& p : t.parts)
        if (!command(
                what,
                "INSERT INTO transaction_parts (transaction_id, position, request_id, endpoint, request) "
                "VALUES ($1, $2, $3, $4, $5)",
                {number(t.id), number(position++), text(p.request_id), text(p.endpoint), bytes(p.request)}))
            return false;
    return true;
}

bool PgStore::record_part(long long id, const TransactionPart& p) {
    Result r =
        run("cannot write to the message store",
            "UPDATE transaction_parts SET bank_result = $1, bank_transaction_id = $2, action_answer = $3, "
            "answer = $4, needs_action = $5, settled = $6, action = $7 "
            "WHERE transaction_id = $8 AND request_id = $9",
            {text(p.bank_result), text(p.bank_transaction_id), text(p.action_answer), bytes(p.answer),
             flag(p.needs_action), flag(p.settled), bytes(p.action), number(id), text(p.request_id)});
    // An UPDATE that matches nothing is no error to PostgreSQL, so the message is set here.
    // Transaction id and request id form the primary key, so more than one row cannot match.
    if (r && !affected_one(r.get())) error_ = "cannot write to the message store: no such part";
    return r && affected_one(r.get());
}

// Reads the standing and locks its row until the transaction ends, so that write_standing() can
// follow without another server changing it in between. With wait false, a row locked elsewhere
// gives Busy at once.
StoreEngine::Found PgStore::lock_standing(long long id, bool wait, Standing& s) {
    const std::string select =
        std::string(
            "SELECT state, coalesce(decision, ''), coalesce(outcome, ''), coalesce(claim_owner, ''), "
            "claimed_until, attempts FROM transactions WHERE id = $1 FOR UPDATE") +
        (wait ? "" : " SKIP LOCKED");
    Result held = run("cannot read the transaction", select.c_str(), {number(id)});
    if (!held) return Found::Failed;
    if (pq().PQntuples(held.get()) == 0) {
        if (wait) return Found::None;
        // SKIP LOCKED returns no row both for a locked and for a missing transaction. A plain
        // SELECT does not wait for row locks, so it tells the two apart.
        Result exists =
            run("cannot read the transaction", "SELECT 1 FROM transactions WHERE id = $1", {number(id)});
        if (!exists) return Found::Failed;
        return pq().PQntuples(exists.get()) == 1 ? Found::Busy : Found::None;
    }
    s.state = value(held.get(), 0, 0);
    s.decision = value(held.get(), 0, 1);
    s.outcome = value(held.get(), 0, 2);
    s.claim_owner = value(held.get(), 0, 3);
    s.claimed_until = int_value(held.get(), 0, 4);
    s.attempts = static_cast<int>(int_value(held.get(), 0, 5));
    return Found::Yes;
}

// Overwrites all six fields, so s should come from lock_standing() in the same transaction.
// optional() turns the empty strings made by coalesce there back into NULL.
bool PgStore::write_standing(long long id, const Standing& s) {
    Result r = run("cannot write to the message store",
                   "UPDATE transactions SET state = $1, decision = $2, outcome = $3, claim_owner = $4, "
                   "claimed_until = $5, attempts = $6 WHERE id = $7",
                   {text(s.state), optional(s.decision), optional(s.outcome), optional(s.claim_owner),
                    number(s.claimed_until), number(s.attempts), number(id)});
    if (r && !affected_one(r.get())) error_ = "cannot write to the message store: no such transaction";
    return r && affected_one(r.get());
}

bool PgStore::record_outcome(long long id, const std::string& owner, const std::string& outcome,
                             const std::string& state, long long finished, long long next_attempt) {
    // An empty state arrives as NULL and leaves both state and finished as they were. The claim is
    // released only if owner still holds it: when B has taken over from A, A's outcome is written
    // but B's claim stays. Both CASE tests see the row as it was before the update, so clearing
    // claim_owner does not disturb the one for claimed_until.
    Result r = run(
        "cannot write to the message store",
        "UPDATE transactions SET outcome = $1, next_attempt = $2, state = coalesce($3, state), "
        "finished = CASE WHEN $3::text IS NULL THEN finished ELSE $4::bigint END, "
        "claim_owner = CASE WHEN claim_owner = $5 THEN NULL ELSE claim_owner END, "
        "claimed_until = CASE WHEN claim_owner = $5 THEN 0 ELSE claimed_until END "
        "WHERE id = $6",
        {text(outcome), number(next_attempt), optional(state), number(finished), text(owner), number(id)});
    if (r && !affected_one(r.get())) error_ = "cannot write to the message store: no such transaction";
    return r && affected_one(r.get());
}

bool PgStore::due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                               std::vector<long long>& ids) {
    // Cleared first, so a failed read leaves no ids of an earlier call. The rows found stay locked
    // until the transaction ends, which keeps other servers from picking them too. At now = 100,
    // one with next_attempt 130 is left out unless ignore_backoff is set.
    ids.clear();
    // Those another server is claiming this moment are left to it.
    Result r = run("cannot read the message store",
                   "SELECT id FROM transactions WHERE state <> 'finished' AND created <= $1 "
                   "AND ($2::boolean OR next_attempt <= $3) ORDER BY next_attempt, id LIMIT $4 "
                   "FOR UPDATE SKIP LOCKED",
                   {number(created_by), flag(ignore_backoff), number(now), number(limit)});
    if (!r) return false;
    for (int i = 0; i < pq().PQntuples(r.get()); ++i) ids.push_back(int_value(r.get(), i, 0));
    return true;
}

bool PgStore::read_transaction(long long id, TransactionRecord& t) {
    Result r = run("cannot read the transaction",
                   "SELECT global_id, coalesce(client_id, ''), coalesce(message_id, ''), created, state, "
                   "coalesce(decision, ''), coalesce(outcome, ''), attempts FROM transactions WHERE id = $1",
                   {number(id)});
    if (!r) return false;
    if (pq().PQntuples(r.get()) != 1) {
        error_ = "cannot read the transaction: no transaction " + std::to_string(id);
        return false;
    }
    // Parts are appended below, so a record used before must be emptied first. A missing
    // transaction leaves t untouched, but if reading the parts fails, t already holds the
    // transaction's own fields.
    t = TransactionRecord{};
    t.id = id;
    t.global_id = value(r.get(), 0, 0);
    t.client_id = value(r.get(), 0, 1);
    t.message_id = value(r.get(), 0, 2);
    t.created = int_value(r.get(), 0, 3);
    t.state = value(r.get(), 0, 4);
    t.decision = value(r.get(), 0, 5);
    t.outcome = value(r.get(), 0, 6);
    t.attempts = static_cast<int>(int_value(r.get(), 0, 7));
    Result p =
        run("cannot read the transaction",
            "SELECT request_id, endpoint, coalesce(bank_result, ''), coalesce(bank_transaction_id, ''), "
            "coalesce(action_answer, ''), request, answer, needs_action, settled, action "
            "FROM transaction_parts WHERE transaction_id = $1 ORDER BY position",
            {number(id)});
    if (!p) return false;
    for (int i = 0; i < pq().PQntuples(p.get()); ++i) {
        TransactionPart part;
        part.request_id = value(p.get(), i, 0);
        part.endpoint = value(p.get(), i, 1);
        part.bank_result = value(p.get(), i, 2);
        part.bank_transaction_id = value(p.get(), i, 3);
        part.action_answer = value(p.get(), i, 4);
        part.request = bytes_value(p.get(), i, 5);
        part.answer = bytes_value(p.get(), i, 6);
        part.needs_action = bool_value(p.get(), i, 7);
        part.settled = bool_value(p.get(), i, 8);
        part.action = bytes_value(p.get(), i, 9);
        t.parts.push_back(std::move(part));
    }
    return true;
}

}  // namespace messaging
