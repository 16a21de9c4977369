// Two web servers on one message store, for each engine: a stack of its
// own per engine (KALVOR_STACK_NODES=2), started here and stopped at the
// end. A call accepted by one node is collected from the other; expiry and
// the quota are the store's, whichever node asks; a transaction whose
// coordinator died after its decision (killed for real, or written as a
// dead one's) is recovered from either node, and from both at once it is
// settled exactly once. The PostgreSQL column runs
// when the stack's PostgreSQL can start.
#include "ledger_db.h"
#include "msg_client.h"
#include "pq_api.h"
#include "process.h"
#include "stack_env.h"
#include "store.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

using namespace msgtest;

namespace {

struct Engine {
    const char* name;
    int port_offset;  // from the tests' stack port; the second node is 20 above
};
const Engine kEngines[] = {{"sqlite", 60}, {"postgresql", 70}};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

struct TwoNodes {
    bool up = false;
    std::string why;  // why it is not up
    int port = 0;
    std::string state;

    std::string url(int node, const std::string& cgi) const {
        return "http://127.0.0.1:" + std::to_string(node == 0 ? port : port + 20) + cgi;
    }
    std::string server(int node) const { return url(node, "/cgi-bin/soapInterface.cgi"); }
    std::string config(int node) const { return state + (node == 0 ? "" : "/node2") + "/messaging.conf"; }
};

kalvor_test::ProcessResult stack(const Engine& e, const std::string& command) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_BUILD_DIR", KALVOR_TEST_BUILD_DIR},
                   {"KALVOR_STACK_PORT", std::to_string(kalvor_test::stack_port() + e.port_offset)},
                   {"KALVOR_STACK_STORE", e.name},
                   {"KALVOR_STACK_NODES", "2"},
                   {"KALVOR_STACK_TESTS", "1"},
                   {"KALVOR_STACK_DICTS", KALVOR_STACK_DICTS}};
    options.timeout_seconds = 120;
    return kalvor_test::run({KALVOR_STACK_SCRIPT, command}, options);
}

std::map<std::string, TwoNodes>& stacks() {
    static std::map<std::string, TwoNodes> started;
    return started;
}

// Stops every stack the tests started, and removes its state: a later
// run starts from nothing, as this one did.
class StopStacks : public testing::Environment {
public:
    void TearDown() override {
        for (const Engine& e : kEngines) {
            auto found = stacks().find(e.name);
            if (found == stacks().end()) continue;
            if (stack(e, "down").status == 0) std::filesystem::remove_all(found->second.state);
        }
    }
};
const auto* const kStop = testing::AddGlobalTestEnvironment(new StopStacks);

const TwoNodes& nodes_for(const Engine& e) {
    auto found = stacks().find(e.name);
    if (found != stacks().end()) return found->second;
    TwoNodes& n = stacks()[e.name];
    n.port = kalvor_test::stack_port() + e.port_offset;
    n.state = std::string(KALVOR_TEST_BUILD_DIR) + "/stack/" + std::to_string(n.port);
    kalvor_test::ProcessResult r = stack(e, "up");
    n.up = r.status == 0;
    n.why = r.err;
    return n;
}

// The store line of a node's configuration.
std::string store_of(const TwoNodes& n) {
    std::istringstream in(kalvor_test::read_file(n.config(0)));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("store ", 0) == 0) return line.substr(6);
    return "";
}

Header async_header(int ttl = 80) {
    Header h;
    h.async = true;
    h.ttl = ttl;
    return h;
}

class MessagingNodes : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        const TwoNodes& n = nodes_for(GetParam());
        if (!n.up && std::string(GetParam().name) == "postgresql")
            GTEST_SKIP() << "the stack's PostgreSQL did not start: " << n.why;
        ASSERT_TRUE(n.up) << n.why;
        nodes = &n;
    }
    const TwoNodes* nodes = nullptr;
};

TEST_P(MessagingNodes, ACallAcceptedOnOneNodeIsCollectedFromTheOther) {
    Envelope req = request(kTestNs, "Add", {{"A", 4}, {"B", 5}}, async_header());
    Answer accepted = send(nodes->server(0), req.get());
    ASSERT_EQ(header_message_id(accepted.env.get()).size(), 32u) << fault_string(accepted.env.get());
    double sum = 0;
    Answer result = wait_for_result(nodes->server(1), accepted.env.get());
    EXPECT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
        << fault_string(result.env.get());
    EXPECT_EQ(sum, 9);
}

