// VolleonClient on its own: the command line, an unreachable server and
// signals while a request is in flight. No stack needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_port.h"
#include "process.h"
#include "spawned.h"
#include "text_pieces.h"

namespace {

using kalvor_test::bin;
using kalvor_test::count_of;
using kalvor_test::run;

// The program path is put in as given, so the expected text carries argv[0] exactly as the test
// ran it. The rest is compared byte for byte, trailing blanks included.
std::string usage_text(const std::string& program) {
    return "Usage: " + program +
           " [-h] [-s size[K|M]] [-c count [-i wait]] [-v] [-o] [URL | host]\n"
           "Options:\n"
           "  -h         display this information\n"
           "  -s size    size of string data to send [[K|M]byte] (default: 0) \n"
           "  -c count   number of times for continuous transmissions (default: 1)\n"
           "  -i wait    interval time for continuous transmissions [msec] (default: 0)\n"
           "  -v         verbose mode.  display SOAP message\n"
           "  -o         via Kalvor server (http://host/cgi-bin/soapInterface.cgi)\n"
           "URL :  Volleon end-point (default: http://localhost/cgi-bin/VolleonService.cgi)\n"
           "host : end-point addressed by hostname (default: localhot)\n"
           "       -> http://host/cgi-bin/{VolleonService.cgi,soapInterface.cgi}\n";
}

using kalvor_test::LoopbackPort;

// An empty out or err is a demand too: that stream must stay silent. The usage text needs a marker
// because it depends on the program path, which only the test body puts together.
struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // all of standard output; "USAGE" = the usage text
    std::string err;  // all of standard error; "USAGE" = the usage text
};

class CommandLine : public testing::TestWithParam<UsageCase> {};

// Both streams are checked apart, so a message that goes to the wrong one fails the case: "-h"
// puts the usage on standard output with status 0, a bad option puts it on standard error with
// status 1.
TEST_P(CommandLine, EndsBeforeSendingWithItsMessageAndStatus) {
    const UsageCase& c = GetParam();
    std::vector<std::string> argv{bin("VolleonClient")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out == "USAGE" ? usage_text(argv[0]) : c.out);
    EXPECT_EQ(r.err, c.err == "USAGE" ? usage_text(argv[0]) : c.err);
}

// The smallest refused size in the table is 1048577; the stack tests send exactly 1048576 and
// expect it to work.
const char kTooBig[] = "Invalid Value: VolleonData must be under 1048576 bytes\n";

// 1025K is 1025 * 1024 = 1049600, just past the limit, and 2m shows that the suffix may be lower
// case. The 23-digit size does not fit 64 bits and must be refused, not wrap round to a small
// number. "-v -h -x" succeeds because -h ends the run before -x is looked at, while "-c 3 -c -2"
// fails because each -c is checked, not just the first. The names use the index since test names
// cannot hold characters such as '-'.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(UsageCase{{"-h"}, 0, "USAGE", ""}, UsageCase{{"-v", "-h", "-x"}, 0, "USAGE", ""},
                    UsageCase{{"-s", "1048577"}, 1, kTooBig, ""}, UsageCase{{"-s1048577"}, 1, kTooBig, ""},
                    UsageCase{{"-s", "1025K"}, 1, kTooBig, ""}, UsageCase{{"-s", "2m"}, 1, kTooBig, ""},
                    UsageCase{{"-s", "1G"}, 1, kTooBig, ""},
                    UsageCase{{"-s", "99999999999999999999999G"}, 1, kTooBig, ""},
                    UsageCase{{"-s", "-1"}, 1, "Invalid Value:[-s size] size >= 0\n", ""},
                    UsageCase{{"-s", "-1k"}, 1, "Invalid Value:[-s size] size >= 0\n", ""},
                    UsageCase{{"-c", "0"}, 1, "Invalid Value:[-c count] count >= 1\n", ""},
                    UsageCase{{"-c0"}, 1, "Invalid Value:[-c count] count >= 1\n", ""},
                    UsageCase{{"-c", "3", "-c", "-2"}, 1, "Invalid Value:[-c count] count >= 1\n", ""},
                    UsageCase{{"-i", "-1"}, 1, "Invalid Value:[-i wait] wait >= 0\n", ""},
                    UsageCase{{"-t-5"}, 1, "Invalid Value:[-t timeout] timeout >= 0\n", ""},
                    UsageCase{{"-x"}, 1, "", "USAGE"}, UsageCase{{"-"}, 1, "", "USAGE"},
                    UsageCase{{"-c"}, 1, "", "USAGE"}, UsageCase{{"-v", "-s"}, 1, "", "USAGE"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return "case" + std::to_string(info.index); });

