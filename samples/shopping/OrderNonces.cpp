// The shop's store of order nonces (SQLite).
#include "OrderNonces.h"

#include <SampleHelpers.h>

#include <sqlite3.h>

#include <memory>

namespace {

const char* const kName = "RecordOrderNonce";

// How long a process waits for another one's write to end: a write here is
// one short transaction.
constexpr int kBusyMilliseconds = 10000;

// Closes the database on each return path. sqlite3_close refuses while statements are open, so
// they must be finalized first, as happens when Record returns.
struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// db may be null, when sqlite3_open_v2 could not even allocate a handle; then only the phrase is
// reported.
NonceCheck Failed(sqlite3* db, const char* phrase) {
    ReportServiceError(kName, phrase, 1);
    if (db) LogServiceValue(kName, "sqlite", sqlite3_errmsg(db));
    return NonceCheck::kFailed;
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Gives null when sql does not compile, so callers test the result before they bind or step.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return Statement(st);
}

// Inside the write transaction: purge, look up, count, insert.
NonceCheck Record(sqlite3* db, const char* nonce, long long created, long long oldest, long long capacity) {
    // With now 1000 and window 300, oldest is 700: an entry created at 699 goes, one at 700 stays.
    Statement purge = Prepare(db, "DELETE FROM nonces WHERE created < ?1");
    if (!purge || sqlite3_bind_int64(purge.get(), 1, oldest) != SQLITE_OK ||
        sqlite3_step(purge.get()) != SQLITE_DONE)
        return Failed(db, "purge old nonces");
    // Looked up before the count, so a replay gets kSeen even when the store is full.
    Statement seen = Prepare(db, "SELECT 1 FROM nonces WHERE nonce = ?1");
    // SQLITE_STATIC makes SQLite use the caller's text without a copy, so nonce must stay valid
    // until the statement is finalized.
    if (!seen || sqlite3_bind_text(seen.get(), 1, nonce, -1, SQLITE_STATIC) != SQLITE_OK)
        return Failed(db, "look up nonce");
    int rc = sqlite3_step(seen.get());
    if (rc == SQLITE_ROW) return NonceCheck::kSeen;
    if (rc != SQLITE_DONE) return Failed(db, "look up nonce");
    Statement count = Prepare(db, "SELECT count(*) FROM nonces");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return Failed(db, "count nonces");
    // The purge has already run, so old entries take no room: with capacity 3, a new nonce is
    // recorded while at most 2 are held.
    if (sqlite3_column_int64(count.get(), 0) >= capacity) return NonceCheck::kFull;
    Statement insert = Prepare(db, "INSERT INTO nonces (nonce, created) VALUES (?1, ?2)");
    if (!insert || sqlite3_bind_text(insert.get(), 1, nonce, -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int64(insert.get(), 2, created) != SQLITE_OK ||
        sqlite3_step(insert.get()) != SQLITE_DONE)
        return Failed(db, "record nonce");
    return NonceCheck::kNew;
}

}  // namespace

NonceCheck RecordOrderNonce(const char* path, const char* nonce, long long created, long long now,
                            long long window, long long capacity) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Owns the handle before rc is tested, because a failed open usually still gives one, which
    // holds the error text and must be closed.
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (rc != SQLITE_OK) return Failed(raw, "open nonce store");
    sqlite3_busy_timeout(raw, kBusyMilliseconds);
    if (!Exec(raw, "CREATE TABLE IF NOT EXISTS nonces (nonce TEXT PRIMARY KEY, created INTEGER NOT NULL)"))
        return Failed(raw, "create nonce store");
    // IMMEDIATE: the write lock is taken before the look-up, so that two
    // processes cannot both find a nonce new.
    if (!Exec(raw, "BEGIN IMMEDIATE")) return Failed(raw, "lock nonce store");
    NonceCheck result = Record(raw, nonce, created, now - window, capacity);
    if (result == NonceCheck::kFailed) {
        Exec(raw, "ROLLBACK");
        return result;
    }
    // The purge is kept whatever the answer.
    if (!Exec(raw, "COMMIT")) {
        // A COMMIT that fails, for instance as busy, can leave the transaction open, so it is
        // ended here.
        Exec(raw, "ROLLBACK");
        return Failed(raw, "commit nonce store");
    }
    return result;
}
