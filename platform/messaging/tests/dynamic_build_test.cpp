// What the statically linked CGI build hands to its dynamic build.
#include "process.h"
#include "unit_fixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace msgtest;

namespace {

// A relay starts no more than the C library: libm, which the server's static
// libraries refer to, is loaded only by a call that needs it.
// The CGI build is linked statically, and hands a request whose
// configuration needs libcurl, libpq or a host name lookup to its dynamic
// build, with the request's bytes still to read. LD_DEBUG shows which ran:
// only a dynamically linked program has a loader that reads it.
TEST(MessagingCgi, TheStaticBuildHandsOverWhatNeedsALibrary) {
#if !KALVOR_MESSAGING_CGI_STATIC
    GTEST_SKIP() << "this build links the messaging server dynamically";
#endif
    struct Case {
        const char* what;
        std::string config_lines;
        std::map<std::string, std::string> env;
        bool handed_over;
    };
    const Case cases[] = {
        {"stdio routes only", "", {}, false},
        {"numeric http route", "route http://other.test/ http http://127.0.0.1:1/x\n", {}, false},
        {"numeric IPv6 forward", "allow-forward http://[::1]:1/relay\n", {}, false},
        {"host name", "route http://other.test/ http http://localhost:1/x\n", {}, true},
        {"https endpoint", "allow-endpoint https://127.0.0.1:1/bank\n", {}, true},
        {"PostgreSQL store", "store postgresql:host=/nonexistent dbname=kalvor\n", {}, true},
        {"proxy",
         "route http://other.test/ http http://127.0.0.1:1/x\n",
         {{"http_proxy", "http://127.0.0.1:1"}},
         true},
        {"libcurl asked for",
         "allow-endpoint http://127.0.0.1:1/bank\n",
         {{"KALVOR_TRANSPORT_LIBCURL", "1"}},
         true},
    };
    const std::string dir = kalvor_test::temp_dir("msg-cgi-hand-over");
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
        EXPECT_EQ(r.err.find("calling init: ") != std::string::npos, c.handed_over) << r.err;
        EXPECT_EQ(r.err.find("libm.so"), std::string::npos) << r.err;
    }
}

}  // namespace
