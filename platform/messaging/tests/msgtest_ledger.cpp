// A bank that keeps balances, for the tests of transactions that must
// settle after any fault. Its ledger is an SQLite file beside the stack's
// messaging configuration (ledger/ledger.db), which the tests read and
// write too.
//
// - PaymentRequest / DepositRequest (account, amount): an account first
//   seen holds 1000. The amount is taken off (resp. added) at once and kept
//   as a pending entry under the ledger's own transaction id "L<n>", named
//   also by the request's globalTransactionID and transactionRequestID.
//   FAILED for an account that begins with "bad", an amount that is not a
//   whole number, or a payment above the balance. A request repeated with
//   the same global and request ids gets the first one's answer; one that
//   comes after its ROLLBACK is FAILED and changes nothing.
// - TransactionAction: COMMIT makes the entry final, ROLLBACK undoes it; a
//   repeat is confirmed again. The entry is found by transactionID, or by
//   the global and request ids when the coordinator never heard the bank's
//   id; a ROLLBACK of an entry never made is confirmed and remembered.
//   COMMIT of an entry rolled back, or unknown, and ROLLBACK of one
//   committed get a fault: the coordinator broke its word.
//
// Switches (table switches: account, point, action, times) make the bank
// misbehave the next `times` times a request of that point (payment,
// deposit, commit, rollback) meets the account: "hold" marks the point in
// table marks and waits until the test sets released (at most 60 s),
// "die" exits without an answer, "miss" answers a fault. A request holds or
// dies after its entry is made; an action before it is applied.
#include "test_service.h"

#include <kalvor_build_settings.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const char* const kBankNs = KALVOR_SERVICES_NS("/samples/a_bank_transfer/");
const char* const kTransactionNs = KALVOR_TRANSACTION_NS;
constexpr long long kOpeningBalance = 1000;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS accounts (account TEXT PRIMARY KEY, balance INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, global_id TEXT NOT NULL,"
    "  request_id TEXT NOT NULL, account TEXT NOT NULL, delta INTEGER NOT NULL, state TEXT NOT NULL,"
    "  result TEXT NOT NULL, UNIQUE (global_id, request_id));"
    "CREATE TABLE IF NOT EXISTS switches (account TEXT, point TEXT, action TEXT, times INTEGER,"
    "  PRIMARY KEY (account, point));"
    "CREATE TABLE IF NOT EXISTS marks (account TEXT, point TEXT, released INTEGER,"
    "  PRIMARY KEY (account, point));";

// The ledger: one connection, every change one BEGIN IMMEDIATE transaction.
class Ledger {
public:
    bool open() {
        const char* config = std::getenv("KALVOR_MESSAGING_CONFIG");
        std::string dir = config ? config : "/tmp/";
        dir = dir.substr(0, dir.rfind('/') + 1) + "ledger";
        mkdir(dir.c_str(), 0700);
        if (sqlite3_open((dir + "/ledger.db").c_str(), &db_) != SQLITE_OK) return false;
        sqlite3_busy_timeout(db_, 15000);
        return exec("PRAGMA journal_mode=WAL") && exec(kSchema);
    }
    ~Ledger() { sqlite3_close(db_); }

    bool exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // The first column of the first row of sql with its ? bound to args, or
    // fallback when there is none.
    std::string value(const std::string& sql, std::initializer_list<std::string> args,
                      const std::string& fallback = "") {
        sqlite3_stmt* s = statement(sql, args);
        std::string out = fallback;
        if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    bool run(const std::string& sql, std::initializer_list<std::string> args) {
        sqlite3_stmt* s = statement(sql, args);
        bool ok = s && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok;
    }
    long long last_id() { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3_stmt* statement(const std::string& sql, std::initializer_list<std::string> args) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return nullptr;
        int i = 1;
        for (const std::string& a : args) sqlite3_bind_text(s, i++, a.c_str(), -1, SQLITE_TRANSIENT);
        return s;
    }
    sqlite3* db_ = nullptr;
};

// The action a switch sets for account at point, counting it down; "".
std::string switched(Ledger& ledger, const std::string& account, const std::string& point) {
    ledger.exec("BEGIN IMMEDIATE");
    const std::string action = ledger.value(
        "SELECT action FROM switches WHERE account = ? AND point = ? AND times > 0", {account, point});
    if (!action.empty())
        ledger.run("UPDATE switches SET times = times - 1 WHERE account = ? AND point = ?", {account, point});
    ledger.exec("COMMIT");
    return action;
}

// "hold" waits for the test, "die" exits; "miss" is the caller's.
void misbehave(Ledger& ledger, const std::string& action, const std::string& account,
               const std::string& point) {
    if (action == "die") _exit(1);
    if (action != "hold") return;
    ledger.run("INSERT OR REPLACE INTO marks VALUES (?, ?, 0)", {account, point});
    for (int i = 0; i < 600; ++i) {
        if (ledger.value("SELECT released FROM marks WHERE account = ? AND point = ?", {account, point}) ==
            "1")
            return;
        usleep(100 * 1000);
    }
}

int answer_transfer(KalvorEnvelope** response, const char* name, const std::string& id,
                    const std::string& result, const std::string& comment) {
    KalvorBlock* out = msgtest::response_block(response, name, kBankNs, "p");
    KalvorXMLElm* element = nullptr;
    if (!out || KalvorXMLElmAddChildMB(out, "TransactionResult", &element) != KALVOR_OK) return 1;
    kalvor::set_attribute_text(element, "transactionID", id);
    KalvorXMLElmSetNamespaceMB(element, kTransactionNs, "t");
    kalvor::set_text(element, result);
    kalvor::set_child_text(out, "Comment", comment);
    return 0;
}

int transfer(KalvorEnvelope* request, KalvorEnvelope** response, const char* method, const char* answer,
             const std::string& point, int sign) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, method, &in);
    Ledger ledger;
    if (!in || !ledger.open()) return msgtest::fault_response(response, "the ledger cannot be opened");
    const std::string account = kalvor::child_text(in, "account").value_or("");
    const std::string amount = kalvor::child_text(in, "amount").value_or("");
    const std::string gid = kalvor::attribute_text(in, "globalTransactionID").value_or("");
    const std::string rid = kalvor::attribute_text(in, "transactionRequestID").value_or("");

    ledger.exec("BEGIN IMMEDIATE");
    ledger.run("INSERT OR IGNORE INTO accounts VALUES (?, ?)", {account, std::to_string(kOpeningBalance)});
    const std::string earlier = ledger.value(
        "SELECT id || ' ' || result FROM entries WHERE global_id = ? AND request_id = ?", {gid, rid});
    std::string id, result = "SUCCESS", comment = account + " " + point + " " + amount;
    if (!earlier.empty()) {
        id = "L" + earlier.substr(0, earlier.find(' '));
        result = earlier.substr(earlier.find(' ') + 1);
        comment += " (repeated)";
    } else {
        const bool whole = !amount.empty() && amount.size() < 10 &&
                           amount.find_first_not_of("0123456789") == std::string::npos;
        const long long delta = whole ? sign * std::stoll(amount) : 0;
        const long long balance =
            std::stoll(ledger.value("SELECT balance FROM accounts WHERE account = ?", {account}, "0"));
        if (!whole || account.rfind("bad", 0) == 0 || balance + delta < 0) result = "FAILED";
        const long long applied = result == "SUCCESS" ? delta : 0;
        ledger.run(
            "INSERT INTO entries (global_id, request_id, account, delta, state, result) VALUES (?, ?, ?, ?, "
            "?, ?)",
            {gid, rid, account, std::to_string(applied), result == "SUCCESS" ? "pending" : "failed", result});
        id = "L" + std::to_string(ledger.last_id());
        ledger.run("UPDATE accounts SET balance = balance + ? WHERE account = ?",
                   {std::to_string(applied), account});
    }
    ledger.exec("COMMIT");
    const std::string action = switched(ledger, account, point);
    misbehave(ledger, action, account, point);
    if (action == "miss") return msgtest::fault_response(response, "the ledger missed the " + point);
    return answer_transfer(response, answer, id, result, comment);
}

