#include "fcgi_supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kalvor::fcgi {

namespace {

const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
constexpr int kPassedOnCount = sizeof kPassedOn / sizeof kPassedOn[0];

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_worker = 0;

void pass_on(int sig) {
    g_stop = sig;
    const pid_t worker = g_worker;
    if (worker > 0) kill(worker, sig);
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void serve_in_worker() {
    // Signals stay blocked from before a fork until the worker has the
    // program's own handlers back and the supervisor knows its pid.
    sigset_t all, unblocked;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &unblocked);
    struct sigaction passing {
    }, own[kPassedOnCount];
    passing.sa_handler = pass_on;
    sigemptyset(&passing.sa_mask);
    for (int i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &passing, &own[i]);
    const pid_t supervisor = getpid();
    bool forked_once = false;
    for (;;) {
        const long long started = now_ms();
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &own[i], nullptr);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            // The supervisor may have died before the line above.
            if (getppid() != supervisor) _exit(1);
            return;
        }
        if (pid < 0 && !forked_once) {
            for (int i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &own[i], nullptr);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            return;
        }
        int status = 0;
        if (pid > 0) {
            forked_once = true;
            g_worker = pid;
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            sigprocmask(SIG_SETMASK, &all, nullptr);
            g_worker = 0;
            if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || g_stop)
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        if (g_stop) _exit(1);
        // A worker that cannot start, or ends at once again and again, is
        // not forked again in a tight loop.
        if (pid < 0 || now_ms() - started < 1000) {
            timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace kalvor::fcgi
