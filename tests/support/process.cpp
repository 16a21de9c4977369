#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kalvor_test {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Monotonic, so changes to the wall clock do not move the deadlines computed from it.
long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Starts argv[0] with the file actions, in options.cwd and with our
// environment plus options.env; posix_spawnp's code.
int spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                posix_spawn_file_actions_t* actions, pid_t* pid) {
    // Errors are returned as numbers, as posix_spawnp does, not through errno.
    if (argv.empty()) return EINVAL;
    // Actions run in the order added, so this comes after the caller's: relative output paths are
    // opened from the current folder, not from options.cwd.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions, options.cwd.c_str());

    // Going through a map lets options.env replace an inherited variable instead of leaving two
    // entries with the same name.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // envp and args point into the strings of env_text and argv_copy, so both vectors must be
    // complete before the pointers are taken and stay alive until the spawn.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    return posix_spawnp(pid, args[0], actions, nullptr, args.data(), envp.data());
}

// A child ended by SIGKILL (9) gives 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child must not keep the original pipe ends. With its own copy of in[1] open it would
    // never see end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid;
    int rc = spawn_child(argv, options, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the child's ends go as well: while out[1] or err[1] stayed open here, reading
    // would never reach end of file and the loop below would run to its deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + (argv.empty() ? std::string("nothing") : argv[0]) + ": " +
                                 std::strerror(rc));
    }

    ProcessResult result;
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);
    size_t written = 0;
    int in_fd = in[1];
    // With nothing to send, the child gets end of file at once.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // Writing to a child that has closed its standard input then fails with EPIPE instead of
    // ending the test process. The setting stays in force after the call.
    signal(SIGPIPE, SIG_IGN);
    bool out_open = true, err_open = true;
    long long deadline = now_ms() + options.timeout_seconds * 1000LL;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        long long left = deadline - now_ms();
        // Output read so far is kept, and the status normally becomes 137.
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // The child no longer takes input, which is not an error: the rest counts as
                // written, so the pipe is closed below and reading goes on.
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            // Reached on a hang-up as well as on data; a read of 0 then marks this stream as
            // finished.
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EAGAIN) {
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = exit_status(status);
    return result;
}

ProcessResult run_cgi(const std::string& program, const std::string& body,
                      const std::map<std::string, std::string>& extra_env, const std::string& method) {
    return run_cgi(std::vector<std::string>{program}, body, extra_env, method);
}

ProcessResult run_cgi(const std::vector<std::string>& argv, const std::string& body,
                      const std::map<std::string, std::string>& extra_env, const std::string& method) {
    ProcessOptions options;
    options.input = body;
    options.env["REQUEST_METHOD"] = method;
    // A POST with an empty body still gets CONTENT_LENGTH, as "0".
    if (!body.empty() || (method != "GET" && method != "HEAD")) {
        options.env["CONTENT_LENGTH"] = std::to_string(body.size());
        options.env["CONTENT_TYPE"] = "text/xml; charset=utf-8";
    }
    for (const auto& [k, v] : extra_env) options.env[k] = v;
    return run(argv, options);
}

bool BackgroundProcess::start(const std::vector<std::string>& argv, const ProcessOptions& options,
                              const std::string& out_path, const std::string& err_path) {
    // A program that has ended still counts as running until wait() or stop() has reaped it.
    if (pid_ > 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicating descriptor 1 must follow its opening above. Both streams then share one file
    // offset, so neither overwrites the other.
    if (err_path.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = spawn_child(argv, options, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

void BackgroundProcess::kill(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Checks every 10 ms, and at least once even with a timeout of 0. The status is handed out once:
// pid_ is cleared with it, so a further call returns -1.
int BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    long long deadline = now_ms() + timeout.count();
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return exit_status(status);
        }
        if (now_ms() >= deadline) break;
        usleep(10000);
    }
    return -1;
}

void BackgroundProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // wait() clears pid_ when it reaps the child, so a pid_ still set means the grace ran out.
    if (wait(grace) == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Blocks until the killed child is gone and leaves no zombie.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string bin(const std::string& name) { return std::string(KALVOR_TEST_BIN_DIR) + "/" + name; }
std::string cgi(const std::string& name) { return std::string(KALVOR_TEST_CGI_DIR) + "/" + name; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string appended_to(const std::string& path, const std::string& before) {
    const std::string now = read_file(path);
    // compare stops at the end of now, so a file that has become shorter counts as changed and
    // substr never starts past the end.
    if (now.compare(0, before.size(), before) != 0)
        return "(" + path + " no longer begins with what it held)";
    return now.substr(before.size());
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void give_to_owner_of(const std::string& folder, const std::string& path) {
    struct stat owner;
    if (geteuid() != 0 || stat(folder.c_str(), &owner) != 0 || owner.st_uid == 0) return;
    std::error_code ignored;
    if (lchown(path.c_str(), owner.st_uid, owner.st_gid) != 0 ||
        !std::filesystem::is_directory(path, ignored))
        return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored))
        if (lchown(entry.path().c_str(), owner.st_uid, owner.st_gid) != 0) return;
}

std::string temp_dir(const std::string& name) {
    std::string dir =
        std::string(KALVOR_TEST_BUILD_DIR) + "/test-tmp/" + name + "-" + std::to_string(getpid());
    // A second call with the same name in one process empties the folder the first call returned.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace kalvor_test
