// The local stack as the other end-to-end tests find it: lighttpd answering
// on the stack's port, the tests' cgi echo, dictd on the next port, and
// `stack up` run a second time leaving the running servers alone; and a
// process the stack did not start left alone though a pid file names it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>

#include "own_stack.h"
#include "process.h"
#include "raw_http.h"
#include "stack_env.h"

namespace {

using kalvor_test::stack_port;
using stack_test::exchange;
using stack_test::http;
using stack_test::HttpAnswer;

kalvor_test::ProcessResult stack(const std::string& command) {
    return stack_test::run_stack(command, stack_port());
}

TEST(LocalStack, AnswersItsPagesOnLoopback) {
    for (const char* path : {"/", "/Vocabrix/", "/Vocabrix/index.html"}) {
        EXPECT_EQ(http("GET", path).status, 200) << path;
    }
}

TEST(LocalStack, CgiEchoReturnsThePostBodyUpTo16MiB) {
    const std::string envelope =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body/>"
        "</SOAP-ENV:Envelope>";
    // The second body is 16 << 20 = 16777216 bytes, far more than one send or recv moves, so it
    // also exercises the loops in exchange().
    for (const std::string& body : {envelope, std::string(16 << 20, 'k')}) {
        const HttpAnswer answer = http("POST", "/test-cgi-bin/stack_echo.cgi", body);
        EXPECT_EQ(answer.status, 200) << body.size() << " bytes";
        // The bodies are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them,
        // 16 MiB each, when they differ.
        EXPECT_TRUE(answer.body == body) << body.size() << " bytes came back as " << answer.body.size();
    }
}

TEST(LocalStack, ServesOnlyProgramsFromCgiBin) { EXPECT_EQ(http("GET", "/cgi-bin/").status, 403); }

TEST(LocalStack, DictdListsItsDatabasesOnTheNextPort) {
    // Both commands go out at once. QUIT is needed because exchange() reads until the peer closes,
    // and without it the read would last until its timeout.
    const std::string answer = exchange(stack_port() + 1, "SHOW DB\r\nQUIT\r\n");
    // The three replies expected are the greeting (220), the list of databases (110) and the
    // goodbye (221). The later two are searched with a line break in front, so that digits inside
    // a line do not match.
    EXPECT_EQ(answer.compare(0, 4, "220 "), 0) << answer;
    EXPECT_NE(answer.find("\r\n110 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\n221 "), std::string::npos) << answer;
}

TEST(LocalStack, SecondUpLeavesTheRunningServersAlone) {
    const auto before = stack("status");
    ASSERT_EQ(before.status, 0) << before.out << before.err;

    const auto up = stack("up");
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("already running"), std::string::npos) << up.out;
    // Takes the last line of the output. Starting at size - 2 steps over the final line break: in
    // "a\nurl\n", 6 characters long, the search from 4 finds the break at 1, and the text from 2
    // is "url\n". With a single line nothing is found, npos + 1 wraps to 0 and the whole text is
    // compared.
    EXPECT_EQ(up.out.substr(up.out.rfind('\n', up.out.size() - 2) + 1), kalvor_test::stack_url() + "\n");

    EXPECT_EQ(stack("status").out, before.out);
}

TEST(LocalStack, WritesTheMessagingConfigurationForItsPort) {
    const std::string state = kalvor_test::stack_state_dir();
    const std::string conf = kalvor_test::read_file(state + "/messaging.conf");
    // The line break in front ties "store" to the start of a line, and the one text spanning both
    // lines also requires server-url to follow directly.
    EXPECT_NE(conf.find("\nstore " + state + "/messaging/messaging.db\nserver-url " +
                        kalvor_test::stack_url() + "\n"),
              std::string::npos)
        << conf;
    struct stat folder;  // the store's folder is the owner's only
    ASSERT_EQ(stat((state + "/messaging").c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        // Comment lines may keep the placeholders; only lines that take effect must have them
        // replaced.
        if (line.empty() || line[0] == '#') continue;
        EXPECT_EQ(line.find("@BASE_URL@"), std::string::npos) << line;
        EXPECT_EQ(line.find("@STATE_DIR@"), std::string::npos) << line;
    }
}

// A process named like one of the stack's servers but started by someone
// else: a script of that name, whose command line names another stack's
// configuration.
struct ForeignServer {
    kalvor_test::BackgroundProcess process;

    ForeignServer(const std::string& folder, const std::string& name) {
        const std::string script = folder + "/" + name;
        // Its sleep ends with it, so that nothing of it outlives the test.
        kalvor_test::write_file(script, "#!/bin/sh\nsleep 60 &\ntrap 'kill $!' TERM\nwait\n");
        chmod(script.c_str(), 0755);
        process.start({script, "-D", "-f", folder + "/" + name + ".conf"});
    }
};

TEST(LocalStack, LeavesAForeignProcessInItsPidFileAlone) {
    const stack_test::OwnStack own(stack_port() + 40);
    const std::string& state = own.state();
    const std::string folder = kalvor_test::temp_dir("foreign_server");
    ForeignServer lighttpd(folder, "lighttpd");
    ForeignServer dictd(folder, "dictd");
    ASSERT_TRUE(lighttpd.process.running() && dictd.process.running());
    kalvor_test::write_file(state + "/lighttpd.pid", std::to_string(lighttpd.process.pid()) + "\n");
    kalvor_test::write_file(state + "/dictd.pid", std::to_string(dictd.process.pid()) + "\n");

    const auto status = own.run("status");
    EXPECT_EQ(status.status, 3) << status.out << status.err;
    EXPECT_EQ(status.out, "lighttpd: not running\ndictd: not running\n");

    const auto down = own.run("down");
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(down.out.find("stopped lighttpd"), std::string::npos) << down.out;
    EXPECT_EQ(down.out.find("stopped dictd"), std::string::npos) << down.out;
    EXPECT_EQ(lighttpd.process.wait(std::chrono::milliseconds(0)), -1) << "the foreign lighttpd was ended";
    EXPECT_EQ(dictd.process.wait(std::chrono::milliseconds(0)), -1) << "the foreign dictd was ended";
}

}  // namespace