// A request that fails to connect still counts as transmitted, so the loss is 2 of 2, or 100%.
// With no answers the average has nothing to divide by, and all the figures must come out as zero.
TEST(VolleonClient, NoServerMeansFullLossZeroFiguresAndStatus2) {
    LoopbackPort nobody(false);
    auto r = run({bin("VolleonClient"), "-c", "2", nobody.url()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "VOLLEON " + nobody.url() +
                         " : 0 byte string.\n"
                         "\n--- " +
                         nobody.url() +
                         " volleon statistics ---\n"
                         "2 messages transmitted, 0 received, 100% loss, time 0.000ms\n"
                         "Round-Trip min/avg/max/mdev = 0.000/0.000/0.000/0.000 msec\n");
    // One line for each failed request, on standard error, which keeps standard output equal to
    // the exact text above.
    EXPECT_EQ(count_of(r.err, "invoke failed\n"), 2) << r.err;
}

// The markers stand in for the port, which is known only once the test holds its LoopbackPort.
struct EndpointCase {
    std::vector<std::string> args;  // "HOST" = 127.0.0.1:port, "URL" = a full URL on it
    std::string endpoint;           // likewise
    const char* filler_size;        // as the start line shows it
};

// The requests all fail, but the start line and the summary both name the endpoint, so no server
// is needed to see what the client made of its arguments.
TEST(VolleonClient, BuildsTheEndpointFromHostOrTakesTheUrl) {
    LoopbackPort nobody(false);
    const std::string host = nobody.host();
    const std::string long_host = "127.0.0.1:" + std::string(300, '9');
    EndpointCase cases[] = {
        {{"HOST"}, "http://HOST/cgi-bin/VolleonService.cgi", "0"},
        {{"-o", "HOST"}, "http://HOST/cgi-bin/soapInterface.cgi", "0"},
        {{"-o", "URL"}, "URL", "0"},  // a slash makes it the URL, -o or not
        // options end at the positional argument
        {{"-o", "-s", "3", "HOST", "-c", "5"}, "http://HOST/cgi-bin/soapInterface.cgi", "3"},
        {{"-s", "2k", "-s", "1", long_host}, ("http://" + long_host).substr(0, 255), "1"},
    };
    // Each search starts again from the front, so the loops end only because the inserted URL and
    // host contain neither marker.
    auto fill = [&](std::string s) {
        for (size_t at; (at = s.find("URL")) != std::string::npos;) s.replace(at, 3, nobody.url());
        for (size_t at; (at = s.find("HOST")) != std::string::npos;) s.replace(at, 4, host);
        return s;
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{bin("VolleonClient")};
        for (const auto& a : c.args) argv.push_back(fill(a));
        auto r = run(argv);
        std::string endpoint = fill(c.endpoint);
        // Without a newline, npos + 1 is 0 and the line is empty, so the comparison fails instead
        // of throwing.
        std::string first_line = r.out.substr(0, r.out.find('\n') + 1);
        EXPECT_EQ(first_line, "VOLLEON " + endpoint + " : " + c.filler_size + " byte string.\n");
        // The count of 1 also proves that the "-c 5" after the host was not read as an option.
        EXPECT_NE(r.out.find("\n--- " + endpoint + " volleon statistics ---\n1 messages transmitted"),
                  std::string::npos)
            << r.out;
    }
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, WhileARequestIsInFlightPrintsStatisticsOnceAndExits0) {
    LoopbackPort silent(true);  // accepts the connection, never answers
    Spawned client({bin("VolleonClient"), "-c", "3", silent.url()});
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.wait_for_output(" byte string.\n", 10000));
    // The start line appears before the request is under way. The pause lets the client connect
    // and block waiting for the answer, which is the state this test is about.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.signal(GetParam());
    // A client without a handler would give 130 for SIGINT or 143 for SIGTERM, and one that is
    // still blocked gives -1.
    EXPECT_EQ(client.wait(5000), 0);  // at once, not after the transport gives up
    std::string out = client.out();
    EXPECT_EQ(count_of(out, "volleon statistics ---\n"), 1) << out;
    // The unfinished request is not counted as transmitted, so the loss is worked out from zero
    // requests and must be 0%, not 100%.
    EXPECT_NE(out.find("0 messages transmitted, 0 received, 0% loss, time 0.000ms\n"), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
