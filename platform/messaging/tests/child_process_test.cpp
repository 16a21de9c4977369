// The stdio service runner: input and output within their limits, a service
// that outlives its time, and one whose relay is killed.
#include "child_process.h"
#include "process.h"
#include "unit_fixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

using namespace messaging;
using namespace msgtest;

namespace {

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

TEST(MessagingChildProcess, AServiceDiesWithTheProcessThatStartedIt) {
    const std::string dir = kalvor_test::temp_dir("msg-child-orphan");
    const std::string pid_file = dir + "/pid";
    const std::string service = sleeping_service(dir, pid_file);
    pid_t relay = fork();
    if (relay == 0) {
        run_child(service, "", 30000, 1024);
        _exit(0);
    }
    const pid_t pid = pid_in(pid_file);
    ASSERT_GT(pid, 0);
    kill(relay, SIGKILL);
    waitpid(relay, nullptr, 0);
    EXPECT_TRUE(ends_soon(pid)) << "the service " << pid << " outlived its relay";
    kill(pid, SIGKILL);
}

// The server ignores SIGPIPE, and may block signals while it waits: none of
// that reaches the service, which runs in a process group of its own (the
// one that is killed when it outlives its time).
TEST(MessagingChildProcess, AServiceStartsAsANewProgramInAProcessGroupOfItsOwn) {
    const std::string dir = kalvor_test::temp_dir("msg-child-signals");
    const std::string report = script(dir, "report", "exec cat /proc/self/stat /proc/self/status\n");
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    struct sigaction ignore {
    }, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    ChildResult r = run_child(report, "", 10000, 1 << 16);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_EQ(r.outcome, ChildResult::Outcome::Exited) << r.error;
    int pid = 0, group = 0;
    const size_t comm_end = r.output.find(") ");
    ASSERT_NE(comm_end, std::string::npos) << r.output;
    ASSERT_EQ(sscanf(r.output.c_str(), "%d", &pid), 1);
    ASSERT_EQ(sscanf(r.output.c_str() + comm_end + 2, "%*c %*d %d", &group), 1) << r.output;
    EXPECT_EQ(group, pid);
    auto mask = [&](const char* field) {
        const size_t at = r.output.find(std::string("\n") + field + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(r.output.substr(at + 9, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << r.output;
    // Bits 31 and 32 are glibc's own signals 32 and 33, which its
    // posix_spawn leaves ignored in every program it starts.
    EXPECT_EQ(mask("SigIgn") & ~(3ULL << 31), 0u) << r.output;
}

}  // namespace
