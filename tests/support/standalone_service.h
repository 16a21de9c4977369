// A standalone build of a service (an HTTP server of its own) that a test
// starts and stops when it is done.
#pragma once

#include "process.h"

#include <map>
#include <string>
#include <vector>

namespace kalvor_test {

// The path of a standalone build: the suite's, else one only the tests use.
std::string standalone(const std::string& name);

class StandaloneService {
public:
    // Starts argv with env, on a port the system chooses unless env sets
    // KALVOR_STANDALONE_PORT, and waits (at most 10 s) for the line that it
    // serves, which gives the port; its standard error goes to a file that
    // err() reads.
    explicit StandaloneService(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env = {});
    StandaloneService(const StandaloneService&) = delete;
    StandaloneService& operator=(const StandaloneService&) = delete;
    ~StandaloneService() { stop(); }

    // Whether it serves (the wait above saw the line in time).
    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

    // Stops it (SIGTERM) and returns its exit status, or -1 when it did not
    // run.
    int stop();

    // What it has written on its standard error so far.
    std::string err() const { return read_file(err_path_); }

private:
    BackgroundProcess process_;
    std::string err_path_;
    int port_ = 0;
    int status_ = -1;
};

}  // namespace kalvor_test