TEST_P(MessagingNodes, EitherNodeRunsATransferNamingTheOthersBanks) {
    // Behind a balancer a client does not know which node takes its
    // request: each node allows every node's banks.
    for (int node : {0, 1}) {
        const std::string bank = nodes->url(1 - node, "/cgi-bin/BankService.cgi");
        kalvor_test::ProcessResult r =
            kalvor_test::run({kalvor_test::bin("TransferClient"), "-s", nodes->server(node), "-A", bank, "-B",
                              bank, "Sync", "ivalo1234", "tereko2345", "1"});
        EXPECT_EQ(r.status, 0) << "node " << node << "\n" << r.err;
        EXPECT_NE(r.err.find("Response: result = COMMITTED\n"), std::string::npos) << r.err;
    }
}

TEST_P(MessagingNodes, ACallExpiresForEveryNode) {
    Envelope req = request(kTestNs, "Add", {{"A", 1}, {"B", 1}}, async_header(1));
    Answer accepted = send(nodes->server(1), req.get());
    const std::string id = header_message_id(accepted.env.get());
    ASSERT_EQ(id.size(), 32u) << fault_string(accepted.env.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (int node : {0, 1})
        EXPECT_EQ(fault_string(send(nodes->server(node), accepted.env.get()).env.get()),
                  "message expired: " + id + " (its ttl was 1 s)")
            << node;
}

TEST_P(MessagingNodes, TheQuotaIsTheSharedStoresWhicheverNodeAccepts) {
    // Both nodes' test servers under a quota of one live call.
    for (int node : {0, 1}) {
        const std::string conf = nodes->config(node);
        const std::string limits = conf.substr(0, conf.rfind('/') + 1) + "messaging-limits.conf";
        kalvor_test::write_file(limits, kalvor_test::read_file(conf) + "\nstore-max-entries 1\n");
    }
    Envelope req = request(kTestNs, "Add", {{"A", 1}, {"B", 2}}, async_header());
    send(nodes->url(0, "/test-cgi-bin/msgtest_limits.cgi"), req.get());  // the store holds one now
    Answer refused = send(nodes->url(1, "/test-cgi-bin/msgtest_limits.cgi"), req.get());
    EXPECT_EQ(fault_string(refused.env.get()).rfind("the message store is full: it keeps ", 0), 0u)
        << fault_string(refused.env.get());
}

// The first value of what sql selects in the store conninfo; "" with why
// set when it could not be read.
std::string pg_value(const std::string& conninfo, const char* sql, std::string& why) {
    const messaging::PqApi* pq = messaging::load_pq(why);
    if (!pq) return "";
    const char* keywords[] = {"dbname", nullptr};
    const char* values[] = {conninfo.c_str(), nullptr};
    PGconn* conn = pq->PQconnectdbParams(keywords, values, 1);
    PGresult* r = pq->PQexec(conn, sql);
    std::string value;
    if (pq->PQresultStatus(r) == PGRES_TUPLES_OK && pq->PQntuples(r) == 1)
        value = pq->PQgetvalue(r, 0, 0);
    else
        why = pq->PQerrorMessage(conn);
    pq->PQclear(r);
    pq->PQfinish(conn);
    return value;
}

std::string pg_conninfo(const TwoNodes& n) { return store_of(n).substr(std::string("postgresql:").size()); }

TEST_P(MessagingNodes, APersistentServerOutlivesTheEndOfItsStoreConnection) {
    // The FastCGI build keeps its store connection between requests; one
    // the database has ended is replaced, and no request sees it.
    const std::string server = nodes->url(0, "/fcgi/soapInterface.cgi");
    const int calls = 2 * 4;  // each of the stack's FastCGI processes, likely more than once
    for (int round = 0; round < 2; ++round) {
        if (round == 1 && std::string(GetParam().name) == "postgresql") {
            // As a restart of the database would.
            std::string why;
            const std::string ended =
                pg_value(pg_conninfo(*nodes),
                         "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                         "WHERE application_name = 'kalvor-messaging' AND pid <> pg_backend_pid()",
                         why);
            ASSERT_GT(std::atoi(ended.c_str()), 0) << why;
        }
        for (int i = 0; i < calls; ++i) {
            Envelope req = request(kTestNs, "Add", {{"A", i}, {"B", round}}, async_header());
            Answer accepted = send(server, req.get());
            ASSERT_EQ(header_message_id(accepted.env.get()).size(), 32u)
                << round << " " << i << ": " << fault_string(accepted.env.get());
            double sum = 0;
            Answer result = wait_for_result(server, accepted.env.get());
            EXPECT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
                << fault_string(result.env.get());
            EXPECT_EQ(sum, i + round);
        }
    }
}

// A transaction whose coordinator died after it recorded COMMIT: its claim
// names a process of another boot, and its one bank has not confirmed.
long long decided_transaction(messaging::Store& store, const TwoNodes& n, const std::string& client_id) {
    messaging::TransactionRecord t;
    t.client_id = client_id;
    messaging::TransactionPart part;
    part.request_id = "1";
    part.endpoint = n.url(0, "/test-cgi-bin/msgtest_bank.cgi");
    part.request = "<request/>";
    t.parts.push_back(part);
    const std::string dead = "00000000-0000-0000-0000-000000000000 1 1";
    if (store.begin_transaction(t, dead, messaging::now_seconds() + 300) != messaging::Store::Began::New)
        return 0;
    part.bank_result = "SUCCESS";
    part.bank_transaction_id = "bank-" + client_id;
    part.needs_action = true;
    part.settled = false;
    std::string decision = "COMMIT";
    return store.record_part(t.id, part) && store.record_decision(t.id, decision) ? t.id : 0;
}

kalvor_test::ProcessResult settle_from(const TwoNodes& n, int node) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_MESSAGING_CONFIG", n.config(node)}};
    return kalvor_test::run({kalvor_test::bin("messaging-settle"), "--seconds", "20"}, options);
}

