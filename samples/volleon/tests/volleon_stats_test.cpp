// The round-trip arithmetic and the summary text, with known times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VolleonStats.h"

namespace {

// One row of the table below. The received count is not stored: it comes from how many entries
// times has, so {10, 20} with transmitted 3 stands for one lost message.
struct StatsCase {
    const char* what;
    int transmitted;
    std::vector<int64_t> times;
    const char* figures;
};

// The string is built from the returned length, not from the terminator, so a wrong length shows
// up as a mismatch in the comparison.
std::string figures_of(const VolleonStats& stats) {
    char buf[256];
    size_t n = VolleonStatsFormatFigures(&stats, buf, sizeof buf);
    EXPECT_LT(n, sizeof buf);
    return std::string(buf, n);
}

class SummaryOfKnownTimes : public testing::TestWithParam<StatsCase> {};

// Transmitted is set directly because only answers pass through VolleonStatsAddAnswer, which
// counts them and updates sums and extremes. The times go in as listed: in {3000, 1000, 2000} the
// smallest is neither first nor last, so min has to be found by comparing.
TEST_P(SummaryOfKnownTimes, PrintsPingStyleFigures) {
    const StatsCase& c = GetParam();
    VolleonStats stats;
    VolleonStatsReset(&stats);
    stats.transmitted = c.transmitted;
    for (int64_t t : c.times) VolleonStatsAddAnswer(&stats, t);
    EXPECT_EQ(figures_of(stats), c.figures) << c.what;
}

// Times are in microseconds and printed as milliseconds; the "time" figure is their sum, so 3000 +
// 1000 + 2000 gives 6.000ms. Averages drop the fraction towards zero: {0, 3} gives 1, and {-5000,
// -1} gives -5001 / 2 = -2500. Test names are built from the index because gtest allows no spaces
// in them; the wording in what appears only when a case fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryOfKnownTimes,
    testing::Values(StatsCase{"nothing sent",
                              0,
                              {},
                              "0 messages transmitted, 0 received, 0% loss, time 0.000ms\n"
                              "Round-Trip min/avg/max/mdev = 0.000/0.000/0.000/0.000 msec\n"},
                    StatsCase{"no answer at all",
                              3,
                              {},
                              "3 messages transmitted, 0 received, 100% loss, time 0.000ms\n"
                              "Round-Trip min/avg/max/mdev = 0.000/0.000/0.000/0.000 msec\n"},
                    StatsCase{"one answer",
                              1,
                              {1234567},
                              "1 messages transmitted, 1 received, 0% loss, time 1234.567ms\n"
                              "Round-Trip min/avg/max/mdev = 1234.567/1234.567/1234.567/0.000 msec\n"},
                    // mean square 14000000/3 = 4666666, minus 2000^2: sqrt(666666) = 816.5
                    StatsCase{"three of four answered",
                              4,
                              {3000, 1000, 2000},
                              "4 messages transmitted, 3 received, 25% loss, time 6.000ms\n"
                              "Round-Trip min/avg/max/mdev = 1.000/2.000/3.000/0.816 msec\n"},
                    // sqrt(4 - 1) = 1.73 rounds to 2 microseconds
                    StatsCase{"mdev rounds to the nearest microsecond",
                              2,
                              {0, 3},
                              "2 messages transmitted, 2 received, 0% loss, time 0.003ms\n"
                              "Round-Trip min/avg/max/mdev = 0.000/0.001/0.003/0.002 msec\n"},
                    StatsCase{"loss percent is truncated",
                              3,
                              {10, 20},
                              "3 messages transmitted, 2 received, 33% loss, time 0.030ms\n"
                              "Round-Trip min/avg/max/mdev = 0.010/0.015/0.020/0.005 msec\n"},
                    StatsCase{"negative times (a peer echoing a later clock)",
                              2,
                              {-5000, -1},
                              "2 messages transmitted, 2 received, 0% loss, time -5.001ms\n"
                              "Round-Trip min/avg/max/mdev = -5.000/-2.500/-0.001/2.500 msec\n"},
                    // Squares beyond 2^31: 10^10 and 9*10^10 need 64 bits, and so
                    // does the mean square 5*10^10 and the squared average 4*10^10.
                    StatsCase{"ordinary times whose squares pass 2^31",
                              2,
                              {100000, 300000},
                              "2 messages transmitted, 2 received, 0% loss, time 400.000ms\n"
                              "Round-Trip min/avg/max/mdev = 100.000/200.000/300.000/100.000 msec\n"},
                    // 50-minute round trips: the sum needs more than 32 bits, and the sum
                    // of squares wraps 64 bits, so the integer mean square falls below the
                    // squared average: no root of a negative number, mdev 0.
                    StatsCase{
                        "sums beyond 32 bits, squares wrapping",
                        2,
                        {3000000000LL, 3000000000LL},
                        "2 messages transmitted, 2 received, 0% loss, time 6000000.000ms\n"
                        "Round-Trip min/avg/max/mdev = 3000000.000/3000000.000/3000000.000/0.000 msec\n"}),
    [](const testing::TestParamInfo<StatsCase>& info) { return "case" + std::to_string(info.index); });

