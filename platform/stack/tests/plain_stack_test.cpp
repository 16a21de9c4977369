// The stack `./run` and a plain `stack up` start (KALVOR_STACK_TESTS unset),
// here on a port of its own: it offers the suite's programs and nothing of
// the tests', whose services, routes, endpoints and cgi programs only the
// tests' stack has.
#include <gtest/gtest.h>

#include <kalvor_build_settings.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "process.h"
#include "raw_http.h"
#include "stack_env.h"

namespace {

using stack_test::http;

// compare() clips the range to the text's own length, so a text shorter than the prefix comes out
// unequal instead of being read past its end.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(PlainStack, MessagingConfigurationNamesOnlyTheSuitesProgramsAndPages) {
    const std::string conf = kalvor_test::read_file(kalvor_test::stack_state_dir() + "/messaging.conf");
    const std::string programs = std::string(KALVOR_TEST_BUILD_DIR) + "/bin/";
    const std::string pages = kalvor_test::cgi_url("");
    const std::string persistent_pages = kalvor_test::stack_url() + "/fcgi/";  // the FastCGI builds
    int routes = 0, allowed = 0;
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, first, second, third;
        words >> key >> first >> second >> third;
        // A blank line leaves key empty, because the extraction fails and stores nothing. The
        // store line is passed over here since it names no program or page.
        if (key.empty() || key[0] == '#' || key == "store") continue;
        if (key == "route") {
            ++routes;
            // The third word depends on the second: after "stdio" it is the path of a program in
            // the build's bin folder, otherwise the URL of a page under the suite's cgi folder.
            EXPECT_TRUE(second == "stdio" ? starts_with(third, programs) : starts_with(third, pages)) << line;
        } else if (key == "server-url") {
            EXPECT_EQ(first, kalvor_test::stack_url()) << line;
        } else if (key == "allow-forward" || key == "allow-endpoint") {
            ++allowed;
            EXPECT_TRUE(starts_with(first, pages) || starts_with(first, persistent_pages)) << line;
        } else {
            // An unknown key fails the test, so a new kind of line cannot enter the configuration
            // without a check being written for it.
            ADD_FAILURE() << "a line of a kind this test does not know: " << line;
        }
    }
    // The counters keep the loop from passing on nothing: an empty configuration would reach this
    // point with no expectation tried.
    EXPECT_GT(routes, 0) << conf;
    EXPECT_GT(allowed, 0) << conf;
}

TEST(PlainStack, MessagingServerHasNoRouteToTheTestService) {
    const std::string ns = KALVOR_SERVICES_NS("/messaging-test/");
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<m:Sleep xmlns:m=\"" +
        ns +
        "\"><seconds>0</seconds></m:Sleep>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const stack_test::HttpAnswer answer = http("POST", "/cgi-bin/soapInterface.cgi", request);
    // The refusal has to name the namespace. A web server error page or an empty answer would lack
    // this text, so neither can pass for a missing route.
    EXPECT_NE(answer.body.find("no service is configured for the namespace " + ns), std::string::npos)
        << answer.status << " " << answer.body;
}

TEST(PlainStack, ServesNoTestCgiProgram) {
    const std::string lighttpd = kalvor_test::read_file(kalvor_test::stack_state_dir() + "/lighttpd.conf");
    EXPECT_EQ(lighttpd.find("test-cgi-bin"), std::string::npos) << lighttpd;
    const std::filesystem::path tests = std::string(KALVOR_TEST_BUILD_DIR) + "/test-cgi-bin";
    int programs = 0;
    // The names come from the build folder, so each program built there is asked for without a
    // list to keep up to date. The count below catches an empty folder, where the loop would check
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(tests)) {
        const std::string name = entry.path().filename();
        ++programs;
        // /cgi-bin/ is tried as well, since a test program could be reachable there even when its
        // own folder is not served.
        for (const std::string folder : {"/test-cgi-bin/", "/cgi-bin/"}) {
            EXPECT_EQ(http("GET", folder + name).status, 404) << folder << name;
            EXPECT_EQ(http("POST", folder + name, "<a/>").status, 404) << folder << name;
        }
    }
    EXPECT_GT(programs, 0) << "no test cgi program in " << tests;
}

}  // namespace
