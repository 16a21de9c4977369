#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

ChildResult run_child(const std::string& program, const std::string& input, long timeout_ms,
                      size_t max_output) {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.fd, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // ignored here, but not for the service
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (passed_on(*e)) env.push_back(*e);
    env.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    child_in.close_now();
    child_out.close_now();
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }

    fcntl(to_child.fd, F_SETFL, fcntl(to_child.fd, F_GETFL) | O_NONBLOCK);
    fcntl(from_child.fd, F_SETFL, fcntl(from_child.fd, F_GETFL) | O_NONBLOCK);
    if (input.empty()) to_child.close_now();

    const long long deadline = now_ms() + timeout_ms;
    size_t written = 0;
    bool stop = false;
    result.outcome = ChildResult::Outcome::Exited;
    char buf[65536];
    while (from_child.fd >= 0 && !stop) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.outcome = ChildResult::Outcome::TimedOut;
            break;
        }
        pollfd fds[2];
        int n = 0;
        fds[n++] = {from_child.fd, POLLIN, 0};
        if (to_child.fd >= 0) fds[n++] = {to_child.fd, POLLOUT, 0};
        int ready = poll(fds, n, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (n == 2 && fds[1].revents) {
            ssize_t w = write(to_child.fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A service that stops reading early gets no more.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) to_child.close_now();
        }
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
