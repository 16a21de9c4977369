// A console program run as a user would, with one case of a table of
// command lines: its arguments, what it reads, and what it must show.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kalvor_test {

struct CommandCase {
    const char* name;  // the case's part of the test's name
    std::vector<std::string> args;
    int status;                              // the exit status
    std::string err = "";                    // the whole standard error, when not empty
    std::vector<std::string> contains = {};  // else: pieces of standard error, in order
    std::vector<std::string> absent = {};    // texts standard error does not hold
    std::string input = "";                  // standard input
};

// What a test writes in place of an argument, such as the URL of a service
// of the stack, turned into the argument itself.
using ArgumentFiller = std::function<std::string(const std::string& arg)>;

// Runs program with the case's arguments (each through fill, when given)
// and input, and checks (GoogleTest) its exit status, that nothing came on
// standard output, and standard error as the case says.
void expect_command_case(const std::string& program, const CommandCase& c, const ArgumentFiller& fill = {});

}  // namespace kalvor_test
