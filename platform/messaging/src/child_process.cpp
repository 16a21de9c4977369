#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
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

// Starts the service argv[0] with in and out as its standard input and
// output; its pid, or -1. The service runs in a process group of its own
// (the server kills the whole group), with every signal at its default and
// none blocked, as a new program: the server ignores SIGPIPE and handles
// others, which the service must not inherit. It is killed when the
// process that started it ends however it ends, SIGKILL included: a relay
// killed, or ended when its client went away, leaves no service running.
// posix_spawn has no attribute for that parent-death signal, and it cannot
// be asked for from outside the child, so what is spawned is a guard
// (service_guard.c) that asks for it (prctl, kept across exec) and then
// becomes the service; it reports a service it could not start on its fd 3
// (the errno, or nothing once the service runs). That is one exec more
// than a relay would need otherwise, about 0.45 ms here; a library
// preloaded into the service would cost a tenth of it, but a statically
// linked service would then run unguarded.
pid_t spawn_service(char** argv, char** env, int in, int out, std::string& error) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    Fd from_guard{status[0]}, to_relay{status[1]};
    const std::string parent = std::to_string(getpid());
    char* guard_argv[] = {const_cast<char*>(KALVOR_MESSAGING_SERVICE_GUARD),
                          const_cast<char*>(parent.c_str()), argv[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, to_relay.fd, 3);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, guard_argv[0], &actions, &attributes, guard_argv, env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        error = std::string("cannot start ") + guard_argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    to_relay.close_now();
    int failed = 0;
    ssize_t got;
    while ((got = read(from_guard.fd, &failed, sizeof failed)) < 0 && errno == EINTR) {}
    if (got == 0) return pid;
    error = got == sizeof failed ? std::strerror(failed) : "the service's guard ended before it";
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return -1;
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
    pid_t pid = spawn_service(argv, env.data(), child_in.fd, child_out.fd, result.error);
    if (pid < 0) return result;
    // The service is in its process group already: posix_spawn set it
    // before the guard's exec, which it waited for.
    child_in.close_now();
    child_out.close_now();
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
