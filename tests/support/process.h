// Runs a program the way a user would, and captures what it did.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kalvor_test {

struct ProcessResult {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;      // standard output
    std::string err;      // standard error
};

struct ProcessOptions {
    std::string input;                        // written to standard input
    std::map<std::string, std::string> env;   // added to the environment
    std::string cwd;                          // "" = the current folder
    int timeout_seconds = 60;                 // killed after this
};

// Runs argv[0] (a path, or a name looked up on PATH) to completion.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The path of a console program or stdio build, and of a cgi build.
std::string bin(const std::string& name);
std::string cgi(const std::string& name);

// The whole content of a file ("" when it cannot be read), and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A fresh empty folder under the build tree, unique to this test process.
std::string temp_dir(const std::string& name);

}  // namespace kalvor_test