std::string unique_id(const char* what) {
    return std::string(what) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST_P(MessagingNodes, TheQuotaCountsWhatTheStoreHolds) {
    // An accept reads the quota from totals the store keeps as calls come,
    // get their answers, expire and go: they always match the calls.
    if (std::string(GetParam().name) != "postgresql")
        GTEST_SKIP() << "SQLite counts the calls at each accept";
    messaging::Store store;
    ASSERT_TRUE(store.open(store_of(*nodes))) << store.error();
    const long long now = messaging::now_seconds();
    const std::string tag = unique_id("totals");
    const long long kNoLimit = 1LL << 40;
    ASSERT_EQ(store.add_message(tag + "-gone", now - 20, now - 10, "request one", kNoLimit, kNoLimit, ""),
              messaging::Store::Added::Yes);
    ASSERT_EQ(store.add_message(tag + "-kept", now, now + 600, "request two", kNoLimit, kNoLimit, ""),
              messaging::Store::Added::Yes);
    ASSERT_TRUE(store.finish_message(tag + "-kept", "an answer", false)) << store.error();
    ASSERT_TRUE(store.purge_expired(now, kNoLimit)) << store.error();
    // One statement, one snapshot: jobs of other tests may still be storing answers.
    std::string why;
    const std::string both =
        pg_value(pg_conninfo(*nodes),
                 "SELECT (SELECT entries || ' ' || bytes FROM message_totals) || ' / ' || "
                 "(SELECT count(*) || ' ' || coalesce(sum(octet_length(request) + "
                 "coalesce(octet_length(result), 0)), 0) FROM messages "
                 "WHERE octet_length(request) > 0)",
                 why);
    ASSERT_FALSE(both.empty()) << why;
    const size_t slash = both.find(" / ");
    EXPECT_EQ(both.substr(0, slash), both.substr(slash + 3)) << "totals / counted: " << both;
}

TEST_P(MessagingNodes, ACoordinatorKilledAfterItsDecisionIsSettledFromTheOtherNode) {
    // Node A's server runs the transfer, here as the web server would run
    // it, and is killed while the payer's bank holds its COMMIT; node B's
    // messaging-settle finishes it, and B answers a repeat from the record.
    const std::string ledger_url = nodes->url(0, "/test-cgi-bin/msgtest_ledger.cgi");
    const std::string ledger = nodes->state + "/ledger/ledger.db";
    Envelope probe = transfer_request({"badprobe", "badprobe", "1", ledger_url, ledger_url});
    ASSERT_EQ(send(nodes->server(0), probe.get()).code, KALVOR_OK);  // the ledger's tables are there
    const std::string tag = unique_id("kill");
    const std::string payer = "pay" + tag, payee = "dep" + tag, client_id = "transfer-" + tag;
    std::string body;
    kalvor::serialize(transfer_request({payer, payee, "100", ledger_url, ledger_url, false, client_id}).get(),
                      body);
    set_switch(ledger, payer, "commit", "hold");

    const std::string in = nodes->state + "/" + tag + ".xml";
    kalvor_test::write_file(in, body);
    kalvor_test::ProcessOptions o;
    o.env = {{"KALVOR_MESSAGING_CONFIG", nodes->config(0)},
             {"SCRIPT_NAME", "/cgi-bin/soapInterface.cgi"},
             {"REQUEST_METHOD", "POST"},
             {"CONTENT_TYPE", "text/xml; charset=utf-8"},
             {"CONTENT_LENGTH", std::to_string(body.size())}};
    kalvor_test::BackgroundProcess coordinator;
    ASSERT_TRUE(coordinator.start(
        {"/bin/sh", "-c", "exec \"$0\" < \"$1\"", kalvor_test::cgi("soapInterface.cgi"), in}, o));
    ASSERT_TRUE(wait_for_mark(ledger, payer, "commit")) << "the bank never saw the COMMIT";
    coordinator.kill(SIGKILL);
    EXPECT_EQ(coordinator.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    release(ledger, payer, "commit");

    const kalvor_test::ProcessResult settled = settle_from(*nodes, 1);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(balance(ledger, payer), kOpeningBalance - 100);
    EXPECT_EQ(balance(ledger, payee), kOpeningBalance + 100);
    Envelope repeat;
    ASSERT_EQ(kalvor::parse(body, repeat), KALVOR_OK);
    Answer again = send(nodes->server(1), repeat.get());
    EXPECT_EQ(transaction_result(again.env.get()), "COMMITTED") << fault_string(again.env.get());
    EXPECT_EQ(balance(ledger, payer), kOpeningBalance - 100);  // paid once
}

TEST_P(MessagingNodes, ATransactionLeftByOneNodeIsSettledExactlyOnceFromBoth) {
    messaging::Store store;
    ASSERT_TRUE(store.open(store_of(*nodes))) << store.error();
    struct Row {
        const char* name;
        std::vector<int> settlers;  // the nodes that recover it, at once
        int transactions;
    } rows[] = {{"recovered from the other node", {1}, 1}, {"recovered from both nodes at once", {0, 1}, 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<long long> ids;
        for (int i = 0; i < row.transactions; ++i) {
            ids.push_back(decided_transaction(store, *nodes, unique_id("node") + "-" + std::to_string(i)));
            ASSERT_NE(ids.back(), 0) << store.error();
        }
        std::vector<std::thread> settlers;
        std::vector<kalvor_test::ProcessResult> results(row.settlers.size());
        for (size_t i = 0; i < row.settlers.size(); ++i)
            settlers.emplace_back([&, i] { results[i] = settle_from(*nodes, row.settlers[i]); });
        for (std::thread& t : settlers) t.join();
        for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
        for (long long id : ids) {
            messaging::TransactionRecord t;
            ASSERT_TRUE(store.find_transaction(id, t)) << store.error();
            EXPECT_EQ(t.state, "finished") << id;
            EXPECT_EQ(t.outcome, "COMMITTED") << id;
            EXPECT_EQ(t.attempts, 1) << id << ": claimed more than once";
            ASSERT_EQ(t.parts.size(), 1u);
            EXPECT_EQ(t.parts[0].action_answer, "COMMITED") << id;
        }
    }
}

TEST_P(MessagingNodes, ABurstOnBothNodesIsAcceptedOrBusyAndEveryCallAnsweredOnce) {
    constexpr int kCalls = 2048, kSenders = 64;
    const std::string busy_start = "the messaging server is busy: ";
    std::vector<Envelope> accepted(kCalls);
    std::vector<std::string> refusals(kCalls);
    std::atomic<int> next{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            for (int i; (i = next++) < kCalls;) {
                Envelope req =
                    request(kTestNs, "Add", {{"A", static_cast<double>(i)}, {"B", 1}}, async_header());
                Answer a = send(nodes->server(i % 2), req.get());
                if (header_message_id(a.env.get()).size() == 32)
                    accepted[static_cast<size_t>(i)] = std::move(a.env);
                else
                    refusals[static_cast<size_t>(i)] = fault_string(a.env.get());
            }
        });
    for (std::thread& t : senders) t.join();
    int taken = 0;
    for (int i = 0; i < kCalls; ++i) {
        if (!accepted[static_cast<size_t>(i)]) {
            EXPECT_EQ(refusals[static_cast<size_t>(i)].rfind(busy_start, 0), 0u)
                << i << ": " << refusals[static_cast<size_t>(i)];  // never a database error
            continue;
        }
        ++taken;
        double sum = -1;
        Answer result =
            wait_for_result(nodes->server((i + 1) % 2), accepted[static_cast<size_t>(i)].get(), 60);
        EXPECT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
            << i << ": " << fault_string(result.env.get());
        EXPECT_EQ(sum, i + 1.0);
    }
    EXPECT_GT(taken, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, MessagingNodes, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
