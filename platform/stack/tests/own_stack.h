// `stack` commands as the tests run them, and a stack of a test's own on a
// port where no other runs, whose state folder goes when the test is done:
// nothing of it meets a later `stack up` on that port.
#pragma once

#include <map>
#include <string>

#include "process.h"

namespace stack_test {

// `stack COMMAND` for PORT, with the tests' dictionaries, the other ports
// derived from PORT, and env added to the environment.
kalvor_test::ProcessResult run_stack(const std::string& command, int port,
                                     const std::map<std::string, std::string>& env = {});

class OwnStack {
public:
    // $BUILD/stack/PORT is made anew, empty.
    explicit OwnStack(int port);
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;
    // `down`, then the state folder removed.
    ~OwnStack();

    const std::string& state() const { return state_; }
    kalvor_test::ProcessResult run(const std::string& command,
                                   const std::map<std::string, std::string>& env = {}) const {
        return run_stack(command, port_, env);
    }

private:
    int port_;
    std::string state_;
};

}  // namespace stack_test
