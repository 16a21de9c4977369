// Runs a program the way a user would, and captures what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kalvor_test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

struct ProcessOptions {
    std::string input;                       // written to standard input
    std::map<std::string, std::string> env;  // added to the environment
    std::string cwd;                         // "" = the current folder
    int timeout_seconds = 60;                // killed after this
};

// Runs argv[0] (a path, or a name looked up on PATH) to completion.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs a CGI program as a web server does for a request with that body: the
// body on standard input, REQUEST_METHOD, CONTENT_LENGTH and CONTENT_TYPE
// ("text/xml; charset=utf-8") set. A GET or HEAD without a body gets no
// CONTENT_LENGTH or CONTENT_TYPE, as RFC 3875 has it. extra_env comes last
// and may override any of them.
ProcessResult run_cgi(const std::string& program, const std::string& body,
                      const std::map<std::string, std::string>& extra_env = {},
                      const std::string& method = "POST");
// The same for a program that takes arguments.
ProcessResult run_cgi(const std::vector<std::string>& argv, const std::string& body,
                      const std::map<std::string, std::string>& extra_env = {},
                      const std::string& method = "POST");

// A program left running in the background, its standard input /dev/null
// and its output in files. Stopped when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess() { stop(); }

    // Starts argv[0] (a path, or a name looked up on PATH) with options.env
    // and options.cwd as run() does (input and timeout_seconds do not
    // apply). Standard output goes to out_path, standard error to err_path,
    // or to out_path as well when err_path is "". Descriptors the caller
    // opened without close-on-exec are inherited. False when it cannot be
    // started or this one already runs a program.
    bool start(const std::vector<std::string>& argv, const ProcessOptions& options = {},
               const std::string& out_path = "/dev/null", const std::string& err_path = "");

    // Started, and not yet seen to end.
    bool running() const { return pid_ > 0; }

    // The program's process id while it runs, -1 otherwise.
    pid_t pid() const { return pid_; }

    // Sends sig to the program while it runs.
    void kill(int sig) const;

    // The exit status (128 + signal number when a signal ended it) once the
    // program has ended within timeout; -1 while it runs on.
    int wait(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL when it has not ended within grace; returns once
    // it has ended.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
};

// The path of a console program or stdio build, and of a cgi build.
std::string bin(const std::string& name);
std::string cgi(const std::string& name);

// The whole content of a file ("" when it cannot be read), and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// What a file that held before holds beyond it now, for a check of what a
// program appended (small to compare, where the whole file may be large);
// a note instead when it no longer begins with before.
std::string appended_to(const std::string& path, const std::string& before);

// A fresh empty folder under the build tree, unique to this test process.
std::string temp_dir(const std::string& name);

// Gives path, and all a folder there holds, to the owner of folder, when
// the tests run as root and folder is another user's: what a test made as
// root where a program that runs as that user writes.
void give_to_owner_of(const std::string& folder, const std::string& path);

}  // namespace kalvor_test
