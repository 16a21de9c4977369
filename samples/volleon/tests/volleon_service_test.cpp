// VolleonService echoes what it is sent: the handler itself, and the stdio
// build run as the messaging server runs it.
#include <gtest/gtest.h>
#include <kalvor/KalvorService.h>

#include <climits>
#include <string>

#include "Volleon.h"
#include "VolleonHandler.h"
#include "envelope_text.h"
#include "process.h"
#include "string_text.h"

namespace {

using kalvor_test::envelope_text;

// The defaults differ from every value the tests expect. A missing value therefore cannot pass for
// the zeroes and the empty string that the handler gives when it has nothing to echo.
struct Echo {
    int sec = 12345;  // stays when the response lacks the value
    int usec = 12345;
    std::string text = "(absent)";
};

// A request with a body block of that name holding the three values.
KalvorEnvelope* make_request(const char* block_name, int sec, int usec, const std::string& text) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* s = nullptr;
    // These are EXPECT checks because the function returns a value, and gtest's ASSERT macros work
    // only in void functions.
    EXPECT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &env), 0);
    EXPECT_EQ(KalvorEnvelopeAddBodyBlockMB(env, block_name, &block), 0);
    EXPECT_EQ(KalvorBlockSetNamespaceMB(block, VOLLEON_NS, "m"), 0);
    EXPECT_EQ(KalvorBlockSetChildValueMB(block, "TimeSec", "int", &sec), 0);
    EXPECT_EQ(KalvorBlockSetChildValueMB(block, "TimeUSec", "int", &usec), 0);
    EXPECT_EQ(KalvorStringCreateWithMB(text.c_str(), &s), 0);
    EXPECT_EQ(KalvorBlockSetChildValueMB(block, "SendString", "string", &s), 0);
    // The string is released here once the block has been given it. The envelope goes to the
    // caller, who must release it; the block is reached through the envelope and is not released
    // by itself.
    KalvorStringRelease(s);
    return env;
}

Echo read_echo(KalvorEnvelope* response) {
    Echo echo;
    KalvorBlock* block = nullptr;
    EXPECT_EQ(KalvorEnvelopeGetBodyBlockMB(response, "VolleonResponse", &block), 0);
    if (!block) {
        ADD_FAILURE() << "no VolleonResponse block in " << envelope_text(response);
        return echo;
    }
    int same = 0;
    EXPECT_EQ(KalvorBlockIsSameNamespaceMB(block, VOLLEON_NS, &same), 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "ReplyTimeSec", "int", &echo.sec), 0);
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "ReplyTimeUSec", "int", &echo.usec), 0);
    KalvorString* s = nullptr;
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "ReplyString", "string", &s), 0);
    echo.text = kalvor_test::take_text(s);
    return echo;
}

// Runs the stdio build with the request on standard input.
Echo echo_through_stdio_build(KalvorEnvelope* request) {
    // The request crosses a process boundary as text, so this way also covers the parsing and
    // writing of envelopes, which a direct call to the handler skips.
    kalvor_test::ProcessOptions options;
    options.input = envelope_text(request);
    auto result = kalvor_test::run({kalvor_test::bin("VolleonService")}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // the service writes nothing besides its answer
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(kalvor_test::parse_envelope_text(result.out, &response), 0) << result.out.substr(0, 500);
    // When the output cannot be parsed there is no response, and the untouched defaults make the
    // caller's checks fail instead of a null pointer being read.
    Echo echo = response ? read_echo(response) : Echo{};
    KalvorEnvelopeRelease(response);
    return echo;
}

// The handler answers request with zeroes and an empty string.
void expect_empty_echo(KalvorEnvelope* request) {
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(VolleonHandler(request, &response, nullptr), 0);
    // This ASSERT leaves only the helper, so the calling test still goes on to release its
    // request.
    ASSERT_NE(response, nullptr);
    Echo echo = read_echo(response);
    EXPECT_EQ(echo.sec, 0);
    EXPECT_EQ(echo.usec, 0);
    EXPECT_EQ(echo.text, "");
    KalvorEnvelopeRelease(response);
}

class VolleonServiceTest : public testing::Test {
protected:
    // The library must be up before a test builds its first envelope. If this fails, gtest skips
    // the test body but still runs TearDown.
    void SetUp() override { ASSERT_EQ(KalvorInitialize(nullptr), 0); }
    void TearDown() override { KalvorUltimate(); }
};

TEST_F(VolleonServiceTest, EchoesTimesBitForBitIncludingNegativeOnes) {
    // The pairs are not all valid times: the service must hand back -999999 or INT_MAX
    // microseconds as they are, without carrying them into the seconds.
    struct {
        int sec, usec;
    } cases[] = {{-1, -999999}, {INT_MIN, INT_MAX}, {0, 0}, {1700000000, 999999}};
    for (const auto& c : cases) {
        KalvorEnvelope* request = make_request("Volleon", c.sec, c.usec, "x");
        Echo echo = echo_through_stdio_build(request);
        EXPECT_EQ(echo.sec, c.sec);
        EXPECT_EQ(echo.usec, c.usec);
        EXPECT_EQ(echo.text, "x");
        KalvorEnvelopeRelease(request);
    }
}

TEST_F(VolleonServiceTest, EchoesAOneMebibyteStringUnchanged) {
    // The same size as the largest filler VolleonClient accepts.
    std::string filler(1048576, 'P');
    KalvorEnvelope* request = make_request("Volleon", 7, 8, filler);
    Echo echo = echo_through_stdio_build(request);
    EXPECT_EQ(echo.text.size(), filler.size());
    EXPECT_TRUE(echo.text == filler);
    KalvorEnvelopeRelease(request);
}

TEST_F(VolleonServiceTest, EchoesTextThatNeedsEscaping) {
    // The "&amp;" and "&#xD;" here are plain text, so they must be escaped once more on the way
    // and come back as these very characters, not as an ampersand and a carriage return. The tab
    // and the bytes beyond ASCII must survive too.
    const std::string text = "<a href=\"x\">&amp; 'q' &#xD;</a>\t\xe6\x97\xa5\xe6\x9c\xac";
    KalvorEnvelope* request = make_request("Volleon", 1, 2, text);
    EXPECT_EQ(echo_through_stdio_build(request).text, text);
    KalvorEnvelopeRelease(request);
}

TEST_F(VolleonServiceTest, AnswersARequestWithoutTheVolleonBlockWithZeroesAndAnEmptyString) {
    // The values are neither zero nor empty, so a handler that read them from the wrong block
    // would be noticed.
    KalvorEnvelope* request = make_request("SomethingElse", 5, 6, "ignored");
    expect_empty_echo(request);
    KalvorEnvelopeRelease(request);
}

// Unreadable values are no error: the handler still returns 0 and sends a complete response, not a
// fault.
TEST_F(VolleonServiceTest, KeepsZeroForEachValueThatCannotBeRead) {
    // TimeSec is not a number, TimeUSec and SendString are missing.
    KalvorEnvelope* request = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &request), 0);
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockMB(request, "Volleon", &block), 0);
    KalvorStringCreateWithMB("not a number", &s);
    KalvorBlockSetChildValueMB(block, "TimeSec", "string", &s);
    KalvorStringRelease(s);
    expect_empty_echo(request);
    KalvorEnvelopeRelease(request);
}

}  // namespace
