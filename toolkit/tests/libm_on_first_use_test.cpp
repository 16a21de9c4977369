// The math functions a dynamically linked fast-start program gets from the
// toolkit instead of libm at start: libm is mapped at the first call, which
// leaves errno as it was; each function is the program's own definition and
// gives libm's result and errno.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <string>

#include "process.h"

namespace {

// Called through pointers, so that the compiler neither folds nor inlines
// them: the calls reach the definitions linked into this program.
using One = double (*)(double);
using Two = double (*)(double, double);

struct OneCase {
    const char* name;
    One f;
    double x, expected;
};

bool defined_here(void* address) {
    Dl_info here{}, there{};
    static int anchor;
    return dladdr(address, &there) && dladdr(&anchor, &here) &&
           std::string(there.dli_fname) == std::string(here.dli_fname);
}

TEST(LibmOnFirstUse, LibmIsMappedAtTheFirstCallWhichLeavesErrnoAsItWas) {
    auto r = kalvor_test::run({KALVOR_TEST_LIBM_FIRST_CALL});
    ASSERT_EQ(r.status, 0) << r.err;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime maps libm at start.
    EXPECT_NE(r.out.find("after=1 result=0.481212 errno_kept=1"), std::string::npos) << r.out;
#else
    EXPECT_EQ(r.out, "before=0 after=1 result=0.481212 errno_kept=1\n");
#endif
}

TEST(LibmOnFirstUse, LibmsOwnErrnoReachesTheCaller) {
    volatile Two pow = &::pow;
    errno = 0;
    EXPECT_TRUE(std::isnan(pow(-1.0, 0.5)));
    EXPECT_EQ(errno, EDOM);
}

TEST(LibmOnFirstUse, EachFunctionIsThisProgramsAndGivesLibmsResult) {
    const double pi = 3.14159265358979323846;
    const OneCase ones[] = {
        {"acos", &::acos, 1.0, 0.0},      {"acosh", &::acosh, 1.0, 0.0},
        {"asin", &::asin, 1.0, pi / 2},   {"atan", &::atan, 1.0, pi / 4},
        {"atanh", &::atanh, 0.0, 0.0},    {"cos", &::cos, 0.0, 1.0},
        {"cosh", &::cosh, 0.0, 1.0},      {"exp", &::exp, 1.0, 2.718281828459045},
        {"floor", &::floor, -1.5, -2.0},  {"log", &::log, 1.0, 0.0},
        {"log10", &::log10, 1000.0, 3.0}, {"sin", &::sin, pi / 2, 1.0},
        {"sinh", &::sinh, 0.0, 0.0},      {"sqrt", &::sqrt, 2.25, 1.5},
        {"tan", &::tan, pi / 4, 1.0},     {"tanh", &::tanh, 0.0, 0.0},
        {"trunc", &::trunc, -2.7, -2.0},
    };
    for (const OneCase& c : ones) {
        EXPECT_TRUE(defined_here(reinterpret_cast<void*>(c.f))) << c.name;
        volatile One f = c.f;
        EXPECT_NEAR(f(c.x), c.expected, 1e-12) << c.name;
    }
    volatile Two atan2 = &::atan2, fmod = &::fmod, pow = &::pow;
    for (void* f : {reinterpret_cast<void*>(&::atan2), reinterpret_cast<void*>(&::fmod),
                    reinterpret_cast<void*>(&::pow), reinterpret_cast<void*>(&::frexp),
                    reinterpret_cast<void*>(&::modf), reinterpret_cast<void*>(&::fegetround),
                    reinterpret_cast<void*>(&::fesetround)})
        EXPECT_TRUE(defined_here(f));
    EXPECT_NEAR(atan2(1.0, 1.0), pi / 4, 1e-12);
    EXPECT_DOUBLE_EQ(fmod(7.0, 3.0), 1.0);
    EXPECT_DOUBLE_EQ(pow(2.0, 10.0), 1024.0);
    volatile auto frexp = &::frexp;
    int exponent = 0;
    EXPECT_DOUBLE_EQ(frexp(8.0, &exponent), 0.5);
    EXPECT_EQ(exponent, 4);
    volatile auto modf = &::modf;
    double whole = 0;
    EXPECT_DOUBLE_EQ(modf(2.5, &whole), 0.5);
    EXPECT_DOUBLE_EQ(whole, 2.0);
}

TEST(LibmOnFirstUse, TheRoundingModeIsTheThreadsOwn) {
    volatile auto set = &::fesetround;
    volatile auto get = &::fegetround;
    const int before = get();
    ASSERT_EQ(set(FE_DOWNWARD), 0);
    EXPECT_EQ(get(), FE_DOWNWARD);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    ASSERT_EQ(set(before), 0);
    EXPECT_EQ(get(), before);
}

}  // namespace
