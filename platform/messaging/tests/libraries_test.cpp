// The shared libraries the CGI program loads for what a request needs.
#include "process.h"
#include "unit_fixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace msgtest;

namespace {

// libcurl and libpq are loaded only by what needs them: a relay to a stdio
// service loads neither, whatever else its configuration names, and a
// PostgreSQL store brings libpq (the transactions are settled after the
// answer). LD_DEBUG=libs names every library the loader starts.
TEST(MessagingCgi, LoadsLibcurlAndLibpqOnlyWhenARequestNeedsThem) {
    struct Case {
        const char* what;
        std::string config_lines;
        std::map<std::string, std::string> env;
        bool loads_libpq;
    };
    const Case cases[] = {
        {"stdio routes only", "", {}, false},
        {"numeric http route", "route http://other.test/ http http://127.0.0.1:1/x\n", {}, false},
        {"numeric IPv6 forward", "allow-forward http://[::1]:1/relay\n", {}, false},
        {"host name", "route http://other.test/ http http://localhost:1/x\n", {}, false},
        {"https endpoint", "allow-endpoint https://127.0.0.1:1/bank\n", {}, false},
        {"PostgreSQL store", "store postgresql:host=/nonexistent dbname=kalvor\n", {}, true},
        {"proxy",
         "route http://other.test/ http http://127.0.0.1:1/x\n",
         {{"http_proxy", "http://127.0.0.1:1"}},
         false},
        {"libcurl asked for",
         "allow-endpoint http://127.0.0.1:1/bank\n",
         {{"KALVOR_TRANSPORT_LIBCURL", "1"}},
         false},
    };
    const std::string dir = kalvor_test::temp_dir("msg-cgi-libraries");
    const std::string config = dir + "/messaging.conf";
    const std::string base = "route http://echo.test/ stdio /bin/cat\n";
    kalvor_test::write_file(config, "store " + dir + "/store.db\n" + base);
    set_up(config);
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A later store line replaces the first.
        kalvor_test::write_file(config, "store " + dir + "/store.db\n" + base + c.config_lines);
        std::map<std::string, std::string> env = c.env;
        env["KALVOR_MESSAGING_CONFIG"] = config;
        env["LD_DEBUG"] = "libs";
        kalvor_test::ProcessResult r = kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body, env);
        EXPECT_NE(r.out.find("<A>1</A>"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("/libpq.so") != std::string::npos, c.loads_libpq) << r.err;
        EXPECT_EQ(r.err.find("/libcurl.so"), std::string::npos) << r.err;
    }
}

}  // namespace
