// Transactions settle after any fault: the coordinator (soapInterface.cgi,
// run here straight by the test so that it can be killed by its pid)
// is killed at each point of a transfer, or a bank misses its part, and
// what settles it afterwards (messaging-settle, as `stack up` runs it, or a
// later request) leaves every bank settled as the store's decision says,
// the money where it was or wholly moved, and a repeat of the request
// answered from the record.
//
// The banks are the ledger (msgtest_ledger.cgi) behind the stack's web
// server; its switches make it hold a request until the test has killed
// the coordinator, die without an answer, or miss an action.
#include "ledger_db.h"
#include "msg_client.h"
#include "process.h"
#include "stack_env.h"
#include "store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace msgtest;

namespace {

const std::string kLedger = kalvor_test::test_cgi_url("msgtest_ledger.cgi");
const std::string kState = kalvor_test::stack_state_dir();
const std::string kLedgerDb = kState + "/ledger/ledger.db";

// ------------------------------------------------------------ the ledger

// Makes sure the ledger's tables are there before the test writes switches.
void touch_ledger() {
    Envelope req = transfer_request({"badprobe", "badprobe", "1", kLedger, kLedger});
    ASSERT_EQ(send(kalvor_test::messaging_url(), req.get()).code, KALVOR_OK);
}

// ------------------------------------------------------------ the coordinator

// A store and configuration of this test's own: the stack's configuration,
// with transactions taken up again recovery_age seconds after they began.
struct Coordinator {
    std::string dir = kState + "/recovery/" + std::to_string(getpid());
    std::string store = dir + "/messaging.db";
    std::string conf = dir + "/messaging.conf";

    // recovery_age: how old a transaction must be before a later request
    // takes it up (messaging-settle takes up any).
    explicit Coordinator(int recovery_age = 1) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        kalvor_test::write_file(conf, kalvor_test::read_file(kState + "/messaging.conf") + "\nstore " +
                                          store + "\ntransaction-recovery-age " +
                                          std::to_string(recovery_age) + "\n");
        // The server never makes its store: its set-up does, as `stack up` runs it.
        kalvor_test::ProcessOptions o;
        o.env = {{"KALVOR_MESSAGING_CONFIG", conf}};
        const kalvor_test::ProcessResult set_up =
            kalvor_test::run({kalvor_test::cgi("soapInterface.cgi"), "--set-up"}, o);
        EXPECT_EQ(set_up.status, 0) << set_up.err;
    }

    std::map<std::string, std::string> env(const std::string& body) const {
        return {{"KALVOR_MESSAGING_CONFIG", conf},
                {"SCRIPT_NAME", "/cgi-bin/soapInterface.cgi"},
                {"REQUEST_METHOD", "POST"},
                {"CONTENT_TYPE", "text/xml; charset=utf-8"},
                {"CONTENT_LENGTH", std::to_string(body.size())}};
    }

    // Starts the server on body in the background; its answer goes to out.
    void start(kalvor_test::BackgroundProcess& p, const std::string& body, const std::string& out) const {
        const std::string in = dir + "/request.xml";
        kalvor_test::write_file(in, body);
        kalvor_test::ProcessOptions o;
        o.env = env(body);
        ASSERT_TRUE(
            p.start({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", kalvor_test::cgi("soapInterface.cgi"), in}, o,
                    out, dir + "/server.err"));
    }

    // Runs the server on body to its end (its recovery after the answer
    // included) and returns the answer envelope.
    Envelope run(const std::string& body) const {
        kalvor_test::ProcessResult r =
            kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body, env(body));
        Envelope env;
        const size_t head = r.out.find("\r\n\r\n");
        if (head != std::string::npos) kalvor::parse(r.out.substr(head + 4), env);
        return env;
    }

    kalvor_test::ProcessResult settle() const {
        kalvor_test::ProcessOptions o;
        o.env = {{"KALVOR_MESSAGING_CONFIG", conf}};
        return kalvor_test::run({kalvor_test::bin("messaging-settle")}, o);
    }

