#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace messaging {

namespace {

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The variables a service may use; the CGI request's own (HTTP_*, QUERY_STRING
// and the like) stay with the messaging server.
bool passed_on(const char* entry) {
    static const char* const names[] = {"PATH=", "HOME=", "LANG=", "TZ=", "TMPDIR=", "LC_", "KALVOR_"};
    for (const char* n : names)
        if (std::strncmp(entry, n, std::strlen(n)) == 0) return true;
    return false;
}

struct Fd {
    int fd = -1;
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

std::atomic<pid_t> g_running_child{0};

constexpr size_t kReadChunk = 65536;

// What the child needs to start the service.
struct Start {
    pid_t parent;
    int in, out;
    char** argv;
    char** env;
    // Set by the child to the errno of a start that failed. The parent reads
    // it once the child has exec'd or ended (it shares the parent's memory).
    volatile int* error;
};

// In the child: the service in a process group of its own, killed when the
// process that started it ends however it ends (a relay killed, or ended
// when its client went away), its signals as a new program's. The child
// shares the parent's memory until it execs (the parent's copy of a large
// program's page tables is what a fork costs): it makes only system calls,
// on its own stack, and it starts with every signal blocked, so that no
// handler of the parent's runs in it before its handlers are reset.
[[noreturn]] void start_service(const Start& s) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above: then nobody reads.
    if (getppid() != s.parent) _exit(127);
    setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action;
        if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_DFL) continue;
        // SIGPIPE: ignored by the server, but not for the service.
        if (action.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(s.in, STDIN_FILENO) >= 0 && dup2(s.out, STDOUT_FILENO) >= 0) execve(s.argv[0], s.argv, s.env);
    *s.error = errno;
    _exit(127);
}

int start_service_entry(void* start) { start_service(*static_cast<const Start*>(start)); }

// Starts the child as posix_spawn does (the parent waits until it has
// exec'd or failed); its pid, or -1 with errno set.
pid_t spawn_service(const Start& start) {
    constexpr size_t kStackBytes = 64 * 1024;
    // Not zeroed: the child touches only the top of it, and a zeroed stack
    // costs a page fault a page of every relay.
    std::unique_ptr<char[]> stack(new char[kStackBytes]);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = clone(start_service_entry, stack.get() + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<Start*>(&start));
    int e = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return pid;
}

// Writes to the service what its pipe takes now, and closes the pipe once
// all of input is written or the service has stopped reading (it gets no
// more).
void feed(Fd& to_child, std::string_view input, size_t& written) {
    while (to_child.fd >= 0 && written < input.size()) {
        const ssize_t w = write(to_child.fd, input.data() + written, input.size() - written);
        if (w > 0) {
            written += static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            return;
        } else if (!(w < 0 && errno == EINTR)) {
            break;
        }
    }
    to_child.close_now();
}

}  // namespace

void kill_running_child() {
    const pid_t pid = g_running_child.load();
    if (pid > 0) kill(-pid, SIGKILL);
}

ChildResult run_child(const std::string& program, std::string_view input, long timeout_ms, size_t max_output,
                      int client_fd) {
    ChildResult result;
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        close(in_pipe[0]);
        close(in_pipe[1]);
        return result;
    }
    Fd child_in{in_pipe[0]}, to_child{in_pipe[1]}, from_child{out_pipe[0]}, child_out{out_pipe[1]};

    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (passed_on(*e)) env.push_back(*e);
    env.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    // The request is in the pipe before the service starts, as much of it as
    // the pipe holds (all of a small one): the service finds it there, and
    // no turn of the server's is needed before the service can answer.
    fcntl(to_child.fd, F_SETFL, fcntl(to_child.fd, F_GETFL) | O_NONBLOCK);
    fcntl(from_child.fd, F_SETFL, fcntl(from_child.fd, F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    feed(to_child, input, written);
    volatile int start_errno = 0;
    pid_t pid = spawn_service(Start{getpid(), child_in.fd, child_out.fd, argv, env.data(), &start_errno});
    if (pid < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // The child is in its process group already: it set it before its exec,
    // which the parent waited for.
    child_in.close_now();
    child_out.close_now();
    if (start_errno != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        result.error = std::strerror(start_errno);
        return result;
    }
    g_running_child.store(pid);

    result.output.reserve(max_output + kReadChunk);

    const long long deadline = now_ms() + timeout_ms;
    bool stop = false;
    result.outcome = ChildResult::Outcome::Exited;
    char buf[kReadChunk];
    while (from_child.fd >= 0 && !stop) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.outcome = ChildResult::Outcome::TimedOut;
            break;
        }
        // No events asked for the client's response: a pipe or socket whose
        // reader has gone reports POLLERR or POLLHUP all the same.
        pollfd fds[3];
        int n = 0;
        fds[n++] = {from_child.fd, POLLIN, 0};
        const int client = client_fd >= 0 ? n : -1;
        if (client_fd >= 0) fds[n++] = {client_fd, 0, 0};
        const int writing = to_child.fd >= 0 ? n : -1;
        if (to_child.fd >= 0) fds[n++] = {to_child.fd, POLLOUT, 0};
        int ready = poll(fds, n, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (client >= 0 && (fds[client].revents & (POLLERR | POLLHUP))) {
            result.outcome = ChildResult::Outcome::ClientGone;
            break;
        }
        if (writing >= 0 && fds[writing].revents) feed(to_child, input, written);
        if (fds[0].revents) {
            ssize_t r = read(from_child.fd, buf, sizeof buf);
            if (r > 0) {
                result.output.append(buf, static_cast<size_t>(r));
                if (result.output.size() > max_output) {
                    result.outcome = ChildResult::Outcome::TooLarge;
                    stop = true;
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                from_child.close_now();
            }
        }
    }
    to_child.close_now();
    from_child.close_now();

    // Its output is complete; the service gets the rest of the time to exit.
    int status = 0;
    bool reaped = false;
    if (result.outcome == ChildResult::Outcome::Exited) {
        // A pidfd becomes readable when the process ends; without one
        // (older kernels) the wait polls.
        Fd exit_fd{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
        while (now_ms() < deadline) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                reaped = true;
                break;
            }
            if (w < 0 && errno != EINTR) break;
            long long left = deadline - now_ms();
            if (exit_fd.fd >= 0 && left > 0) {
                pollfd p = {exit_fd.fd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
            } else {
                struct timespec pause = {0, 200 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        if (!reaped) result.outcome = ChildResult::Outcome::TimedOut;
    }
    if (!reaped) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    g_running_child.store(0);
    if (result.outcome == ChildResult::Outcome::Exited) {
        if (WIFEXITED(status)) {
            result.exit_status = WEXITSTATUS(status);
        } else {
            result.outcome = ChildResult::Outcome::Killed;
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}

}  // namespace messaging
