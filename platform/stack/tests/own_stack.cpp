/*
 * Runs the stack script as a child process with a test environment, and ties a stack's state
 * folder to an object's lifetime: emptied on construction, brought down and removed on
 * destruction.
 */
#include "own_stack.h"

#include <filesystem>

namespace stack_test {

kalvor_test::ProcessResult run_stack(const std::string& command, int port,
                                     const std::map<std::string, std::string>& env) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_BUILD_DIR", KALVOR_TEST_BUILD_DIR},
                   {"KALVOR_STACK_PORT", std::to_string(port)},
                   {"KALVOR_DICTD_PORT", ""},
                   {"KALVOR_STACK_HTTPS_PORT", ""},
                   {"KALVOR_STACK_DICTS", KALVOR_STACK_DICTS}};
    // Applied last, so a caller's value replaces a default of the same name.
    for (const auto& [name, value] : env) options.env[name] = value;
    return kalvor_test::run({KALVOR_STACK_SCRIPT, command}, options);
}

OwnStack::OwnStack(int port)
    : port_(port), state_(std::string(KALVOR_TEST_BUILD_DIR) + "/stack/" + std::to_string(port)) {
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_);
}

OwnStack::~OwnStack() {
    run("down");
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
}

}  // namespace stack_test