    messaging::TransactionRecord record(const std::string& client_id) const {
        messaging::TransactionRecord t;
        messaging::Store s;
        const std::string id =
            sqlite_value(store, "SELECT id FROM transactions WHERE client_id = ?", {client_id}, "0");
        EXPECT_TRUE(s.open(store) && s.find_transaction(std::stoll(id), t)) << s.error();
        return t;
    }
};

std::string text_of(KalvorEnvelope* env) {
    std::string text;
    kalvor::serialize(env, text);
    return text;
}

// Rows differ in where the transfer is hurt and what settles it.
struct Row {
    const char* name;
    const char* side;    // whose account the switch is on: "payer" or "payee"
    const char* point;   // payment, deposit, commit, rollback
    const char* action;  // hold (the coordinator is killed there), die, miss
    const char* first;   // what the first run answers ("" when it is killed), PENDING names the transaction
    const char* decision;
    const char* settled_by;  // "messaging-settle" or "a later request"
    bool payee_fails = false;
};

const Row kRows[] = {
    {"killed while the payment is at the bank", "payer", "payment", "hold", "", "ROLLBACK",
     "messaging-settle"},
    {"killed before the decision, the deposit made", "payee", "deposit", "hold", "", "ROLLBACK",
     "a later request"},
    {"killed after the decision, before any COMMIT", "payer", "commit", "hold", "", "COMMIT",
     "messaging-settle"},
    {"killed between the two COMMITs", "payee", "commit", "hold", "", "COMMIT", "a later request"},
    {"the deposit bank misses its COMMIT", "payee", "commit", "miss", "COMMIT PENDING", "COMMIT",
     "a later request"},
    {"the deposit bank dies after the deposit, unanswered", "payee", "deposit", "die", "ROLLED BACK",
     "ROLLBACK", "messaging-settle"},
    {"the payment bank dies on its ROLLBACK", "payer", "rollback", "die", "ROLLBACK PENDING", "ROLLBACK",
     "messaging-settle", true},
};

TEST(TransactionRecovery, EveryBankSettlesAsDecidedAfterAnyFaultAndARepeatGetsTheRecord) {
    touch_ledger();
    const Coordinator coordinator;
    int n = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string tag = std::to_string(getpid()) + "r" + std::to_string(++n);
        const std::string payer = "pay" + tag, payee = (row.payee_fails ? "baddep" : "dep") + tag;
        const std::string client_id = "transfer-" + tag;
        const std::string body =
            text_of(transfer_request({payer, payee, "100", kLedger, kLedger, false, client_id}).get());
        const std::string& account = std::string(row.side) == "payer" ? payer : payee;
        set_switch(kLedgerDb, account, row.point, row.action);

        if (std::string(row.action) == "hold") {
            kalvor_test::BackgroundProcess server;
            coordinator.start(server, body, coordinator.dir + "/answer");
            ASSERT_TRUE(wait_for_mark(kLedgerDb, account, row.point))
                << "the bank never saw the " << row.point;
            server.kill(SIGKILL);
            EXPECT_EQ(server.wait(std::chrono::seconds(10)), 128 + SIGKILL);
            release(kLedgerDb, account, row.point);
        } else {
            Envelope first = coordinator.run(body);
            const messaging::TransactionRecord t = coordinator.record(client_id);
            std::string expected = row.first;
            if (expected.find("PENDING") != std::string::npos)
                expected += " (transaction " + std::to_string(t.id) + ")";
            EXPECT_EQ(transaction_result(first.get()), expected) << fault_string(first.get());
        }

        if (std::string(row.settled_by) == "messaging-settle") {
            kalvor_test::ProcessResult r = coordinator.settle();
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past transaction-recovery-age
            Envelope later = coordinator.run(text_of(request(kTestNs, "Add", {{"A", 1}, {"B", 2}}).get()));
            double sum = 0;
            EXPECT_TRUE(result_value(later.get(), "AddResponse", "Result", sum)) << fault_string(later.get());
        }

        const messaging::TransactionRecord t = coordinator.record(client_id);
        EXPECT_EQ(t.state, "finished");
        EXPECT_EQ(t.decision, row.decision);
        for (const messaging::TransactionPart& p : t.parts) EXPECT_TRUE(p.settled) << p.request_id;
        const bool commit = std::string(row.decision) == "COMMIT";
        EXPECT_EQ(balance(kLedgerDb, payer) + balance(kLedgerDb, payee),
                  2 * kOpeningBalance);  // no money made or lost
        EXPECT_EQ(balance(kLedgerDb, payer), commit ? kOpeningBalance - 100 : kOpeningBalance);
        const std::string states = ledger_states(kLedgerDb, t.global_id);
        EXPECT_EQ(states.find("pending"), std::string::npos) << states;
        EXPECT_EQ(states.find(commit ? "rolledback" : "committed"), std::string::npos) << states;

        // The user who retries is answered from the record, and pays once.
        Envelope again = coordinator.run(body);
        EXPECT_EQ(transaction_result(again.get()), commit ? "COMMITTED" : "ROLLED BACK")
            << fault_string(again.get());
        EXPECT_EQ(ledger_states(kLedgerDb, t.global_id), states);
        EXPECT_EQ(
            sqlite_value(kLedgerDb, "SELECT count(*) FROM entries WHERE account IN (?, ?)", {payer, payee}),
            sqlite_value(kLedgerDb, "SELECT count(*) FROM entries WHERE global_id = ? AND account <> ''",
                         {t.global_id}));
        EXPECT_EQ(balance(kLedgerDb, payer), commit ? kOpeningBalance - 100 : kOpeningBalance);
    }
}

