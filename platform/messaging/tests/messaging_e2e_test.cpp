// The messaging server through the local stack's web server: relaying,
// asynchronous calls, forwarding and transactions.
#include "loopback_connect.h"
#include "msg_client.h"
#include "process.h"
#include "stack_env.h"
#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace msgtest;

namespace {

// Every URL here is built from the running local stack, so the tests need that stack up before
// they start.
const std::string kServer = kalvor_test::messaging_url();
// A second server under a URL of its own. Forwarding tests need it because a path that names the
// answering server itself is refused.
const std::string kSecondHop = kalvor_test::cgi_url("soapInterface2.cgi");
const std::string kBank = kalvor_test::test_cgi_url("msgtest_bank.cgi");
// Nothing is expected to listen on loopback port 1, so a call there fails by refusal at once
// instead of waiting for a timeout.
const std::string kDeadBank = "http://127.0.0.1:1/bank";

// Adds two numbers through the service that ns routes to. The sum identifies the call, so the
// tests pick operands whose result no other call of the same test gives.
Envelope add(const std::string& ns, double a, double b, const Header& h = {}) {
    return request(ns, "Add", {{"A", a}, {"B", b}}, h);
}

// One request goes through both kinds of route and several forms of the messaging header, and the
// answer must be the same each time. A hopcount of -1 leaves the number to the server's default.
TEST(MessagingRelay, SyncCallIsAnsweredByTheRoutedService) {
    const struct {
        const char* name;
        std::string ns;
        Header header;
    } cases[] = {
        {"stdio, empty header block", kTestNs, Header{}},
        {"stdio, no header", kTestNs, Header{false, false, 80, -1, {}}},
        {"http route", kTestNs + "http/", Header{}},
        {"async false", kTestNs, Header{true, false, 80, -1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope req = add(c.ns, 2, 3.5, c.header);
        Answer a = send(kServer, req.get());
        // A fatal assertion inside the loop leaves the whole test, so later rows do not run once
        // the transport itself has failed.
        ASSERT_EQ(a.code, KALVOR_OK);
        EXPECT_EQ(a.status, 200);
        double sum = 0;
        EXPECT_TRUE(result_value(a.env.get(), "AddResponse", "Result", sum)) << fault_string(a.env.get());
        // 2 and 3.5 add up to exactly 5.5 in binary floating point, so plain equality is enough.
        // The sum starts at 0, so a result that was never read fails here as well.
        EXPECT_EQ(sum, 5.5);
    }
}

// The fault comes from the service and not from the server, so its text must arrive whole and
// unaltered over either route. SOAP 1.1 over HTTP asks for status 500 with a fault.
TEST(MessagingRelay, ServiceFaultIsRelayedWithStatus500) {
    for (const std::string& ns : {kTestNs, kTestNs + "http/"}) {
        SCOPED_TRACE(ns);
        Envelope req = request(ns, "Fail", {});
        Answer a = send(kServer, req.get());
        ASSERT_EQ(a.code, KALVOR_OK);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(fault_string(a.env.get()), "failing as asked");
    }
}

TEST(MessagingRelay, ServiceReceivesTheRequestWithItsHeaderBlock) {
    // Hopcount 3 goes in without a forward path. No hop is made, so nothing is taken off and the
    // service must still see 3.
    Envelope req = request(kTestNs, "Inspect", {}, Header{true, false, 80, 3, {}});
    Answer a = send(kServer, req.get());
    KalvorBlock* b = nullptr;
    KalvorEnvelopeGetBodyBlockMB(a.env.get(), "InspectResponse", &b);
    // The lookup's return code is not used; b stays null when the answer holds no such block, and
    // the test stops here before reading from it.
    ASSERT_TRUE(b) << fault_string(a.env.get());
    EXPECT_EQ(child_string(b, "header"), "yes");
    EXPECT_EQ(child_string(b, "hopcount"), "3");
}

// A request for the result of the call with that message id.
Envelope result_request(const std::string& id) {
    // The helper is told to add no messaging header, because the lines below build one that holds
    // just the message id. The body block has the name the server gives its own acceptance, so
    // this request looks like an acceptance sent back.
    Envelope e = request(KALVOR_HEADER_NS, "AsyncAccepted", {}, Header{false, false, 80, -1, {}});
    KalvorBlock* h = nullptr;
    KalvorEnvelopeAddHeaderBlockMB(e.get(), "kalvor-header-block", &h);
    KalvorBlockSetNamespaceMB(h, KALVOR_HEADER_NS, "kalvor-header");
    kalvor::set_child_text(h, "message_id", id);
    return e;
}

// The id of an asynchronous call this server accepted (made once).
const std::string& real_message_id() {
    // A function-local static makes the call on first use and keeps the id for later ones. The ttl
    // of 600 leaves it valid long after the table has run.
    static const std::string id = [] {
        Envelope req = add(kTestNs, 1, 2, Header{true, true, 600, -1, {}});
        // The temporary Answer lives until the end of the full expression, so its envelope is
        // still there while the id is read from it.
        return header_message_id(send(kServer, req.get()).env.get());
    }();
    return id;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// One undeliverable call and the fault it must get. build is a plain function pointer, so the
// lambdas in the table cannot capture; what they need comes from constants and functions. code and
// actor must match exactly, text is just a part of the faultstring.
struct FaultCase {
    const char* name;
    Envelope (*build)();
    const char* code;
    std::string text;
    std::string actor;
};

TEST(MessagingRelay, UndeliverableCallsGetAClearFault) {
    // The fault code tells who has to act: Client for a namespace or message id the server does
    // not know, Server when the service fails or cannot be reached. The last two rows alter a real
    // id slightly, so a lookup by prefix or without regard to case would show up. Building the
    // table already makes the asynchronous call behind that id.
    const FaultCase cases[] = {
        {"unknown namespace", [] { return add("http://nowhere.example/none/", 1, 2); }, "SOAP-ENV:Client",
         "no service is configured for the namespace http://nowhere.example/none/", kServer},
        {"service writes garbage", [] { return add(kTestNs + "garbage/", 1, 2); }, "SOAP-ENV:Server",
         "did not answer with a SOAP envelope", kServer},
        {"HTTP service writes garbage", [] { return add(kTestNs + "http-garbage/", 1, 2); },
         "SOAP-ENV:Server",
         "http-garbage/ could not be reached: malformed XML (the response is not a SOAP envelope: ", kServer},
        {"service unreachable", [] { return add(kTestNs + "unreachable/", 1, 2); }, "SOAP-ENV:Server",
         "could not be reached", kServer},
        {"unknown message id", [] { return result_request("00000000000000000000000000000000"); },
         "SOAP-ENV:Client", "unknown message id: 00000000000000000000000000000000", kServer},
        {"a real message id shortened by one digit",
         [] { return result_request(real_message_id().substr(0, 31)); }, "SOAP-ENV:Client",
         "unknown message id: " + real_message_id().substr(0, 31), kServer},
        {"a real message id upper-cased", [] { return result_request(upper(real_message_id())); },
         "SOAP-ENV:Client", "unknown message id: " + upper(real_message_id()), kServer},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope req = c.build();
        Answer a = send(kServer, req.get());
        ASSERT_EQ(a.code, KALVOR_OK);
        EXPECT_EQ(a.status, 500);
        KalvorBlock* fault = nullptr;
        KalvorEnvelopeGetBodyBlockMB(a.env.get(), "Fault", &fault);
        EXPECT_EQ(child_string(fault, "faultcode"), c.code);
        // The text is searched for and not compared whole, because some faults go on with details
        // such as the parser's message.
        EXPECT_NE(fault_string(a.env.get()).find(c.text), std::string::npos) << fault_string(a.env.get());
        EXPECT_EQ(fault_actor(a.env.get()), c.actor);
    }
}

// These requests go out as raw HTTP, since a client that builds envelopes cannot produce broken
// XML, an empty body or a GET. Even the 405 must carry a SOAP fault code in its body.
TEST(MessagingRelay, RequestsTheToolkitWouldNeverSendGetAClientFault) {
    const struct {
        const char* name;
        std::string method, body;
        int status;
        const char* text;
    } cases[] = {
        {"malformed XML", "POST", "<SOAP-ENV:Envelope><oops", 500, "is not a SOAP 1.1 envelope"},
        {"no body block", "POST",
         "<S:Envelope xmlns:S=\"" KALVOR_SOAP_ENVELOPE_NS "\"><S:Body/></S:Envelope>", 500,
         "the request has no body block"},
        {"GET", "GET", "", 405, "accepts only HTTP POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawReply r = raw_request(c.method, "/cgi-bin/soapInterface.cgi", c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find("SOAP-ENV:Client"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
    }
}

// An envelope for an echo service of namespace ns: its body block holds
// content, its header the messaging header; prolog goes before the
// document element.
std::string echo_request(const std::string& ns, const std::string& prolog, const std::string& content) {
    // The mixed quotes, the comment, the line breaks and the spaces before closing brackets are
    // deliberate. Parsing and writing the envelope again would change some of them, so a byte
    // comparison shows whether it was passed on as it came. The content goes in raw, in whatever
    // encoding the prolog or the Content-Type names.
    return prolog +
           "<S:Envelope xmlns:S='" KALVOR_SOAP_ENVELOPE_NS
           "'>\n  <!-- as written -->\n"
           "  <S:Header><h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS
           "\" ><h:ttl>9</h:ttl>"
           "</h:kalvor-header-block></S:Header>\n  <S:Body ><e:Echo xmlns:e=\"" +
           ns + "\"  >" + content + "</e:Echo></S:Body></S:Envelope>\n";
}

// Each route, stdio or HTTP, to a service that answers with what it read.
TEST(MessagingRelay, EachRouteGetsTheBytesAsSentAndTheClientTheBytesAsAnswered) {
    for (const std::string& ns : {kTestNs + "echo/", kTestNs + "http-echo/"}) {
        // C3 A9 is the UTF-8 form of the letter that ISO-8859-1 writes as the single byte E9. The
        // entity and the CDATA section are two ways of escaping that a rewrite could merge into
        // one.
        const std::string utf8 =
            echo_request(ns, "<?xml version='1.0'?>\n", "caf\xC3\xA9 &amp; <![CDATA[<x>]]>");
        // The Echo block comes first so that the namespace still picks the route, and the Fault is
        // the second body block. The row expects status 500, so the server has to notice a fault
        // that is not the first block.
        const std::string fault =
            "<S:Envelope xmlns:S='" KALVOR_SOAP_ENVELOPE_NS "'><S:Body><f:Echo xmlns:f='" + ns +
            "'/><Fault><faultcode>S:Server</faultcode></Fault></S:Body></S:Envelope>";
        const std::string latin1_declared =
            echo_request(ns, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "caf\xE9");
        const struct {
            const char* name;
            std::string content_type, body;
            int status;
            std::string expected;  // the whole answer when exact, else a part of it
            bool exact;
        } cases[] = {
            {"UTF-8, no charset", "text/xml", utf8, 200, utf8, true},
            {"UTF-8, charset=utf-8", "text/xml; charset=UTF-8", utf8, 200, utf8, true},
            {"a Fault, relayed as written", "text/xml", fault, 500, fault, true},
            // The service reads no Content-Type: these reach it written again in UTF-8.
            {"ISO-8859-1 by its declaration", "text/xml", latin1_declared, 200, "caf\xC3\xA9", false},
            {"ISO-8859-1 by the Content-Type", "text/xml; charset=iso-8859-1",
             echo_request(ns, "", "caf\xE9"), 200, "caf\xC3\xA9", false},
            {"an answer in ISO-8859-1 goes out in UTF-8", "text/xml",
             echo_request(ns, "", "<answer-in-latin1/>"), 200, "caf\xC3\xA9", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(ns + ": " + c.name);
            RawReply r = raw_request("POST", "/cgi-bin/soapInterface.cgi", c.body, c.content_type);
            EXPECT_EQ(r.status, c.status) << r.body;
            // UTF-8 bodies must come back byte for byte. A converted body is written anew, so
            // there just the converted letter is looked for.
            if (c.exact) {
                EXPECT_EQ(r.body, c.expected);
            } else {
                EXPECT_NE(r.body.find(c.expected), std::string::npos) << r.body;
                // Once the bytes are UTF-8, a declaration still naming ISO-8859-1 would make the
                // client decode C3 A9 as two letters.
                EXPECT_EQ(r.body.find("ISO-8859-1"), std::string::npos) << r.body;
            }
        }
    }
}

// ------------------------------------------------------------ asynchronous

Header async_header(int ttl = 80) { return Header{true, true, ttl, -1, {}}; }

// Checks for exactly 32 lower-case hex digits. An empty string fails on its length, so this also
// catches an answer without an id.
bool is_hex_id(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Follows one asynchronous call to its end: acceptance, the wait for the result, and a second
// fetch of the same result.
TEST(MessagingAsync, AnswersAtOnceWithAMessageIdThenGivesTheResult) {
    Envelope req = add(kTestNs, 20, 22, async_header());
    Answer accepted = send(kServer, req.get());
    ASSERT_EQ(accepted.code, KALVOR_OK);
    EXPECT_EQ(accepted.status, 200);
    const std::string id = header_message_id(accepted.env.get());
    EXPECT_TRUE(is_hex_id(id)) << id;
    KalvorBlock* body = kalvor::first_body_block(accepted.env.get());
    EXPECT_EQ(kalvor::local_name(body), "AsyncAccepted");
    // The id stands in the header and again in the body of the acceptance, and both must agree.
    EXPECT_EQ(child_string(body, "message_id"), id);

    // The acceptance doubles as the request for the result: it is sent back as it came, with the
    // message id in its header. The other asynchronous tests rely on this too.
    Answer result = wait_for_result(kServer, accepted.env.get());
    double sum = 0;
    ASSERT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
        << fault_string(result.env.get());
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(result.status, 200);
    // The result stays until it expires.
    Answer again = send(kServer, accepted.env.get());
    EXPECT_TRUE(result_value(again.env.get(), "AddResponse", "Result", sum));
}

// Accepting the call succeeds even though the call will fail. The fault and its status 500 appear
// when the result is fetched.
TEST(MessagingAsync, AFaultResultComesBackWithStatus500) {
    Envelope req = request(kTestNs, "Fail", {}, async_header());
    Answer accepted = send(kServer, req.get());
    Answer result = wait_for_result(kServer, accepted.env.get());
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(fault_string(result.env.get()), "failing as asked");
}

// The service sleeps for 3 seconds, which leaves room for two checks: the acceptance must come in
// under 2 seconds, and a request for the result right after it must find the call still running.
TEST(MessagingAsync, ResultNotReadyWhileTheCallRuns) {
    auto start = std::chrono::steady_clock::now();
    Envelope req = request(kTestNs, "Sleep", {{"seconds", 3}}, async_header());
    Answer accepted = send(kServer, req.get());
    // Answered at once, not after the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    Answer early = send(kServer, accepted.env.get());
    EXPECT_EQ(early.status, 500);
    // Not ready is reported as a fault that names the id, so a caller can tell it from an unknown
    // or an expired one.
    EXPECT_EQ(fault_string(early.env.get()),
              "result not ready yet: " + header_message_id(accepted.env.get()));
    Answer late = wait_for_result(kServer, accepted.env.get());
    EXPECT_TRUE(kalvor::first_body_block(late.env.get()));
    EXPECT_EQ(kalvor::local_name(kalvor::first_body_block(late.env.get())), "SleepResponse");
}

// With a ttl of 1 second, the wait of 2.2 seconds goes more than a full second past the end, so
// the test also holds if expiry is counted in whole seconds. The server must still know the id in
// order to call it expired and not unknown.
TEST(MessagingAsync, ResultExpiresAfterItsTtl) {
    Envelope req = add(kTestNs, 1, 1, async_header(1));
    Answer accepted = send(kServer, req.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    Answer late = send(kServer, accepted.env.get());
    EXPECT_EQ(late.status, 500);
    EXPECT_NE(fault_string(late.env.get()).find("message expired: " + header_message_id(accepted.env.get())),
              std::string::npos)
        << fault_string(late.env.get());
}

TEST(MessagingAsync, TwentyConcurrentCallsEachGetTheirOwnIdAndResult) {
    constexpr int kCalls = 20;
    Envelope warm = add(kTestNs, 0, 0);  // the transport's first use, before the threads
    send(kServer, warm.get());
    // The vector has its full size before the threads start. Each thread writes just its own
    // element and nothing is reallocated, so no lock is needed; the main thread reads after the
    // joins.
    std::vector<Envelope> accepted(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([i, &accepted] {
            // The thread's number is one operand, so call 17 must give 1017. A result handed to
            // the wrong caller shows as a wrong sum.
            Envelope req = add(kTestNs, i, 1000, async_header());
            accepted[i] = std::move(send(kServer, req.get()).env);
        });
    for (auto& t : threads) t.join();
    // A set drops duplicates, so 20 entries at the end mean 20 different ids.
    std::set<std::string> ids;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(accepted[i]) << i;
        ids.insert(header_message_id(accepted[i].get()));
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        Answer r = wait_for_result(kServer, accepted[i].get());
        // Declared inside the loop, so a result that cannot be read leaves 0 and not the sum of
        // the call before.
        double sum = 0;
        EXPECT_TRUE(result_value(r.env.get(), "AddResponse", "Result", sum))
            << i << fault_string(r.env.get());
        EXPECT_EQ(sum, 1000 + i);
    }
}

// -------------------------------------------------------------- forwarding

TEST(MessagingForward, FollowsThePathAndCountsHops) {
    // The server that answers takes one off hopcount for each hop it makes, and refuses when a hop
    // is due and none is left. With hopcount 1 and two hops, the first server passes on 0 and the
    // second one refuses, so the actor is kSecondHop. With no number given, one hop leaves 7, so
    // the default is 8.
    const struct {
        const char* name;
        int hopcount;
        std::vector<std::string> paths;
        // The actor is the URL of the server that raised the fault, which shows how far along the
        // path the request got.
        std::string fault, actor;  // expected fault, or "" for an answer
        int hopcount_seen;         // by the service
    } cases[] = {
        {"one hop, the default hopcount", -1, {kSecondHop}, "", "", 7},
        {"two hops, hopcount 2", 2, {kSecondHop, kServer}, "", "", 0},
        {"hopcount runs out on the second hop",
         1,
         {kSecondHop, kServer},
         "hop count exceeded",
         kSecondHop,
         0},
        {"hopcount 0 with a hop to make", 0, {kSecondHop}, "hop count exceeded", kServer, 0},
        {"hopcount 0 and no hop to make", 0, {}, "", "", 0},
        {"target not allowed",
         -1,
         {"http://attacker.example/relay"},
         "the forward target is not allowed: \"http://attacker.example/relay\"",
         kServer,
         0},
        {"second target not allowed",
         -1,
         {kSecondHop, "http://127.0.0.1:9/"},
         "the forward target is not allowed",
         kSecondHop,
         0},
        {"next hop unreachable", -1, {"http://127.0.0.1:1/relay"}, "did not answer", kServer, 0},
        // A server never waits on a process of its own.
        {"the path names the server", -1, {kServer}, "the forward path names this server itself", kServer, 0},
        {"the path names its second hop twice",
         -1,
         {kSecondHop, kSecondHop},
         "the forward path names this server itself: \"" + kSecondHop + "\"",
         kSecondHop,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope req = request(kTestNs, "Inspect", {}, Header{true, false, 80, c.hopcount, c.paths});
        Answer a = send(kServer, req.get());
        ASSERT_EQ(a.code, KALVOR_OK);
        if (!c.fault.empty()) {
            EXPECT_EQ(a.status, 500);
            EXPECT_NE(fault_string(a.env.get()).find(c.fault), std::string::npos)
                << fault_string(a.env.get());
            EXPECT_EQ(fault_actor(a.env.get()), c.actor);
            // A row that expects a fault has no InspectResponse to look at.
            continue;
        }
        KalvorBlock* b = nullptr;
        KalvorEnvelopeGetBodyBlockMB(a.env.get(), "InspectResponse", &b);
        ASSERT_TRUE(b) << fault_string(a.env.get());
        EXPECT_EQ(child_string(b, "paths"), "0");  // every path element used up
        EXPECT_EQ(child_string(b, "hopcount"), std::to_string(c.hopcount_seen));
    }
}

// The markup of each body block (resp. child element); an element's markup
// stands on its own, so the same element reads the same wherever it sits.
std::vector<std::string> body_markup(KalvorEnvelope* env) {
    std::vector<std::string> out;
    // Starting from null asks for the first block, and each call moves b on to the next. The loop
    // ends on an error or when b comes back null, so the step part of the loop stays empty.
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(env, &b) == KALVOR_OK && b;)
        kalvor::serialize(b, out.emplace_back());
    return out;
}
std::vector<std::string> children_markup(KalvorXMLElm* parent) {
    std::vector<std::string> out;
    for (KalvorXMLElm* c = nullptr; KalvorXMLElmGetNextChild(parent, &c) == KALVOR_OK && c;)
        kalvor::serialize(c, out.emplace_back());
    return out;
}

TEST(MessagingForward, EachHopWaitsOnlyTheTimeItsCallerHasLeft) {
    // The client waits 3 s; the first server waits 2.75 s for the second
    // hop and tells it 2.5 s are left, and the second waits 2.25 s for a
    // service that takes 10.
    Header h;
    h.paths = {kSecondHop};
    // Given in milliseconds, and lower than the service's 10 seconds, so the wait is bound to run
    // out.
    h.time_left = 3000;
    Envelope req = request(kTestNs, "Sleep", {{"seconds", 10}}, h);
    const auto start = std::chrono::steady_clock::now();
    Answer a = send(kServer, req.get());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(a.code, KALVOR_OK);
    EXPECT_EQ(a.status, 500);
    // The match stops after "2." and leaves the decimals open, as they depend on the time the hops
    // had left.
    EXPECT_NE(
        fault_string(a.env.get()).find("the service for namespace " + kTestNs + " did not answer within 2."),
        std::string::npos)
        << fault_string(a.env.get());
    // The second hop has to be the one that gives up. Each server waits less than its caller does,
    // so the inner fault still has time to travel back; with equal waits the outer side could give
    // up first and the cause would be lost.
    EXPECT_EQ(fault_actor(a.env.get()), kSecondHop);
    // Its 3 s and the hops' start on a loaded machine; far below the 10 s
    // the service takes.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000) << "ms";
}

// Sends a POST of text to path on the stack's web server and goes away
// without waiting for the answer, as a client that gives up does.
void send_and_leave(const std::string& path, const std::string& text) {
    // The helper returns void because the fatal assertions below expand to a plain return. A
    // failure ends this function but not the test that called it.
    const int fd = kalvor_test::connect_to_loopback(kalvor_test::stack_port());
    ASSERT_GE(fd, 0);
    const std::string request = "POST " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n" +
                                "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    for (size_t sent = 0; sent < request.size();) {
        // send may take just part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    close(fd);
}

// Paths of 5 to 8 hops through the FastCGI servers, all sent at once and
// given up: a hop that waited for the next in its pool's place would keep
// every process of the pool (4 by default) busy, and the next hop would wait
// in the queue for one until its 30 s ran out, and every call behind it too.
TEST(MessagingForward, AbandonedForwardPathsLeaveTheFastCgiPoolFree) {
    const std::string pool = kalvor_test::stack_url() + "/fcgi/soapInterface.cgi";
    const std::string other = kalvor_test::stack_url() + "/fcgi/soapInterface2.cgi";
    const std::string deferix = KALVOR_SERVICES_NS("/samples/Deferix/");
    // Cuts the stack's base URL off kServer to leave the path for the raw request line, which
    // works because kServer begins with that base.
    const std::string path = kServer.substr(kalvor_test::stack_url().size());
    // Four lengths with two requests each make eight abandoned paths, twice the default pool size.
    // Eight hops is also the most that the default hopcount allows.
    for (int hops = 5; hops <= 8; ++hops) {
        // One path stays with a single server throughout, the other alternates between two. Five
        // hops in turn are other, pool, other, pool, other.
        Header same, in_turn;
        for (int i = 0; i < hops; ++i) {
            same.paths.push_back(pool);
            in_turn.paths.push_back(i % 2 == 0 ? other : pool);
        }
        send_and_leave(path, text_of(add(deferix, 1, hops, same)));
        send_and_leave(path, text_of(add(deferix, 2, hops, in_turn)));
    }
    // Time for the paths to make every hop they can.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    // The probe goes straight to the pool without a forward path, so the time it takes shows
    // whether a process was free.
    Answer probe = send(pool, add(deferix, 1, 2).get());
    const auto took = std::chrono::steady_clock::now() - start;
    double sum = 0;
    EXPECT_TRUE(result_value(probe.env.get(), "AddResponse", "Result", sum)) << fault_string(probe.env.get());
    EXPECT_EQ(sum, 3);
    // Its usual few milliseconds, give or take a loaded machine; far below
    // the service's time of 30 s that a call waiting for a free process
    // would take.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10000) << "ms";
}

// The same body is delivered directly, over one hop and over two. The service echoes the body
// blocks it received, so the answer shows what the hops did to them.
TEST(MessagingForward, BodyBlocksReachTheServiceUnchanged) {
    // Namespaces and the schema prefixes of typed values declared on the
    // Envelope only; an attribute in a namespace; escaped text.
    const std::string body =
        "<m:Echo xmlns:m=\"" + kTestNs +
        "\" x:flag=\"on\" plain=\"a &amp; &quot;b&quot;\">"
        "<x:item xsi:type=\"xsd:int\">7</x:item><note>&lt;kept&gt; &amp; more</note><empty/></m:Echo>"
        "<x:Extra id=\"2\">second</x:Extra>";
    const struct {
        const char* name;
        std::vector<std::string> paths;
    } cases[] = {{"delivered", {}}, {"one hop", {kSecondHop}}, {"two hops", {kSecondHop, kServer}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string forwarder;
        // An empty list leaves the forwarder element empty, and the request is then delivered by
        // the first server.
        for (const std::string& p : c.paths) forwarder += "<h:forward_path>" + p + "</h:forward_path>";
        // The prefixes x, xsi and xsd are used in the body but declared on the Envelope. A hop
        // that moves body blocks into a new envelope has to take these declarations along, or the
        // blocks lose their meaning.
        const std::string text = "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"" KALVOR_SOAP_ENVELOPE_NS
                                 "\" xmlns:x=\"urn:kalvor-test:x\" "
                                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                 "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                                 "<S:Header><h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS
                                 "\"><h:forwarder>" +
                                 forwarder + "</h:forwarder></h:kalvor-header-block></S:Header><S:Body>" +
                                 body + "</S:Body></S:Envelope>";
        // The text as sent is parsed here too, so that both sides of the comparison go through the
        // same serializer.
        Envelope sent;
        ASSERT_EQ(kalvor::parse(text, sent), KALVOR_OK);

        RawReply r = raw_request("POST", "/cgi-bin/soapInterface.cgi", text);
        Envelope answer;
        ASSERT_EQ(kalvor::parse(r.body, answer), KALVOR_OK) << r.body;
        KalvorBlock* echoed = nullptr;
        KalvorEnvelopeGetBodyBlockMB(answer.get(), "EchoResponse", &echoed);
        ASSERT_TRUE(echoed) << r.body;
        // The children of EchoResponse are the body blocks the service got, here Echo and Extra.
        // Comparing the lists checks their number, order and markup at once.
        EXPECT_EQ(children_markup(echoed), body_markup(sent.get()));
        int item = 0;
        KalvorXMLElm* echo = nullptr;
        KalvorXMLElmGetChildMB(echoed, "Echo", &echo);
        // Reads the item through its schema type as well, so the value has to be usable as an int
        // and not just look alike as text.
        EXPECT_EQ(KalvorXMLElmGetChildValueMB(echo, "item", "int", &item), KALVOR_OK);
        EXPECT_EQ(item, 7);
    }
}

// The first server keeps the call and its id, and the result is fetched from that same server. Had
// the hop been asynchronous too, the stored result would be the second server's acceptance and not
// the sum 15.
TEST(MessagingForward, AsynchronousCallIsAnsweredHereAndForwardedSynchronously) {
    Header h = async_header();
    h.paths = {kSecondHop};
    Envelope req = add(kTestNs, 7, 8, h);
    Answer accepted = send(kServer, req.get());
    ASSERT_TRUE(is_hex_id(header_message_id(accepted.env.get()))) << fault_string(accepted.env.get());
    Answer result = wait_for_result(kServer, accepted.env.get());
    double sum = 0;
    EXPECT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
        << fault_string(result.env.get());
    EXPECT_EQ(sum, 15);
}

// ------------------------------------------------------------ transactions

std::string unique(const std::string& account) {
    // The account name stays in front because the test bank's behaviour follows from it: the rows
    // use bad for a failed payment and fault for a fault. The process id tells runs apart, and the
    // random number tells calls within a run apart, as in ivalo4711x99. The store outlives a test,
    // so a reused name could match an older transaction.
    return account + std::to_string(getpid()) + "x" + std::to_string(rand());
}

// The decision the store holds for the transaction whose payment got the
// bank transaction id.
std::string stored_decision(const std::string& bank_transaction_id) {
    sqlite3* db = nullptr;
    std::string decision;
    const std::string path = kalvor_test::stack_state_dir() + "/messaging/messaging.db";
    // Opened for reading only, so the test can neither change the server's store nor create an
    // empty one. Any failure leaves the returned string empty.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server may hold a lock on the store at this moment; the query then waits up to 5
        // seconds instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        // Joins decision and outcome with a space, giving for example "COMMIT COMMITTED" or
        // "ROLLBACK ROLLED BACK".
        sqlite3_prepare_v2(
            db,
            "SELECT t.decision || ' ' || t.outcome FROM transactions t JOIN transaction_parts p "
            "ON p.transaction_id = t.id WHERE p.bank_transaction_id = ?",
            -1, &s, nullptr);
        sqlite3_bind_text(s, 1, bank_transaction_id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW)
            decision = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text belongs to the statement and ends with it, so it has been copied into decision
        // before this call.
        sqlite3_finalize(s);
    }
    // Also needed when opening failed, because SQLite normally hands out a handle even then.
    sqlite3_close(db);
    return decision;
}

TEST(MessagingTransaction, CommitsWhenEveryBankSucceedsAndRollsBackOtherwise) {
    // The strings are compared exactly, spelling included: COMMITTED and ROLLED BACK are the
    // transaction's result, COMMITED and ROLLBACKED the banks' answers to the action. An empty
    // payment means that the bank answered with a fault.
    const struct {
        const char* name;
        std::string payer, bank_b;
        const char* result;
        const char *payment, *payment_action;  // payment side: TransactionResult, action answer
        const char *deposit, *deposit_action;  // "" = no action sent
    } cases[] = {
        {"both succeed", unique("ivalo"), kBank, "COMMITTED", "SUCCESS", "COMMITED", "SUCCESS", "COMMITED"},
        {"payment FAILED", unique("bad"), kBank, "ROLLED BACK", "FAILED", "ROLLBACKED", "SUCCESS",
         "ROLLBACKED"},
        {"bank B unreachable", unique("ivalo"), kDeadBank, "ROLLED BACK", "SUCCESS", "ROLLBACKED", "", ""},
        {"payment fault", unique("fault"), kBank, "ROLLED BACK", "", "", "SUCCESS", "ROLLBACKED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope req = transfer_request({c.payer, "tereko2345", "10", kBank, c.bank_b});
        Answer a = send(kServer, req.get());
        ASSERT_EQ(a.code, KALVOR_OK);
        // A rollback is a regular outcome of the transaction and not a fault, so the status is 200
        // in every row.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(transaction_result(a.env.get()), c.result) << fault_string(a.env.get());
        // Side 1 is the payment at the payer's bank, side 2 the deposit at bank B.
        Side pay = transaction_side(a.env.get(), "1"), dep = transaction_side(a.env.get(), "2");
        EXPECT_EQ(pay.result, c.payment);
        // The deposit is made even when the payment fails: those rows expect SUCCESS here and a
        // rollback after it. The decision therefore comes after both banks have been asked.
        EXPECT_EQ(dep.result, c.deposit);
        EXPECT_EQ(pay.action, c.payment_action);
        EXPECT_EQ(dep.action, c.deposit_action);
        // Tells an action that was never sent from one whose answer is empty, which the comparison
        // above cannot do.
        EXPECT_EQ(dep.has_action, *c.deposit_action != '\0');
        if (*c.payment) {
            EXPECT_EQ(pay.answer_name, "PaymentResponse");
            EXPECT_EQ(pay.transaction_id, "pt" + c.payer);
            EXPECT_EQ(pay.action_transaction_id, pay.transaction_id);  // the action named the bank's id
            EXPECT_EQ(pay.comment, c.payer + " request 1");            // and the request id reached the bank
            // The decision is what the server told the banks to do, the outcome is how the
            // transaction ended. Here they are one of two pairs, so the first follows from the
            // second.
            const std::string decision = std::string(c.result) == "COMMITTED" ? "COMMIT" : "ROLLBACK";
            EXPECT_EQ(stored_decision(pay.transaction_id), decision + " " + c.result);
        } else {
            EXPECT_EQ(pay.answer_name, "Fault");
            EXPECT_EQ(pay.fault, "bank fault for " + c.payer);
            // A payment that ended in a fault gave no transaction id, so there is nothing to
            // commit or roll back at that bank.
            EXPECT_FALSE(pay.has_action);
        }
        if (c.bank_b == kDeadBank) {
            EXPECT_EQ(dep.answer_name, "Fault");
            EXPECT_NE(dep.fault.find("the bank at " + kDeadBank + " did not answer"), std::string::npos)
                << dep.fault;
        }
    }
}

// Runs the same exchange against the sample bank instead of the test one, with that bank on both
// sides. It is skipped where the program does not exist.
TEST(MessagingTransaction, RunsOverTheRealBankService) {
    if (!std::filesystem::exists(kalvor_test::cgi("BankService.cgi")))
        GTEST_SKIP() << "BankService not built";
    const std::string bank = kalvor_test::cgi_url("BankService.cgi");
    // The second row differs from the first just in the case of the payer's name. The bank must
    // treat it as an unknown account, and the deposit that succeeded must be rolled back.
    const struct {
        const char* payer;
        const char *result, *payment, *comment, *action;
    } cases[] = {
        {"ivalo1234", "COMMITTED", "SUCCESS", "ivalo1234 sent $10 to tereko2345", "COMMITED"},
        {"IVALO1234", "ROLLED BACK", "FAILED", "Service Failed invalid account: IVALO1234", "ROLLBACKED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payer);
        Envelope req = transfer_request({c.payer, "tereko2345", "10", bank, bank});
        Answer a = send(kServer, req.get());
        EXPECT_EQ(transaction_result(a.env.get()), c.result) << fault_string(a.env.get());
        Side pay = transaction_side(a.env.get(), "1"), dep = transaction_side(a.env.get(), "2");
        EXPECT_EQ(pay.result, c.payment);
        EXPECT_EQ(pay.comment, c.comment);
        // rfind with position 0 tests whether the id starts with the given text. What the bank
        // adds after the payer's name is left open.
        EXPECT_EQ(pay.transaction_id.rfind(std::string("pt") + c.payer, 0), 0u) << pay.transaction_id;
        EXPECT_EQ(dep.result, "SUCCESS");
        EXPECT_EQ(pay.action, c.action);
        EXPECT_EQ(dep.action, c.action);
    }
}

TEST(MessagingTransaction, LogsItsOutcomeWithEveryControlCharacterEscaped) {
    // The web server passes its standard error on to the programs it runs.
    const std::string log = kalvor_test::stack_state_dir() + "/lighttpd.out";
    // The line feed would let the rest of the name start a log line that looks like the server's
    // own. The name reaches the log inside the bank's transaction id.
    const std::string payer = unique("ivalo") + "\nsoapInterface: forged\r";
    Envelope req = transfer_request({payer, "tereko2345", "10", kBank, kBank});
    Answer a = send(kServer, req.get());
    ASSERT_EQ(transaction_result(a.env.get()), "COMMITTED") << fault_string(a.env.get());
    // Here the backslashes are real characters: the log must show \n and \r as two characters
    // each, inside the quotes. The part before the line feed is unique, so an entry from an
    // earlier run cannot match.
    const std::string escaped =
        "transactionID \"pt" + payer.substr(0, payer.find('\n')) + "\\nsoapInterface: forged\\r\"";
    std::string text;
    // Another process writes the log, so the entry may appear a little after the answer. The loop
    // rereads the file every 20 milliseconds for about a second at most.
    for (int i = 0; i < 50 && text.find(escaped) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = kalvor_test::read_file(log);
    }
    EXPECT_NE(text.find(escaped), std::string::npos) << text;
    // The escaped form alone would not be enough; the raw line break must not appear anywhere in
    // the log either.
    EXPECT_EQ(text.find("\nsoapInterface: forged"), std::string::npos);
}

// The first bank is allowed and the second is not. The whole transfer is refused with a fault and
// status 500, where an allowed but unreachable bank gives status 200 and a rollback.
TEST(MessagingTransaction, RefusesAnEndpointTheConfigurationDoesNotAllow) {
    Envelope req =
        transfer_request({unique("ivalo"), "tereko2345", "10", kBank, "http://attacker.example/bank"});
    Answer a = send(kServer, req.get());
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(fault_string(a.env.get()),
              "the transaction endpoint is not allowed: \"http://attacker.example/bank\"");
}

TEST(MessagingTransaction, AsynchronousTransferGivesItsResponseToGetResult) {
    Transfer t{unique("ivalo"), "tereko2345", "25", kBank, kBank};
    // The server answers with a message id and runs the transfer afterwards. The transaction's
    // response is then fetched like the result of any other asynchronous call.
    t.async = true;
    Envelope req = transfer_request(t);
    Answer accepted = send(kServer, req.get());
    ASSERT_TRUE(is_hex_id(header_message_id(accepted.env.get()))) << fault_string(accepted.env.get());
    Answer result = wait_for_result(kServer, accepted.env.get());
    EXPECT_EQ(transaction_result(result.env.get()), "COMMITTED") << fault_string(result.env.get());
    EXPECT_EQ(transaction_side(result.env.get(), "2").action, "COMMITED");
}

}  // namespace
