#include "command_case.h"

#include <gtest/gtest.h>

#include "process.h"
#include "text_pieces.h"

namespace kalvor_test {

void expect_command_case(const std::string& program, const CommandCase& c, const ArgumentFiller& fill) {
    std::vector<std::string> argv = {program};
    for (const std::string& arg : c.args) argv.push_back(fill ? fill(arg) : arg);
    ProcessOptions options;
    options.input = c.input;
    ProcessResult r = run(argv, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err);
    }
    expect_in_order(r.err, c.contains);
    for (const std::string& piece : c.absent)
        EXPECT_EQ(r.err.find(piece), std::string::npos) << "unexpected: " << piece << "\n" << r.err;
}

}  // namespace kalvor_test