// The fields are filled by hand because real answers cannot get here unless the sum of squares
// wraps: dropping fractions alone never takes the mean square below the squared average. Here 20 -
// 25 = -5 has no real root, and the summary must give 0.
TEST(VolleonSummary, MdevIsZeroWhenMeanSquareIsBelowAverageSquared) {
    VolleonStats stats;
    VolleonStatsReset(&stats);
    stats.transmitted = stats.received = 2;
    stats.sum = 10;     // avg 5, squared 25
    stats.sum_sq = 40;  // mean square 20
    stats.min = 4;
    stats.max = 6;
    VolleonSummary s;
    VolleonStatsSummarize(&stats, &s);
    EXPECT_EQ(s.avg, 5);
    EXPECT_EQ(s.mdev, 0);
}

// After the reset received is 0, and that alone must mark the next answer as the first. The stale
// values are chosen to survive an ordinary update: -7 is below 500 and 1000000 above it, so
// comparing would keep both, and adding would give a sum of 1499.
TEST(VolleonSummary, FirstAnswerStartsExtremesAndSumsAfresh) {
    VolleonStats stats;
    VolleonStatsReset(&stats);
    stats.sum = 999;
    stats.sum_sq = 999;
    stats.min = -7;
    stats.max = 1000000;
    VolleonStatsAddAnswer(&stats, 500);
    EXPECT_EQ(stats.received, 1);
    EXPECT_EQ(stats.min, 500);
    EXPECT_EQ(stats.max, 500);
    EXPECT_EQ(stats.sum, 500);
    EXPECT_EQ(stats.sum_sq, 250000);
}

// The arguments are the later time's seconds and microseconds, then the earlier time's. The first
// case is 5000000005 - 999999 = 4999000006.
TEST(VolleonRoundTrip, IsComputedIn64Bits) {
    // 5000 s apart: far beyond what 32-bit microseconds hold.
    EXPECT_EQ(VolleonRoundTrip(5000, 5, 0, 999999), 4999000006LL);
    // The microsecond part alone is negative here (0 - 999999) and has to borrow from the one
    // second between 9 and 10.
    EXPECT_EQ(VolleonRoundTrip(10, 0, 9, 999999), 1);
    // The widest span two int32_t second counts allow, 4294967295 s. The seconds must be widened
    // before they are subtracted, since the difference itself does not fit in 32 bits.
    EXPECT_EQ(VolleonRoundTrip(INT32_MAX, 999999, INT32_MIN, 0),
              (static_cast<int64_t>(INT32_MAX) - INT32_MIN) * 1000000 + 999999);
}

// The pair 5 and -5 covers the sign: -5 / 1000 is 0 in integers and carries no minus, so the sign
// has to be written separately from the whole milliseconds. It also covers padding the fraction to
// three digits.
TEST(VolleonFormatMsec, MatchesThreeDecimalMilliseconds) {
    struct {
        int64_t usec;
        const char* text;
    } cases[] = {
        {0, "0.000"},
        {5, "0.005"},
        {-5, "-0.005"},
        {1000, "1.000"},
        {1234567, "1234.567"},
        {-1234567, "-1234.567"},
        {INT64_MAX, "9223372036854775.807"},
    };
    for (const auto& c : cases) {
        char buf[32];
        size_t n = VolleonFormatMsec(c.usec, buf);
        // The first check covers the returned length, the second that a terminator stands right
        // after those characters.
        EXPECT_EQ(std::string(buf, n), c.text);
        EXPECT_STREQ(buf, c.text);
    }
}

// Writing and reading happen one after the other on the same thread. That works because the whole
// text is under 500 bytes and fits in the pipe's buffer, so the write does not wait for a reader.
TEST(VolleonStatsWrite, HeadsTheFiguresWithTheEndpoint) {
    VolleonStats stats;
    VolleonStatsReset(&stats);
    stats.transmitted = 1;
    VolleonStatsAddAnswer(&stats, 2500);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string endpoint(300, 'e');  // longer than any fixed line buffer
    VolleonStatsWrite(fds[1], &stats, endpoint.c_str());
    // The write end must be closed before the loop below: read returns 0 only when no writer is
    // left, and would otherwise block.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    EXPECT_EQ(text, "\n--- " + endpoint +
                        " volleon statistics ---\n"
                        "1 messages transmitted, 1 received, 0% loss, time 2.500ms\n"
                        "Round-Trip min/avg/max/mdev = 2.500/2.500/2.500/0.000 msec\n");
}

}  // namespace
