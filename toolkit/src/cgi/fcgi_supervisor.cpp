#include "fcgi_supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kalvor {

namespace {

const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
constexpr int kPassedOnCount = sizeof kPassedOn / sizeof kPassedOn[0];
constexpr int kMaxWorkers = 256;

volatile sig_atomic_t g_stop = 0;
// The workers' pids (0: none in that slot), read by the signal handler.
volatile sig_atomic_t g_workers[kMaxWorkers];
volatile sig_atomic_t g_slots = 0;

void pass_on(int sig) {
    g_stop = sig;
    for (int i = 0; i < g_slots; ++i) {
        const pid_t worker = g_workers[i];
        if (worker > 0) kill(worker, sig);
    }
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_briefly() {
    timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

int serve_in_workers(int count) {
    if (count < 1) count = 1;
    if (count > kMaxWorkers) count = kMaxWorkers;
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
    g_slots = count;
    long long started[kMaxWorkers] = {};
    bool retired[kMaxWorkers] = {};  // ended with status 0, or stopped: not forked again
    bool forked_once = false;
    int running = 0;
    int status_out = 0;
    for (;;) {
        for (int slot = 0; slot < count && !g_stop; ++slot) {
            if (g_workers[slot] != 0 || retired[slot]) continue;
            started[slot] = now_ms();
            const pid_t pid = fork();
            if (pid == 0) {
                for (int i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &own[i], nullptr);
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                sigprocmask(SIG_SETMASK, &unblocked, nullptr);
                // The supervisor may have died before the line above.
                if (getppid() != supervisor) _exit(1);
                return slot;
            }
            if (pid > 0) {
                g_workers[slot] = pid;
                ++running;
                forked_once = true;
            }
        }
        if (!forked_once) {
            // No worker at all: the process serves itself.
            g_slots = 0;
            for (int i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &own[i], nullptr);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            return -1;
        }
        if (running == 0) {
            bool all_retired = true;
            for (int slot = 0; slot < count; ++slot) all_retired = all_retired && retired[slot];
            if (all_retired || g_stop) _exit(status_out);
            pause_briefly();  // no worker can be forked now
            continue;
        }
        int status = 0;
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        pid_t pid;
        while ((pid = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {}
        sigprocmask(SIG_SETMASK, &all, nullptr);
        int slot = 0;
        while (slot < count && (pid <= 0 || g_workers[slot] != pid)) ++slot;
        if (slot == count) continue;
        g_workers[slot] = 0;
        --running;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (status_out == 0) status_out = code;
        if (code == 0 || g_stop) {
            retired[slot] = true;
        } else if (now_ms() - started[slot] < 1000) {
            // A worker that ends at once again and again is not forked
            // again in a tight loop.
            pause_briefly();
        }
    }
}

}  // namespace kalvor