TEST(TransactionRecovery, TwoRecoveriesNeverSettleOneTransactionAtOnce) {
    touch_ledger();
    // Only the two recoveries below settle it: a run slow enough to make it
    // due would otherwise settle it itself, before the bank holds its COMMIT.
    const Coordinator coordinator(3600);
    const std::string tag = std::to_string(getpid()) + "c";
    const std::string payer = "pay" + tag, payee = "dep" + tag, client_id = "transfer-" + tag;
    const std::string body =
        text_of(transfer_request({payer, payee, "5", kLedger, kLedger, false, client_id}).get());
    set_switch(kLedgerDb, payee, "commit", "miss");
    Envelope first = coordinator.run(body);
    ASSERT_EQ(transaction_result(first.get()).rfind("COMMIT PENDING", 0), 0u) << fault_string(first.get());

    // The first recovery holds the transaction while the bank holds its COMMIT.
    set_switch(kLedgerDb, payee, "commit", "hold");
    kalvor_test::BackgroundProcess one;
    kalvor_test::ProcessOptions o;
    o.env = {{"KALVOR_MESSAGING_CONFIG", coordinator.conf}};
    ASSERT_TRUE(one.start({kalvor_test::bin("messaging-settle")}, o, coordinator.dir + "/one.out"));
    ASSERT_TRUE(wait_for_mark(kLedgerDb, payee, "commit"));
    kalvor_test::ProcessResult two = coordinator.settle();
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("0 transactions settled, 0 still wait"), std::string::npos) << two.out;
    // Nor does a repeat send the COMMIT meanwhile: it tells how things stand.
    Envelope repeat = coordinator.run(body);
    EXPECT_EQ(transaction_result(repeat.get()).rfind("COMMIT PENDING (transaction ", 0), 0u)
        << fault_string(repeat.get());
    release(kLedgerDb, payee, "commit");
    EXPECT_EQ(one.wait(std::chrono::seconds(30)), 0);
    EXPECT_NE(kalvor_test::read_file(coordinator.dir + "/one.out").find("1 transactions settled"),
              std::string::npos);
    EXPECT_EQ(coordinator.record(client_id).state, "finished");
    EXPECT_EQ(balance(kLedgerDb, payer) + balance(kLedgerDb, payee), 2 * kOpeningBalance);
}

