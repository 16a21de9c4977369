// The messaging server's parts that need no web server: its configuration,
// the stdio service runner, and its answers to unusable requests, run as
// the CGI program directly.
#include "child_process.h"
#include "config.h"
#include "process.h"
#include "store.h"

#include <kalvor/KalvorClient.h>
#include <kalvor_build_settings.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace messaging;

namespace {

TEST(MessagingConfig, ReadsEveryDirective) {
    const std::string text =
        "# comment\n"
        "\n"
        "store /var/x/store.db\n"
        "  route http://ns/a/ stdio /opt/bin/service a\n"
        "route http://ns/b/ http http://127.0.0.1:8080/cgi-bin/B.cgi\n"
        "route http://ns/a/ stdio /elsewhere\n"
        "allow-forward http://127.0.0.1:8080/cgi-bin/soapInterface.cgi\n"
        "allow-endpoint https://bank.example/pay\n";
    Config c;
    std::string error;
    ASSERT_TRUE(parse_config(text, c, error)) << error;
    EXPECT_EQ(c.store, "/var/x/store.db");
    ASSERT_EQ(c.routes.size(), 2u);  // the first route for a namespace wins
    EXPECT_EQ(c.routes[0].target, "/opt/bin/service a");
    EXPECT_EQ(c.routes[1].kind, Route::Kind::Http);
    EXPECT_TRUE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi"));
    EXPECT_FALSE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi?x"));
    EXPECT_TRUE(c.endpoint_allowed("https://bank.example/pay"));
    EXPECT_FALSE(c.endpoint_allowed("https://bank.example/pay/"));
}

TEST(MessagingConfig, RefusesUnusableLinesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"store relative/path.db\n", "line 1: store needs an absolute"},
        {"# x\nroute http://ns/ stdio bin/service\n", "line 2: a stdio route needs an absolute"},
        {"route http://ns/ http ftp://host/x\n", "line 1: an http route needs"},
        {"route http://ns/ smtp /x\n", "route kind must be stdio or http"},
        {"route http://ns/\n", "route needs a namespace URI, a kind and a target"},
        {"allow-forward\n", "allow-forward needs one http"},
        {"allow-endpoint http://a/ http://b/\n", "allow-endpoint needs one http"},
        {"forward-everything yes\n", "unknown directive \"forward-everything\""},
    };
    for (const auto& c : cases) {
        Config config;
        std::string error;
        EXPECT_FALSE(parse_config(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

std::string script(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    kalvor_test::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(MessagingChildProcess, PassesInputAndOutputWithinLimits) {
    const std::string dir = kalvor_test::temp_dir("msg-child");
    const std::string big(4 << 20, 'x');  // more than a pipe holds, both ways
    ChildResult echo = run_child("/bin/cat", big, 10000, 8 << 20);
    EXPECT_EQ(echo.outcome, ChildResult::Outcome::Exited);
    EXPECT_EQ(echo.exit_status, 0);
    EXPECT_EQ(echo.output.size(), big.size());

    ChildResult status = run_child(script(dir, "exit3", "echo partial\nexit 3\n"), "", 10000, 1024);
    EXPECT_EQ(status.outcome, ChildResult::Outcome::Exited);
    EXPECT_EQ(status.exit_status, 3);
    EXPECT_EQ(status.output, "partial\n");

    EXPECT_EQ(run_child(dir + "/no-such-program", "x", 1000, 1024).outcome,
              ChildResult::Outcome::StartFailed);
    EXPECT_EQ(run_child(script(dir, "flood", "yes\n"), "", 10000, 1 << 20).outcome,
              ChildResult::Outcome::TooLarge);
}

TEST(MessagingChildProcess, KillsAServiceThatOutlivesItsTime) {
    const std::string dir = kalvor_test::temp_dir("msg-child-slow");
    // The child of the service holds the output pipe too: the whole process
    // group must go.
    const std::string slow = script(dir, "slow", "sleep 30 &\nsleep 30\n");
    auto start = std::chrono::steady_clock::now();
    ChildResult r = run_child(slow, "", 300, 1024);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, ChildResult::Outcome::TimedOut);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(MessagingStore, ConcurrentFirstWritersToAFreshStoreLoseNothing) {
    const std::string path = kalvor_test::temp_dir("msg-store") + "/sub/store.db";
    constexpr int kWriters = 20;
    std::vector<std::thread> writers;
    std::vector<std::string> errors(kWriters);
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([i, &path, &errors] {
            Store store;
            bool taken = false;
            const std::string id = "id" + std::to_string(i);
            if (!store.open(path) || !store.add_message(id, 1000, 2000, "request " + id, taken) ||
                !store.finish_message(id, "result " + id, i % 2 == 0))
                errors[i] = store.error();
        });
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(errors[i], "") << i;
    Store store;
    ASSERT_TRUE(store.open(path)) << store.error();
    for (int i = 0; i < kWriters; ++i) {
        StoredMessage m;
        ASSERT_TRUE(store.find_message("id" + std::to_string(i), m)) << i;
        EXPECT_TRUE(m.done);
        EXPECT_EQ(m.is_fault, i % 2 == 0);
        EXPECT_EQ(m.result, "result id" + std::to_string(i));
    }
    bool taken = false;
    EXPECT_FALSE(store.add_message("id3", 1000, 2000, "again", taken));
    EXPECT_TRUE(taken);
}

// The CGI program run directly, the way the web server runs it.
struct CgiCase {
    const char* name;
    std::string method;
    std::string body;
    const char* status;
    const char* text;  // in the answer
};

std::string envelope(const std::string& header, const std::string& body) {
    return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"" KALVOR_SOAP_ENVELOPE_NS "\">" +
           (header.empty() ? "" : "<S:Header>" + header + "</S:Header>") + "<S:Body>" + body +
           "</S:Body></S:Envelope>";
}

kalvor_test::ProcessResult run_cgi(const std::string& method, const std::string& body,
                                   const std::string& config) {
    return kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body,
                                {{"KALVOR_MESSAGING_CONFIG", config},
                                 {"SERVER_NAME", "127.0.0.1"},
                                 {"SERVER_PORT", "8080"},
                                 {"SCRIPT_NAME", "/cgi-bin/soapInterface.cgi"}},
                                method);
}

TEST(MessagingCgi, AnswersUnusableRequestsWithAClearFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi");
    const std::string config = dir + "/messaging.conf";
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://echo.test/ stdio /bin/cat\n");
    const std::string hb = "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS "\">";
    const std::string add = "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>";
    const std::string accepted = "<h:AsyncAccepted xmlns:h=\"" KALVOR_HEADER_NS "\"/>";
    const CgiCase cases[] = {
        {"get", "GET", "", "405", "accepts only HTTP POST"},
        {"malformed", "POST", "<S:Envelope><unclosed>", "500", "is not a SOAP 1.1 envelope"},
        {"not an envelope", "POST", "<order>1</order>", "500", "is not a SOAP 1.1 envelope"},
        {"doctype", "POST", "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + envelope("", "<a>&e;</a>"), "500",
         "is not a SOAP 1.1 envelope"},
        {"no body block", "POST", envelope("", ""), "500", "the request has no body block"},
        {"bad hopcount", "POST",
         envelope(hb + "<h:forwarder><h:hopcount>many</h:hopcount></h:forwarder></h:kalvor-header-block>",
                  add),
         "500", "hopcount must be a whole number"},
        {"negative ttl", "POST",
         envelope(hb + "<h:ttl>-5</h:ttl><h:async>true</h:async></h:kalvor-header-block>", add), "500",
         "ttl must be a whole number"},
        {"malformed message id", "POST",
         envelope(hb + "<h:message_id>'; DROP TABLE messages; --</h:message_id></h:kalvor-header-block>",
                  accepted),
         "500", "unknown message id: '; DROP TABLE"},
        {"unknown message id", "POST",
         envelope(
             hb + "<h:message_id>0123456789abcdef0123456789abcdef</h:message_id></h:kalvor-header-block>",
             accepted),
         "500", "unknown message id: 0123456789abcdef0123456789abcdef"},
        {"no message id", "POST", envelope(hb + "</h:kalvor-header-block>", accepted), "500",
         "unknown message id: the request names none"},
        {"relayed", "POST", envelope("", add), "200", "<A>1</A>"},
    };
    for (const CgiCase& c : cases) {
        SCOPED_TRACE(c.name);
        kalvor_test::ProcessResult r = run_cgi(c.method, c.body, config);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("Status: ") + c.status, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST(MessagingCgi, UnusableConfigurationIsAServerFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-config");
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"/>");
    kalvor_test::ProcessResult missing = run_cgi("POST", body, dir + "/absent.conf");
    EXPECT_NE(missing.out.find("SOAP-ENV:Server"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("configuration is unusable: cannot read"), std::string::npos) << missing.out;
    kalvor_test::write_file(dir + "/bad.conf", "route http://echo.test/ exec /bin/sh\n");
    kalvor_test::ProcessResult bad = run_cgi("POST", body, dir + "/bad.conf");
    EXPECT_NE(bad.out.find("line 1: route kind must be stdio or http"), std::string::npos) << bad.out;
}

}  // namespace
