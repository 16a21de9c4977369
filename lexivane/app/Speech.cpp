#include "Speech.h"

#include <kwin/Window.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace {

// A headword is short; a longer text is cut, so that a call costs little.
constexpr size_t kMaxSpoken = 1000;

// Runs espeak-ng with text on its standard input (never on its command
// line, where a text beginning with "-" would be an option); "" when it
// spoke.
std::string RunEspeak(const std::string& text) {
    std::vector<std::string> args = {"espeak-ng", "-v", VoiceFor(text), "--stdin"};
    if (const char* file = std::getenv("LEXIVANE_SPEECH_FILE"); file && *file) {
        args.push_back("-w");
        args.push_back(file);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A socket pair rather than a pipe: a send to a reader that has gone
    // is an error here, not a SIGPIPE for the whole program.
    int input[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return std::string("cannot make a socket pair: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        return spawned == ENOENT ? "espeak-ng is not installed"
                                 : std::string("cannot start espeak-ng: ") + std::strerror(spawned);
    }
    // espeak-ng reads to the end of its input before it speaks.
    std::string spoken = text.substr(0, kMaxSpoken) + "\n";
    for (size_t done = 0; done < spoken.size();) {
        ssize_t n = send(input[1], spoken.data() + done, spoken.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(input[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return "espeak-ng failed (status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
}

}  // namespace

const char* VoiceFor(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return "ja";
    return "en";
}

void SpeakAloud(const std::string& text, std::function<void(const std::string& error)> done) {
    auto error = std::make_shared<std::string>();
    auto work = [text, error] { *error = RunEspeak(text); };
    auto finish = [error, done = std::move(done)] { done(*error); };
    if (kwin::Backend* backend = kwin::CurrentBackend())
        backend->RunInBackground(std::move(work), std::move(finish));
    else {
        work();
        finish();
    }
}