TEST(TransactionRecovery, AClientTransactionIdNamesOneTransferOnly) {
    const Coordinator coordinator;
    const std::string tag = std::to_string(getpid()) + "i";
    Envelope first = coordinator.run(text_of(
        transfer_request({"pay" + tag, "dep" + tag, "7", kLedger, kLedger, false, "id-" + tag}).get()));
    ASSERT_EQ(transaction_result(first.get()), "COMMITTED") << fault_string(first.get());
    const struct {
        const char* name;
        std::string client_id, amount, fault;
    } cases[] = {
        {"another amount", "id-" + tag, "8", "was given to another transfer"},
        {"a space in it", "id " + tag, "7", "the clientTransactionID is unusable"},
        {"too long", std::string(65, 'x'), "7", "the clientTransactionID is unusable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope again = coordinator.run(text_of(
            transfer_request({"pay" + tag, "dep" + tag, c.amount, kLedger, kLedger, false, c.client_id})
                .get()));
        EXPECT_NE(fault_string(again.get()).find(c.fault), std::string::npos) << fault_string(again.get());
        // Nothing of the other transfer is told, its number included.
        EXPECT_EQ(fault_string(again.get()).find("transaction "), std::string::npos)
            << fault_string(again.get());
    }
    EXPECT_EQ(balance(kLedgerDb, "pay" + tag), kOpeningBalance - 7);
}

// TransferClient through the stack's own messaging server: a retry with
// the same -i id pays once, and an unsettled transfer says so.
TEST(TransactionRecovery, TransferClientTellsAPendingTransferAndPaysOnceForARetry) {
    touch_ledger();
    const std::string tag = std::to_string(getpid()) + "t";
    const std::string payer = "pay" + tag, payee = "dep" + tag;
    auto transfer = [&](const std::string& id) {
        return kalvor_test::run({kalvor_test::bin("TransferClient"), "-s", kalvor_test::messaging_url(), "-A",
                                 kLedger, "-B", kLedger, "-i", id, "Sync", payer, payee, "10"});
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        kalvor_test::ProcessResult r = transfer("once-" + tag);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Response: result = COMMITTED\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(balance(kLedgerDb, payer), kOpeningBalance - 10);

    set_switch(kLedgerDb, payee, "commit", "miss");
    kalvor_test::ProcessResult r = transfer("pending-" + tag);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Response: result = COMMIT PENDING (transaction "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The transaction is not settled yet"), std::string::npos) << r.err;
    // The repeat sends the COMMIT again, and this time the bank takes it.
    r = transfer("pending-" + tag);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(balance(kLedgerDb, payer) + balance(kLedgerDb, payee), 2 * kOpeningBalance);
    EXPECT_EQ(balance(kLedgerDb, payee), kOpeningBalance + 20);
}

TEST(TransactionRecovery, AnAsynchronousTransferAnswersHowItStandsNowNotHowItStoodWhenStored) {
    touch_ledger();
    const std::string tag = std::to_string(getpid()) + "a";
    const std::string payer = "pay" + tag, payee = "dep" + tag;
    auto client = [&](const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {kalvor_test::bin("TransferClient"),
                                         "-s",
                                         kalvor_test::messaging_url(),
                                         "-A",
                                         kLedger,
                                         "-B",
                                         kLedger};
        argv.insert(argv.end(), args.begin(), args.end());
        kalvor_test::ProcessOptions o;
        o.input = input;
        return kalvor_test::run(argv, o);
    };
    set_switch(kLedgerDb, payee, "commit", "miss");
    const kalvor_test::ProcessResult sent = client({"Async", payer, payee, "10"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    kalvor_test::ProcessResult r;
    for (int i = 0; i < 100; ++i) {  // the background job runs the transfer
        r = client({"GetResult"}, sent.out);
        if (r.err.find("result not ready yet") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Response: result = COMMIT PENDING (transaction "), std::string::npos) << r.err;

    // Settled since: the same GetResult now tells the transfer as it stands.
    kalvor_test::ProcessOptions o;
    o.env = {{"KALVOR_MESSAGING_CONFIG", kState + "/messaging.conf"}};
    const kalvor_test::ProcessResult settled = kalvor_test::run({kalvor_test::bin("messaging-settle")}, o);
    EXPECT_EQ(settled.status, 0) << settled.err;
    r = client({"GetResult"}, sent.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Response: result = COMMITTED\n"), std::string::npos) << r.err;
    EXPECT_EQ(balance(kLedgerDb, payer) + balance(kLedgerDb, payee), 2 * kOpeningBalance);
}

}  // namespace
