// A relay whose client went away ends at once, its service with it.
#include "process.h"
#include "unit_fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace msgtest;

namespace {

// The test plays the web server: it holds the far ends of the program's standard input and output,
// and closes the response while the service still sleeps.
TEST(MessagingCgi, ARelayWhoseWebServerClosesTheResponseEndsWithItsService) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-gone");
    const std::string config = dir + "/messaging.conf", pid_file = dir + "/pid";
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://sleep.test/ stdio " +
                                        sleeping_service(dir, pid_file) + "\n");
    const std::string body = envelope("", "<m:Sleep xmlns:m=\"http://sleep.test/\"/>");
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t relay = fork();
    if (relay == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // The originals must go after dup2. A copy of out[0] kept here would leave the response
        // pipe with a reader after the parent closes its own, and a copy of in[1] would keep
        // standard input from ever reaching its end.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        setenv("KALVOR_MESSAGING_CONFIG", config.c_str(), 1);
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        setenv("CONTENT_TYPE", "text/xml; charset=utf-8", 1);
        setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
        const std::string program = kalvor_test::cgi("soapInterface.cgi");
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(in[1]);
    // The pid is fetched before the response is closed, so that the close meets a service that has
    // already started.
    const pid_t service = pid_in(pid_file);
    ASSERT_GT(service, 0);
    close(out[0]);  // the web server lets the response go: its client went away
    int status = 0;
    // Polls for up to about 2 seconds, 200 rounds of 10 ms, and reaps the relay if it ends in that
    // time.
    for (int i = 0; i < 200 && waitpid(relay, &status, WNOHANG) == 0; ++i) usleep(10000);
    EXPECT_TRUE(ends_soon(service)) << "the service " << service << " outlived its relay";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    kill(relay, SIGKILL);
    kill(service, SIGKILL);
    waitpid(relay, nullptr, 0);
}

}  // namespace
