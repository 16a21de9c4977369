// A VolleonClient run that the test can signal while it is running: its
// standard output and error go to files, read while it runs.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

class Spawned {
public:
    explicit Spawned(const std::vector<std::string>& argv) {
        static int runs = 0;
        std::string dir = kalvor_test::temp_dir("volleon-spawned-" + std::to_string(++runs));
        out_path_ = dir + "/out";
        err_path_ = dir + "/err";
        process_.start(argv, {}, out_path_, err_path_);
    }
    ~Spawned() { process_.kill(SIGKILL); }

    bool started() const { return process_.running(); }
    std::string out() const { return kalvor_test::read_file(out_path_); }
    std::string err() const { return kalvor_test::read_file(err_path_); }

    // Waits until standard output holds text; false after timeout_ms.
    bool wait_for_output(const std::string& text, int timeout_ms) const {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void signal(int sig) const { process_.kill(sig); }

    // The exit status (128 + signal when killed by one); -1 when it is still
    // running after timeout_ms (killed when the object goes).
    int wait(int timeout_ms) { return process_.wait(std::chrono::milliseconds(timeout_ms)); }

private:
    kalvor_test::BackgroundProcess process_;
    std::string out_path_, err_path_;
};
