// `stack up` waits for the servers it starts however long one takes to
// become itself (here a setsid that dawdles before it runs the server, as a
// loaded machine makes any of them do), and still tells a server that ends
// while starting, leaving nothing of the stack running then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "own_stack.h"
#include "process.h"
#include "raw_http.h"
#include "stack_env.h"

namespace {

struct StartCase {
    const char* name;
    const char* slow;    // the configuration file, under the state folder, of the server slow to run
    const char* ending;  // that of the server that ends instead of running, or ""
    int nodes;
    const char* exited;  // the server `up` says ended, or "" when it starts
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStarts[] = {
    {"Lighttpd", "/lighttpd.conf", "", 1, ""},
    {"Dictd", "/dictd.conf", "", 1, ""},
    {"SecondNode", "/node2/lighttpd.conf", "", 2, ""},
    {"LighttpdEnds", "", "/lighttpd.conf", 1, "lighttpd"},
    // dictd fails while lighttpd is still on its way: lighttpd is stopped
    // all the same.
    {"DictdEndsWhileLighttpdStarts", "/lighttpd.conf", "/dictd.conf", 1, "dictd"},
};

// A setsid first on PATH: half a second late to run the server whose command
// line names $SLOW_SERVER, and ending at once for $ENDING_SERVER.
std::string SetsidFolder() {
    const std::string folder = kalvor_test::temp_dir("setsid");
    const std::string script = folder + "/setsid";
    kalvor_test::write_file(script,
                            "#!/bin/sh\n"
                            "case \" $* \" in\n"
                            "    *\" $ENDING_SERVER \"*) exit 1 ;;\n"
                            "    *\" $SLOW_SERVER \"*) sleep 0.5 ;;\n"
                            "esac\n"
                            "exec /usr/bin/setsid \"$@\"\n");
    chmod(script.c_str(), 0755);
    return folder;
}

class StackStart : public testing::TestWithParam<StartCase> {};

TEST_P(StackStart, UpWaitsForAServerSlowToRunAndStopsAllWhenOneEnds) {
    const StartCase& c = GetParam();
    const int port = kalvor_test::stack_port() + 40;  // a port where no stack runs
    const stack_test::OwnStack own(port);
    const char* path = std::getenv("PATH");
    const std::string none = "/nothing";  // named by no command line
    const std::map<std::string, std::string> env = {
        {"PATH", SetsidFolder() + ":" + (path ? path : "/usr/bin:/bin")},
        {"SLOW_SERVER", *c.slow ? own.state() + c.slow : none},
        {"ENDING_SERVER", *c.ending ? own.state() + c.ending : none},
        {"KALVOR_STACK_NODES", std::to_string(c.nodes)},
        {"KALVOR_STACK_NODE2_PORT", std::to_string(port + 4)}};

    const auto up = own.run("up", env);
    if (*c.exited) {
        EXPECT_EQ(up.status, 1) << up.out << up.err;
        EXPECT_NE(up.err.find(std::string("stack: ") + c.exited + " exited while starting\n"),
                  std::string::npos)
            << up.err;
        // Past the time a server slow to run needs.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(own.run("status", env).out, "lighttpd: not running\ndictd: not running\n");
        EXPECT_EQ(stack_test::exchange(port, "GET / HTTP/1.0\r\n\r\n"), "");
        return;
    }
    EXPECT_EQ(up.status, 0) << up.out << up.err;
    EXPECT_EQ(up.err.find("exited while starting"), std::string::npos) << up.err;
    const auto status = own.run("status", env);
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    for (int node = 0; node < c.nodes; ++node)
        EXPECT_NE(stack_test::exchange(port + 4 * node, "GET / HTTP/1.0\r\n\r\n").find(" 200 OK"),
                  std::string::npos)
            << "node " << node + 1;
}

INSTANTIATE_TEST_SUITE_P(Servers, StackStart, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
