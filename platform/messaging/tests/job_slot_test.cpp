// The places of the asynchronous jobs, and a call's running mark.
#include "job_slot.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace messaging;

namespace {

// Runs body in a forked process until the parent kills it; returns once
// body has run.
pid_t fork_holder(const std::function<void()>& body) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        body();
        close(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    return pid;
}

TEST(MessagingJobSlot, CountsRunningJobsAndGivesAPlaceBackWhenItsHolderEnds) {
    const std::string lock = kalvor_test::temp_dir("msg-jobs") + "/store.db.jobs";
    std::string error;
    JobSlot a, b, c;
    EXPECT_EQ(a.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    EXPECT_EQ(b.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Busy);
    // A forked job keeps the place its parent let go, until it ends.
    pid_t job = fork_holder([] {});
    ASSERT_GT(job, 0);
    a.release();
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Busy);
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    EXPECT_EQ(JobSlot().take("/nonexistent/dir/jobs", 2, error), JobSlot::Taken::Failed);
    EXPECT_NE(error.find("cannot open /nonexistent/dir/jobs"), std::string::npos) << error;
}

TEST(MessagingJobSlot, ACallIsRunningWhileItsJobLivesAndGoneOnceItIsKilled) {
    const std::string lock = kalvor_test::temp_dir("msg-calls") + "/store.db.jobs";
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    std::string error;
    EXPECT_EQ(call_job(lock, id, error), CallJob::Gone);  // no job ever ran
    pid_t job = fork_holder([&] {
        static JobSlot slot;  // held until the process ends
        std::string e;
        if (slot.take(lock, 4, e) != JobSlot::Taken::Yes || !slot.hold_call(other, e) ||
            !slot.hold_call(id, e))
            _exit(1);
    });
    EXPECT_EQ(call_job(lock, id, error), CallJob::Running) << error;
    EXPECT_EQ(call_job(lock, other, error), CallJob::Gone);  // marking a second call lets the first go
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    EXPECT_EQ(call_job(lock, id, error), CallJob::Gone);
}

}  // namespace