int payment(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "PaymentRequest", "PaymentResponse", "payment", -1);
}
int deposit(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "DepositRequest", "DepositResponse", "deposit", 1);
}

// Applies what to the entry; the word of the answer, or "" with why.
std::string apply(Ledger& ledger, const std::string& entry, const std::string& gid, const std::string& rid,
                  const std::string& what, std::string& why) {
    const std::string state = ledger.value("SELECT state FROM entries WHERE id = ?", {entry});
    if (what == "COMMIT") {
        if (state == "pending") ledger.run("UPDATE entries SET state = 'committed' WHERE id = ?", {entry});
        if (state == "pending" || state == "committed") return "COMMITED";
        why = state.empty() ? "no such transaction" : "the transaction is " + state;
        return "";
    }
    if (state == "committed") {
        why = "the transaction was committed";
        return "";
    }
    if (state == "pending") {
        ledger.run(
            "UPDATE accounts SET balance = balance - (SELECT delta FROM entries WHERE id = ?1) "
            "WHERE account = (SELECT account FROM entries WHERE id = ?1)",
            {entry});
        ledger.run("UPDATE entries SET state = 'rolledback' WHERE id = ?", {entry});
    }
    if (state.empty())  // a late request for it must change nothing
        ledger.run(
            "INSERT OR IGNORE INTO entries (global_id, request_id, account, delta, state, result) "
            "VALUES (?, ?, '', 0, 'rolledback', 'FAILED')",
            {gid, rid});
    return "ROLLBACKED";
}

int action(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, "TransactionAction", &in);
    Ledger ledger;
    if (!in || !ledger.open()) return msgtest::fault_response(response, "the ledger cannot be opened");
    const std::string what = kalvor::text_of(in).value_or("");
    const std::string id = kalvor::attribute_text(in, "transactionID").value_or("");
    const std::string gid = kalvor::attribute_text(in, "globalTransactionID").value_or("");
    const std::string rid = kalvor::attribute_text(in, "transactionRequestID").value_or("");
    const std::string entry =
        id.rfind('L', 0) == 0
            ? id.substr(1)
            : ledger.value("SELECT id FROM entries WHERE global_id = ? AND request_id = ?", {gid, rid});
    const std::string account = ledger.value("SELECT account FROM entries WHERE id = ?", {entry});
    const std::string point = what == "COMMIT" ? "commit" : "rollback";
    const std::string switch_action = switched(ledger, account, point);
    misbehave(ledger, switch_action, account, point);
    if (switch_action == "miss") return msgtest::fault_response(response, "the ledger missed the " + what);

    std::string why;
    ledger.exec("BEGIN IMMEDIATE");
    const std::string word = apply(ledger, entry, gid, rid, what, why);
    ledger.exec("COMMIT");
    if (word.empty()) return msgtest::fault_response(response, what + " refused: " + why);
    KalvorBlock* out = msgtest::response_block(response, "TransactionActionResponse", kTransactionNs, "t");
    if (!out) return 1;
    kalvor::set_attribute_text(out, "transactionID", id);
    kalvor::set_text(out, word);
    return 0;
}

}  // namespace

int main() {
    return msgtest::run_service(
        "MessagingTestLedger", KALVOR_CONNECTION_TYPE,
        {{"PaymentRequest", payment}, {"DepositRequest", deposit}, {"TransactionAction", action}});
}
