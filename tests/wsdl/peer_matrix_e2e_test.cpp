// Independent SOAP stacks against the suite, from the served WSDLs alone:
// every operation of every service and of the messaging server called by
// three WSDL-driven peers (zeep, gSOAP's generated clients, node-soap where
// it is installed), and the suite's own clients against servers that gSOAP
// and spyne build from the same contracts, and against a peer that answers
// with multi-reference values as Axis 1 does. One row per peer, service and
// operation. Where a peer reads an answer its own way (a service's own
// Fault element, a typed string beside an attribute), the row holds what
// that peer reports, as the service's WSDL documents it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <exception>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "process.h"
#include "stack_env.h"
#include "text_pieces.h"

using kalvor_test::run;

namespace {

const char* kPython = "/usr/bin/python3";  // Debian's, whose packages hold zeep, spyne and lxml

std::string script(const std::string& name) { return KALVOR_TEST_SOURCE_DIR "/tests/wsdl/" + name; }
std::string test_program(const std::string& name) { return KALVOR_TEST_BUILD_DIR "/test-bin/" + name; }

// ---- the peers ----------------------------------------------------------

enum class Peer { Zeep, Gsoap, NodeSoap };

const char* name_of(Peer p) {
    switch (p) {
    case Peer::Zeep: return "zeep";
    case Peer::Gsoap: return "gSOAP";
    case Peer::NodeSoap: return "nodesoap";
    }
    return "";
}

// The services as a WSDL-driven peer finds them: the endpoint (whose ?wsdl
// it loads) and gSOAP's client generated from that WSDL.
struct Service {
    const char* name;
    std::string (*url)();
    const char* gsoap_client;
};

std::string tallyx() { return kalvor_test::cgi_url("TallyxService.cgi"); }
std::string deferix() { return kalvor_test::cgi_url("DeferixService.cgi"); }
std::string salutor() { return kalvor_test::cgi_url("Salutor.cgi"); }
std::string volleon() { return kalvor_test::cgi_url("VolleonService.cgi"); }
std::string bazaret() { return kalvor_test::cgi_url("BazaretService.cgi"); }
std::string bank() { return kalvor_test::cgi_url("BankService.cgi"); }

const Service kTallyx{"Tallyx", tallyx, "gsoap_tallyx_client"};
const Service kDeferix{"Deferix", deferix, "gsoap_deferix_client"};
const Service kSalutor{"Salutor", salutor, "gsoap_salutor_client"};
const Service kVolleon{"Volleon", volleon, "gsoap_volleon_client"};
const Service kVocabrix{"Vocabrix", kalvor_test::dictionary_url, "gsoap_vocabrix_client"};
const Service kBazaret{"Bazaret", bazaret, "gsoap_bazaret_client"};
const Service kBank{"Bank", bank, "gsoap_bank_client"};
const Service kMessaging{"Messaging", kalvor_test::messaging_url, "gsoap_messaging_client"};

// "@ID" in a row's arguments: the message id of an asynchronous call made
// for it (Deferix AddAsync 4 5 through the messaging server).
const char kAsyncId[] = "@ID";

// One operation with its arguments, what every peer reads of its answer
// (lines name=value, in order; a line may be the start of one) and the exit
// status (0 answered, 3 a fault); and where a peer reports it otherwise,
// what that peer reads.
struct Expected {
    std::vector<std::string> lines;
    int status = 0;
};

struct Call {
    const Service* service;
    const char* label;              // the row's name after the peer and the service
    std::vector<std::string> args;  // the operation, then its arguments
    Expected expected;
    std::map<Peer, Expected> otherwise = {};
};

// A service's own Fault element (in its namespace, not SOAP's), answered
// with HTTP status 500: zeep raises an unknown fault whose detail is the
// answer, gSOAP reports the HTTP status alone, node-soap takes it for a
// SOAP Fault.
std::map<Peer, Expected> own_fault(const std::string& faultstring) {
    return {
        {Peer::Zeep, {{"fault=|Unknown fault occured", "detail.Fault=SOAP-ENV:service|" + faultstring}, 3}},
        {Peer::Gsoap, {{"fault=SOAP-ENV:Client|Error 500: HTTP 500 Internal Server Error"}, 3}},
        {Peer::NodeSoap,
         {{"fault=SOAP-ENV:service|" + faultstring, "detail.Fault=SOAP-ENV:service|" + faultstring}, 3}}};
}

// The bank's words are typed strings beside their transactionID: zeep,
// going by the xsi:type, reads the word alone.
std::map<Peer, Expected> typed_word(std::vector<std::string> zeep_lines) {
    return {{Peer::Zeep, {std::move(zeep_lines), 0}}};
}

std::vector<Call> calls() {
    const std::string zero_id(32, '0');
    const std::string first_condition = "SearchOption=waei:見出し語が次で始まる|HEADWORD|STARTWITH\n";
    return {
        {&kTallyx, "Add", {"Add", "1", "2"}, {{"Result=3"}}},
        {&kTallyx, "Subtract", {"Subtract", "1", "3"}, {{"Result=-2"}}},
        {&kTallyx, "Multiply", {"Multiply", "1.5", "4"}, {{"Result=6"}}},
        {&kTallyx, "Divide", {"Divide", "1", "4"}, {{"Result=0.25"}}},
        {&kTallyx, "DivideByZero", {"Divide", "1", "0"}, {{"Result=0"}}},
        {&kDeferix, "Add", {"Add", "4", "5"}, {{"Result=9"}}},
        {&kDeferix, "Subtract", {"Subtract", "1", "3"}, {{"Result=-2"}}},
        {&kDeferix, "Multiply", {"Multiply", "1.5", "4"}, {{"Result=6"}}},
        {&kDeferix, "Divide", {"Divide", "1", "4"}, {{"Result=0.25"}}},
        {&kDeferix, "DivideByZero", {"Divide", "1", "0"}, {}, own_fault("division by zero")},
        {&kSalutor, "Hello", {"Hello", "Kalvor"}, {{"Reply=Hello, Kalvor!"}}},
        {&kSalutor, "HelloJapanese", {"Hello", "日本語"}, {{"Reply=Hello, 日本語!"}}},
        {&kSalutor, "HelloNobody", {"Hello", ""}, {{"Reply=Hello, who are you?!"}}},
        {&kVolleon,
         "Volleon",
         {"Volleon", "1700000000", "123456", "ping"},
         {{"ReplyTimeSec=1700000000", "ReplyTimeUSec=123456", "ReplyString=ping\nReplyString.echoed=yes"}}},
        {&kVolleon,
         "NegativeTimesEmptyString",
         {"Volleon", "-5", "-1", ""},
         {{"ReplyTimeSec=-5", "ReplyTimeUSec=-1", "ReplyString=\nReplyString.echoed=yes"}}},
        {&kVolleon,
         "OneMebibyte",
         {"Volleon", "7", "8", "x*1048576"},
         {{"ReplyString.length=1048576\nReplyString.echoed=yes"}}},
        {&kVocabrix,
         "GetDicList",
         {"GetDicList"},
         {{"DicID=eiwa\n", "DicID=waei\n" + first_condition, "DicID=zatsu\n", "DicIDs=eiwa,waei,zatsu\n"}}},
        {&kVocabrix,
         "SearchDicItem",
         {"SearchDicItem", "waei", "日本", "HEADWORD", "STARTWITH", "20", "1"},
         {{"ItemCountTotal=3\nItemCountInList=3\nTitle=日本\nBody=entry\nTitle=日本人\nBody=none\nTitle="
           "日本語\n"
           "Body=none\n"}}},
        {&kBazaret, "GetProductCount", {"GetProductCount"}, {{"count="}}},
        {&kBazaret,
         "GetProductSpec",
         {"GetProductSpec", "0"},
         {{"manufacturer=Kalvor Audio", "name=Portable Speaker", "code=KA-100", "price=4980"}}},
        {&kBazaret,
         "GetProductSpecOutOfRange",
         {"GetProductSpec", "99"},
         {},
         own_fault("index parameter out of range")},
        {&kBazaret, "GetStockQty", {"GetStockQty", "KA-100"}, {{"qty="}}},
        {&kBazaret,
         "GetStockQtyOfNoProduct",
         {"GetStockQty", "NO-SUCH"},
         {},
         own_fault("invalid code parameter")},
        // Without the shop's keys there is no Security block to send: the
        // order is refused as the shop refuses an unsigned one.
        {&kBazaret,
         "PlaceOrderUnsigned",
         {"PlaceOrder", "KA-100", "1"},
         {{"fault=SOAP-ENV:Server|The method PlaceOrder failed"}, 3}},
        {&kBank,
         "PaymentRequest",
         {"PaymentRequest", "ivalo1234", "10", "tereko2345"},
         {{"TransactionResult=SUCCESS", "transactionID=ptivalo1234",
           "Comment=ivalo1234 sent $10 to tereko2345"}},
         typed_word({"TransactionResult=SUCCESS", "transactionID=(none)",
                     "Comment=ivalo1234 sent $10 to tereko2345"})},
        {&kBank,
         "PaymentFromNoAccount",
         {"PaymentRequest", "nobody", "10", "tereko2345"},
         {{"TransactionResult=FAILED", "transactionID=ptnobody",
           "Comment=Service Failed invalid account: nobody"}},
         typed_word({"TransactionResult=FAILED", "transactionID=(none)",
                     "Comment=Service Failed invalid account: nobody"})},
        {&kBank,
         "DepositRequest",
         {"DepositRequest", "tereko2345", "10", "ivalo1234"},
         {{"TransactionResult=SUCCESS", "transactionID=dttereko2345",
           "Comment=tereko2345 received $10 from ivalo1234"}},
         typed_word({"TransactionResult=SUCCESS", "transactionID=(none)",
                     "Comment=tereko2345 received $10 from ivalo1234"})},
        {&kBank,
         "Commit",
         {"TransactionAction", "COMMIT", "pt1"},
         {{"TransactionActionResponse=COMMITED", "transactionID=pt1"}},
         typed_word({"TransactionActionResponse=COMMITED", "transactionID=(none)"})},
        {&kBank,
         "Rollback",
         {"TransactionAction", "ROLLBACK", "pt1"},
         {{"TransactionActionResponse=ROLLBACKED", "transactionID=pt1"}},
         typed_word({"TransactionActionResponse=ROLLBACKED", "transactionID=(none)"})},
        {&kMessaging,
         "GetResultOfNoCall",
         {"GetResult", zero_id},
         {{"fault=SOAP-ENV:Client|unknown message id: " + zero_id}, 3}},
        {&kMessaging, "GetResult", {"GetResult", kAsyncId}, {{"answered=yes"}}},
    };
}

// ---- the rows -----------------------------------------------------------

// One row: a program run, its exit status and the pieces of its output in
// order. A two-step row runs then with the first run's standard output as
// its input (GetResult), again while it says the result is not ready.
struct Row {
    std::string name;
    std::vector<std::string> argv;
    Expected expected;
    bool node_soap = false;  // skipped where node-soap is not installed
    bool gsoap = false;      // fails where the gSOAP peers are not built
    std::vector<std::string> then = {};
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string service_url(const Service& s) { return s.url(); }

std::vector<Row> peer_rows() {
    std::vector<Row> rows;
    for (const Call& c : calls())
        for (Peer p : {Peer::Zeep, Peer::Gsoap, Peer::NodeSoap}) {
            Row r;
            r.name = std::string(name_of(p)) + "_" + c.service->name + "_" + c.label;
            auto other = c.otherwise.find(p);
            r.expected = other == c.otherwise.end() ? c.expected : other->second;
            const std::string url = service_url(*c.service);
            switch (p) {
            case Peer::Zeep: r.argv = {kPython, script("zeep_peer.py"), url}; break;
            case Peer::Gsoap:
                r.argv = {test_program(c.service->gsoap_client), "@ADDRESS"};
                r.gsoap = true;
                break;
            case Peer::NodeSoap:
                r.argv = {"node", script("node_soap_peer.js"), url};
                r.node_soap = true;
                break;
            }
            r.argv.insert(r.argv.end(), c.args.begin(), c.args.end());
            if (p == Peer::Gsoap) r.argv.push_back("@FROM:" + url);
            rows.push_back(std::move(r));
        }
    return rows;
}

// The suite's clients against the servers gSOAP and spyne build from the
// WSDLs ("@SPYNE": the spyne server's base URL), and against the Axis-like
// peer in front of the stack ("@AXIS").
std::vector<Row> client_rows() {
    using kalvor_test::bin;
    const std::string gsoap_tallyx = kalvor_test::test_cgi_url("gsoap_tallyx.cgi");
    const std::string gsoap_volleon = kalvor_test::test_cgi_url("gsoap_volleon.cgi");
    const std::string messaging = kalvor_test::messaging_url();
    std::vector<Row> rows;
    for (const auto& [server, base] : {std::pair<std::string, std::string>{"gSOAP", gsoap_tallyx},
                                       {"spyne", "@SPYNE/tallyx"},
                                       {"Axis", "@AXIS" + std::string("/cgi-bin/TallyxService.cgi")}})
        for (const auto& [op, a, b, line] :
             {std::tuple<const char*, const char*, const char*, const char*>{"Add", "1", "2", "3.000000"},
              {"Subtract", "1", "3", "-2.000000"},
              {"Multiply", "1.5", "4", "6.000000"},
              {"Divide", "1", "4", "0.250000"}})
            rows.push_back({"TallyxClient_" + server + "_" + op,
                            {bin("TallyxClient"), op, a, b, base},
                            {{std::string("\nresult = ") + line + "\n"}}});
    for (const auto& [server, url] : {std::pair<std::string, std::string>{"gSOAP", gsoap_volleon},
                                      {"spyne", "@SPYNE/volleon"},
                                      {"Axis", "@AXIS/cgi-bin/VolleonService.cgi"}})
        rows.push_back({"VolleonClient_" + server + "_Volleon",
                        {bin("VolleonClient"), "-c", "3", "-i", "10", "-s", "65536", url},
                        {{"3 messages transmitted, 3 received, 0% loss"}}});
    rows.push_back({"VocabrixLookup_Axis_GetDicList",
                    {bin("VocabrixLookup"), "--endpoint", "@AXIS/Vocabrix/Vocabrixv06.asmx", "list"},
                    {{"eiwa\t", "\t0\t見出し語が次で始まる\tHEADWORD/STARTWITH", "waei\t",
                      "\t3\t見出し語が次を含む\tHEADWORD/CONTAIN", "zatsu\t"}}});
    for (const char* bank : {"gsoap_bank.cgi", "spyne_bank.cgi"}) {
        const std::string url = kalvor_test::test_cgi_url(bank);
        const std::string server = bank[0] == 'g' ? "gSOAP" : "spyne";
        const std::vector<std::string> transfer = {
            bin("TransferClient"), "-s", messaging, "-A", url, "-B", url};
        auto with = [&](std::vector<std::string> tail) {
            std::vector<std::string> argv = transfer;
            argv.insert(argv.end(), tail.begin(), tail.end());
            return argv;
        };
        const std::vector<std::string> committed = {"result = COMMITTED",
                                                    "paymentResult = SUCCESS",
                                                    "paymentTransactionID = ptivalo1234",
                                                    "paymentActionResponse = COMMITED",
                                                    "depositResult = SUCCESS",
                                                    "depositActionResponse = COMMITED"};
        rows.push_back({"TransferClient_" + server + "_Commit",
                        with({"Sync", "ivalo1234", "tereko2345", "100"}),
                        {committed}});
        rows.push_back({"TransferClient_" + server + "_Rollback",
                        with({"Sync", "nobody", "tereko2345", "100"}),
                        {{"result = ROLLED BACK", "paymentResult = FAILED",
                          "paymentComment = Service Failed invalid account: nobody",
                          "paymentActionResponse = ROLLBACKED", "depositActionResponse = ROLLBACKED"},
                         3}});
        Row async{"TransferClient_" + server + "_AsyncThenGetResult",
                  with({"Async", "ivalo1234", "tereko2345", "100"}),
                  {committed}};
        async.then = {bin("TransferClient"), "-s", messaging, "GetResult"};
        rows.push_back(std::move(async));
    }
    return rows;
}

std::vector<Row> rows() {
    std::vector<Row> all = peer_rows();
    for (Row& r : client_rows()) all.push_back(std::move(r));
    return all;
}

// ---- what the rows share ------------------------------------------------

// A server of the test's own on a loopback port it picks and prints as
// "PORT N": started once, stopped when the test program ends.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    // Its base URL; "" (with a failure) when it does not start.
    const std::string& url() {
        if (!url_.empty() || started_) return url_;
        started_ = true;
        const std::string dir = kalvor_test::temp_dir("peer-server");
        if (!process_.start(argv_, {}, dir + "/out", dir + "/err")) return url_;
        for (int i = 0; i < 200 && url_.empty(); ++i) {
            std::smatch m;
            const std::string out = kalvor_test::read_file(dir + "/out");
            if (std::regex_search(out, m, std::regex("PORT ([0-9]+)\n")))
                url_ = "http://127.0.0.1:" + m[1].str();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(url_.empty()) << kalvor_test::read_file(dir + "/err");
        return url_;
    }

private:
    std::vector<std::string> argv_;
    kalvor_test::BackgroundProcess process_;  // stopped by its pid when the program ends
    std::string url_;
    bool started_ = false;
};

LoopbackServer& spyne_server() {
    static LoopbackServer server({kPython, script("spyne_peer.py")});
    return server;
}

LoopbackServer& axis_peer() {
    static LoopbackServer server({kPython, script("multiref_peer.py"), kalvor_test::stack_url()});
    return server;
}

// Node.js with the soap package; a machine without node itself has neither.
bool node_soap_installed() {
    static const bool installed = [] {
        try {
            return run({"node", "-e", "require('soap')"}).status == 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return installed;
}

// The soap:address of the WSDL served at url.
std::string served_address(const std::string& url) {
    auto r = run({"curl", "-s", url + "?wsdl"});
    std::smatch m;
    return std::regex_search(r.out, m, std::regex(R"(<soap:address location="([^"]*)\"/>)")) ? m[1].str()
                                                                                             : "";
}

// A message id the messaging server has the answer of: an asynchronous
// call, and its result asked for until it is ready.
std::string async_call_id() {
    const std::string messaging = kalvor_test::messaging_url();
    auto r = run({kalvor_test::bin("DeferixClient"), "-s", messaging, "AddAsync", "4", "5"});
    std::smatch m;
    if (!std::regex_search(r.err, m, std::regex("MessageID: ([0-9a-f]{32})"))) return "";
    kalvor_test::ProcessOptions saved;
    saved.input = r.out;
    for (int i = 0; i < 100; ++i) {
        auto result = run({kalvor_test::bin("DeferixClient"), "-s", messaging, "GetResult"}, saved);
        if (result.err.find("result not ready yet") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return m[1].str();
}

// argv with its placeholders filled in.
std::vector<std::string> filled(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    std::string address;
    for (const std::string& a : argv) {
        if (a.rfind("@FROM:", 0) == 0) {
            address = served_address(a.substr(6));
            continue;
        }
        std::string v = a;
        if (v == kAsyncId) v = async_call_id();
        if (v.rfind("@SPYNE", 0) == 0) v = spyne_server().url() + v.substr(6);
        if (v.rfind("@AXIS", 0) == 0) v = axis_peer().url() + v.substr(5);
        out.push_back(v);
    }
    for (std::string& v : out)
        if (v == "@ADDRESS") v = address;
    return out;
}

class PeerMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(PeerMatrix, ReadsWhatTheServiceAnswers) {
    const Row& row = GetParam();
    if (row.node_soap && !node_soap_installed())
        GTEST_SKIP() << "node-soap is not installed (require('soap'))";
    if (row.gsoap && !KALVOR_TEST_GSOAP_PEERS)
        FAIL() << "the gSOAP peers were not built: install gsoap and libgsoap-dev (tools/install-deps)";
    const kalvor_test::ProcessOptions options{"", {}, "", 120};
    auto r = run(filled(row.argv), options);
    if (!row.then.empty()) {
        ASSERT_EQ(r.status, 0) << r.err;
        kalvor_test::ProcessOptions with_answer = options;
        with_answer.input = r.out;
        for (int i = 0; i < 100; ++i) {
            r = run(row.then, with_answer);
            if (r.err.find("result not ready yet") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(r.status, row.expected.status) << r.out << r.err;
    kalvor_test::expect_in_order(r.out + r.err, row.expected.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, PeerMatrix, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
