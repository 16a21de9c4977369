// The CGI program run directly, the way the web server runs it: its answers
// to unusable requests and configurations, and the faultactor it names.
#include "process.h"
#include "unit_fixtures.h"

#include <kalvor_build_settings.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace msgtest;

namespace {

// A request, and what the answer to it holds.
struct CgiCase {
    const char* name;
    std::string method;
    std::string body;
    const char* status;
    const char* text;  // in the answer
};

// A forwarder with n forward_path elements (that no allow-forward line names).
std::string forwarder(int n) {
    // The h prefix is not declared here, so the result parses only inside hb, which binds it.
    std::string text = "<h:forwarder>";
    // The count is the only thing that varies: forwarder(9) holds one entry more than the limit of
    // 8 that the expected fault names.
    for (int i = 0; i < n; ++i) text += "<h:forward_path>http://127.0.0.1:1/relay</h:forward_path>";
    return text + "</h:forwarder>";
}

// Every case runs the program anew against one configuration and store. The faults come as a
// response with a status line, and the last case is a usable request, which shows that the setup
// itself can answer 200.
TEST(MessagingCgi, AnswersUnusableRequestsWithAClearFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi");
    const std::string config = dir + "/messaging.conf";
    // The route runs /bin/cat, which sends back what it reads, so a relayed request is recognised
    // by its own <A>1</A> in the answer. No limits are set here, so the limit of 8 in the expected
    // texts is the default.
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://echo.test/ stdio /bin/cat\n");
    set_up(config);
    // The element is left open on purpose: each case appends its own children and then the closing
    // tag.
    const std::string hb = "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS "\">";
    // Its namespace is the one the configuration routes, so a case that pairs it with a bad header
    // fails because of the header and not for want of a route.
    const std::string add = "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>";
    // The body of the message id cases, which pair it with an id that is malformed, one that is
    // well formed but not in the store, and none at all.
    const std::string accepted = "<h:AsyncAccepted xmlns:h=\"" KALVOR_HEADER_NS "\"/>";
    // Neighbouring values tell similar faults apart. A time_left of 0 is refused as a header
    // value, while 1 passes that check and is used up before the service can be asked, which gives
    // a different text. Likewise a hopcount of "many" is not a number, while 9 is one but lies
    // above the limit.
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
        {"hopcount above the limit", "POST",
         envelope(hb + "<h:forwarder><h:hopcount>9</h:hopcount></h:forwarder></h:kalvor-header-block>", add),
         "500", "the messaging header is unusable: hopcount 9 is above the limit of 8"},
        {"forward path too long", "POST", envelope(hb + forwarder(9) + "</h:kalvor-header-block>", add),
         "500", "the messaging header is unusable: the forward path has 9 entries, more than the limit of 8"},
        {"time_left not a number", "POST",
         envelope(hb + "<h:forwarder><h:time_left>soon</h:time_left></h:forwarder></h:kalvor-header-block>",
                  add),
         "500", "the messaging header is unusable: time_left must be a whole number"},
        {"time_left 0", "POST",
         envelope(hb + "<h:forwarder><h:time_left>0</h:time_left></h:forwarder></h:kalvor-header-block>",
                  add),
         "500", "the messaging header is unusable: time_left must be at least 1 millisecond"},
        {"no time left for the service", "POST",
         envelope(hb + "<h:forwarder><h:time_left>1</h:time_left></h:forwarder></h:kalvor-header-block>",
                  add),
         "500", "no time is left to ask the service for namespace http://echo.test/"},
        {"the path names the server itself", "POST",
         envelope(hb +
                      "<h:forwarder><h:forward_path>/cgi-bin/soapInterface.cgi</h:forward_path></h:forwarder>"
                      "</h:kalvor-header-block>",
                  add),
         "500", "the forward path names this server itself: \"/cgi-bin/soapInterface.cgi\""},
        {"relayed", "POST", envelope("", add), "200", "<A>1</A>"},
    };
    for (const CgiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This is the msgtest helper, which takes a method and a configuration path; the tests
        // below that set other variables call kalvor_test::run_cgi with a program and an
        // environment instead.
        kalvor_test::ProcessResult r = run_cgi(c.method, c.body, config);
        // A fault is still a successful run: the exit status stays 0 and the error is told in the
        // response alone.
        EXPECT_EQ(r.status, 0) << r.err;
        // With 0 as its start position rfind can match only at the very beginning, so this
        // requires the output to open with the status line, as in "Status: 405".
        EXPECT_EQ(r.out.rfind(std::string("Status: ") + c.status, 0), 0u) << r.out;
        // The text may stand anywhere in the output, so the cases do not depend on the layout of
        // the fault around it.
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

// The request is read as every service of the toolkit reads one: the same
// cap (KALVOR_MAX_REQUEST_BYTES), checks and texts; a cap that is not valid
// is named on standard error, the web server's log, and never to the peer.
TEST(MessagingCgi, ReadsTheRequestAsEveryServiceDoes) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-read");
    const std::string config = dir + "/messaging.conf";
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://echo.test/ stdio /bin/cat\n");
    set_up(config);
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>");
    // The limit is inclusive: a cap equal to the body's size lets the request through with 200,
    // and a cap one byte smaller gives 413.
    const std::string cap = std::to_string(body.size());
    const struct {
        const char* name;
        // Added to the environment of the run. A CONTENT_LENGTH here announces a length that
        // differs from the body really sent, such as five bytes more than there are.
        std::map<std::string, std::string> env;
        std::string body;
        const char* status;
        std::string text;
        const char* logged;  // on standard error; "" nothing
    } cases[] = {
        {"at the cap", {{"KALVOR_MAX_REQUEST_BYTES", cap}}, body, "200", "<A>1</A>", ""},
        {"over the cap",
         {{"KALVOR_MAX_REQUEST_BYTES", std::to_string(body.size() - 1)}},
         body,
         "413",
         "The request is larger than the limit of " + std::to_string(body.size() - 1) + " bytes",
         ""},
        {"length not a number",
         {{"CONTENT_LENGTH", "12x"}},
         body,
         "400",
         "The request's CONTENT_LENGTH is not a valid length",
         ""},
        {"body cut short",
         {{"CONTENT_LENGTH", std::to_string(body.size() + 5)}},
         body,
         "400",
         "The request ended after " + cap + " of the " + std::to_string(body.size() + 5) + " bytes announced",
         ""},
        {"cap not valid",
         {{"KALVOR_MAX_REQUEST_BYTES", "-1"}},
         body,
         "500",
         "The service's settings are not valid",
         "soapInterface: The service's settings are not valid: KALVOR_MAX_REQUEST_BYTES=\"-1\" is negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the case is const and the configuration path has to be added to it.
        auto env = c.env;
        env["KALVOR_MESSAGING_CONFIG"] = config;
        kalvor_test::ProcessResult r =
            kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), c.body, env);
        EXPECT_EQ(r.out.rfind(std::string("Status: ") + c.status, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // Holds for every case, including the one whose log line must name the variable: the peer
        // learns that the settings are not valid, but not which one.
        EXPECT_EQ(r.out.find("KALVOR_MAX_REQUEST_BYTES"), std::string::npos) << r.out;
        // An empty string has the terminator as its first character and selects the else branch.
        // That branch rules out only the settings message, so other output on standard error does
        // not fail the case.
        if (*c.logged)
            EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("settings are not valid"), std::string::npos) << r.err;
    }
}

// Covers a file that cannot be read and one that is read but refused. The request is well formed
// both times, so the fault code must put the blame on the server and not on the sender.
TEST(MessagingCgi, UnusableConfigurationIsAServerFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-config");
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"/>");
    kalvor_test::ProcessResult missing = run_cgi("POST", body, dir + "/absent.conf");
    EXPECT_NE(missing.out.find("SOAP-ENV:Server"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("configuration is unusable: cannot read"), std::string::npos) << missing.out;
    // The kind "exec" is neither stdio nor http; the parser's message, with its line number, must
    // reach the answer.
    kalvor_test::write_file(dir + "/bad.conf", "route http://echo.test/ exec /bin/sh\n");
    kalvor_test::ProcessResult bad = run_cgi("POST", body, dir + "/bad.conf");
    EXPECT_NE(bad.out.find("line 1: route kind must be stdio or http"), std::string::npos) << bad.out;
}

// No route is configured, so each request ends in a fault, the kind of answer that can carry a
// faultactor. The actor is the server-url followed by SCRIPT_NAME, the script path alone without a
// server-url, and left out when both are empty.
TEST(MessagingCgi, FaultactorIsTheConfiguredServerNeverTheHostHeader) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-actor");
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://nowhere.test/\"/>");
    const struct {
        const char* name;
        std::string config;
        std::string script;
        const char* actor;  // nullptr: no faultactor
    } cases[] = {
        {"configured", "server-url http://127.0.0.1:8080\n", "/cgi-bin/soapInterface2.cgi",
         "<faultactor>http://127.0.0.1:8080/cgi-bin/soapInterface2.cgi</faultactor>"},
        {"not configured", "", "/cgi-bin/soapInterface.cgi",
         "<faultactor>/cgi-bin/soapInterface.cgi</faultactor>"},
        {"nothing to name", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = dir + "/" + c.name + ".conf";
        kalvor_test::write_file(config, "store " + dir + "/store.db\n" + c.config);
        // SERVER_NAME and HTTP_HOST both carry a foreign host name, so using either of them in the
        // answer would show up in the search below.
        kalvor_test::ProcessResult r = kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body,
                                                            {{"KALVOR_MESSAGING_CONFIG", config},
                                                             {"SERVER_NAME", "attacker.example"},
                                                             {"HTTP_HOST", "attacker.example"},
                                                             {"SERVER_PORT", "8080"},
                                                             {"SCRIPT_NAME", c.script}});
        EXPECT_NE(r.out.find("no service is configured"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("attacker"), std::string::npos) << r.out;
        // Without an actor the bare element name is searched for, so an empty faultactor element
        // fails the case too.
        if (c.actor)
            EXPECT_NE(r.out.find(c.actor), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("faultactor"), std::string::npos) << r.out;
    }
}

}  // namespace
