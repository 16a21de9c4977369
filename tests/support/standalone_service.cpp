/*
 * Runs a service's own server in the background and learns its port from the line it writes on
 * standard error. The constructor polls that file until the port is known, the process ends or the
 * tries run out; stop() ends the process and keeps its status for later calls.
 */
#include "standalone_service.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kalvor_test {

std::string standalone(const std::string& name) {
    const std::string own = std::string(KALVOR_TEST_BUILD_DIR) + "/standalone-bin/" + name + ".standalone";
    if (access(own.c_str(), X_OK) == 0) return own;
    return std::string(KALVOR_TEST_BUILD_DIR) + "/test-standalone-bin/" + name + ".standalone";
}

StandaloneService::StandaloneService(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env) {
    static std::atomic<int> started{0};
    err_path_ = temp_dir("standalone-" + std::to_string(++started)) + "/err";
    ProcessOptions options;
    options.env = env;
    // emplace leaves a port the caller has set as it is.
    options.env.emplace("KALVOR_STANDALONE_PORT", "0");
    if (!process_.start(argv, options, "/dev/null", err_path_)) return;
    for (int i = 0; i < 1000; ++i) {
        // "NAME: serving http://127.0.0.1:PORT/ in N workers"
        const std::string said = err();
        const size_t at = said.find(" serving http");
        const size_t end = at == std::string::npos ? at : said.find("/ in ", at);
        // Waiting for the text after the address keeps a half-written line from giving a cut-off
        // port.
        if (end != std::string::npos) {
            port_ = std::atoi(said.c_str() + said.rfind(':', end) + 1);
            return;
        }
        // A zero wait only looks; the status is kept because stop() can no longer collect it once
        // the process has ended.
        status_ = process_.wait(std::chrono::milliseconds(0));
        if (status_ >= 0) return;  // it ended at once
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int StandaloneService::stop() {
    if (process_.running()) {
        process_.kill(SIGTERM);
        status_ = process_.wait(std::chrono::seconds(10));
        if (status_ < 0) process_.stop();
    }
    return status_;
}

}  // namespace kalvor_test
