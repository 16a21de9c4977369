/*
 * Gives the tests direct access to the ledger's SQLite file, apart from the web server. Every
 * helper goes through sqlite_value, which opens a connection of its own, runs one statement and
 * closes it again, so no lock or state is kept between calls. A test typically sets a switch,
 * starts a transfer, waits for the mark and then releases it.
 */
#include "ledger_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace msgtest {

std::string sqlite_value(const std::string& path, const std::string& sql,
                         const std::vector<std::string>& args, const std::string& fallback) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 15000);
    sqlite3_stmt* s = nullptr;
    std::string out = fallback;
    // A statement that cannot be prepared, for instance because its table does not exist yet,
    // gives the fallback without a test failure; only an error while stepping is reported.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        for (size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
        // One step is enough for the writes as well: an INSERT or UPDATE runs to its end in it and
        // returns SQLITE_DONE.
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

void set_switch(const std::string& ledger, const std::string& account, const std::string& point,
                const std::string& action) {
    sqlite_value(ledger, "INSERT OR REPLACE INTO switches VALUES (?, ?, ?, 1)", {account, point, action});
}

bool wait_for_mark(const std::string& ledger, const std::string& account, const std::string& point) {
    for (int i = 0; i < 300; ++i) {
        if (sqlite_value(ledger, "SELECT count(*) FROM marks WHERE account = ? AND point = ?",
                         {account, point}) == "1")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void release(const std::string& ledger, const std::string& account, const std::string& point) {
    sqlite_value(ledger, "UPDATE marks SET released = 1 WHERE account = ? AND point = ?", {account, point});
}

long long balance(const std::string& ledger, const std::string& account) {
    // An account without a row counts as untouched and has the opening balance.
    return std::stoll(sqlite_value(ledger, "SELECT balance FROM accounts WHERE account = ?", {account},
                                   std::to_string(kOpeningBalance)));
}

std::string ledger_states(const std::string& ledger, const std::string& global_id) {
    // The inner SELECT sorts the rows before group_concat joins them. Without entries the result
    // is NULL, which becomes "".
    return sqlite_value(ledger,
                        "SELECT group_concat(state, ' ') FROM (SELECT state FROM entries WHERE global_id = ? "
                        "ORDER BY request_id)",
                        {global_id});
}

}  // namespace msgtest
