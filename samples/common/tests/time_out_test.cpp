// Every console client (and VocabrixLookup) names a time-out and its length when the service
// takes the connection and never answers. No stack needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_port.h"
#include "process.h"

namespace {

using kalvor_test::bin;

struct TimeOutCase {
    const char* name;
    std::vector<std::string> args;  // "URL" stands for the silent service
    const char* says;               // on standard error
};

class ClientTimeOut : public testing::TestWithParam<TimeOutCase> {};

// Each case runs one client as a child process against a port that takes the connection and stays
// silent, so the client can only end by its own time-out. Both the exit status and the wording on
// standard error are checked.
TEST_P(ClientTimeOut, NamesItselfAndItsLength) {
    const TimeOutCase& c = GetParam();
    kalvor_test::LoopbackPort silent(true);
    std::vector<std::string> argv = {bin(c.name)};
    // Only an argument that is exactly "URL" is replaced, so the port must exist before the
    // command line is built.
    for (const std::string& arg : c.args) argv.push_back(arg == "URL" ? silent.url("/soap") : arg);
    kalvor_test::ProcessOptions options;
    // 300 ms is what the expected texts show as "0.3 s"; change both together.
    options.env = {{"KALVOR_TIMEOUT_MS", "300"}};
    auto r = kalvor_test::run(argv, options);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
}

// Matched as one contiguous piece, so the line breaks and the order of the nested causes count
// too.
const char* const kInvokeTimeOut =
    "Cannot invoke transport\n ---> Kalvor Error Code: 0x00080022\n"
    " ---> timed out after 0.3 s\n";

// The client name becomes the test name, which must be unique within the suite: a second case for
// the same client needs another name.
INSTANTIATE_TEST_SUITE_P(
    Clients, ClientTimeOut,
    testing::Values(
        TimeOutCase{"TallyxClient", {"Add", "1", "2", "URL"}, "timed out after 0.3 s"},
        TimeOutCase{"DeferixClient", {"-s", "URL", "Add", "1", "2"}, "timed out after 0.3 s"},
        TimeOutCase{"BazaretClient", {"-s", "URL", "GetStockQty", "KA-100"}, "timed out after 0.3 s"},
        TimeOutCase{"TransferClient", {"-s", "URL", "Sync", "a", "b", "1"}, kInvokeTimeOut},
        TimeOutCase{"VolleonClient", {"URL"}, "(timed out after 0.3 s)"},
        TimeOutCase{"VocabrixLookup", {"--endpoint", "URL", "list"}, "failed: timed out after 0.3 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
