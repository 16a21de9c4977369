// setrlimit for a service process, and its answer when the CPU time is up.
#include "process_limits.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define KALVOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVOR_UNDER_ASAN 1
#endif
#endif

namespace kalvor {

namespace {

// Set once before the limit is, read by the signal handler alone.
std::string* g_out_of_time = nullptr;
volatile sig_atomic_t g_answering = 0;
int g_answer_fd = STDOUT_FILENO;
// A process answering many requests: its timer, and whether it has fired
// once already since the answer began.
timer_t g_request_timer;
bool g_has_timer = false;
bool g_timer_armed = false;
volatile sig_atomic_t g_answer_overdue = 0;
// What a process answering many requests has set already: each request
// then costs two timer calls and nothing more.
bool g_handler_installed = false;
#ifndef KALVOR_UNDER_ASAN
size_t g_address_space_lowered_to = 0;
#endif

// After the soft CPU limit the kernel sends SIGXCPU each second, and
// SIGKILL at the hard one: this much time is left to write the answer.
constexpr rlim_t kGraceSeconds = 5;

// Only async-signal-safe calls: write and _exit.
void on_cpu_time_up(int) {
    if (g_answering) {
        // The answer is on its way; the hard limit ends a runaway one (the
        // request timer fires again after the grace time).
        if (g_has_timer && g_answer_overdue) _exit(1);
        g_answer_overdue = 1;
        return;
    }
    const char* p = g_out_of_time->data();
    size_t left = g_out_of_time->size();
    while (left > 0) {
        ssize_t n = write(g_answer_fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    _exit(1);
}

void lower(int resource, rlim_t soft, rlim_t hard_above_soft, bool set_hard) {
    rlimit now{};
    if (getrlimit(resource, &now) != 0) return;
    rlimit next = now;
    next.rlim_cur = std::min(now.rlim_cur, soft);
    if (set_hard) next.rlim_max = std::min(now.rlim_max, next.rlim_cur + hard_above_soft);
    setrlimit(resource, &next);
}

void limit_address_space(size_t address_space) {
#ifndef KALVOR_UNDER_ASAN
    if (address_space == g_address_space_lowered_to) return;
    lower(RLIMIT_AS, static_cast<rlim_t>(address_space), 0, false);
    g_address_space_lowered_to = address_space;
#else
    (void)address_space;
#endif
}

void prepare(std::string out_of_time, int fd) {
    static std::string reply;
    g_out_of_time = nullptr;
    reply = std::move(out_of_time);
    g_out_of_time = &reply;
    g_answer_fd = fd;
    g_answering = 0;
    g_answer_overdue = 0;
    if (g_handler_installed) return;
    struct sigaction action {};
    action.sa_handler = on_cpu_time_up;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    g_handler_installed = true;
}

}  // namespace

void set_process_limits(unsigned long cpu_seconds, size_t address_space, std::string out_of_time) {
    prepare(std::move(out_of_time), STDOUT_FILENO);
    lower(RLIMIT_CPU, static_cast<rlim_t>(cpu_seconds), kGraceSeconds, true);
    limit_address_space(address_space);
}

void set_request_limits(unsigned long cpu_seconds, size_t address_space, std::string out_of_time, int fd) {
    request_ends();
    prepare(std::move(out_of_time), fd);
    if (!g_has_timer) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGXCPU;
        g_has_timer = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &g_request_timer) == 0;
    }
    if (g_has_timer) {
        itimerspec budget{};
        budget.it_value.tv_sec = static_cast<time_t>(cpu_seconds);
        budget.it_interval.tv_sec = static_cast<time_t>(kGraceSeconds);
        g_timer_armed = timer_settime(g_request_timer, 0, &budget, nullptr) == 0;
    }
    limit_address_space(address_space);
}

void request_ends() {
    if (g_timer_armed) {
        itimerspec off{};
        timer_settime(g_request_timer, 0, &off, nullptr);
        g_timer_armed = false;
    }
    g_answering = 0;
    g_answer_overdue = 0;
}

void answer_begins() { g_answering = 1; }

}  // namespace kalvor
