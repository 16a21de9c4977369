// Salutor's greeting: the handler itself, the cgi build run as a web server
// runs it, and the cgi build behind the stack's web server.
#include <gtest/gtest.h>
#include <kalvor/KalvorService.h>

#include <string>

#include "SalutorHandler.h"
#include "envelope_text.h"
#include "process.h"
#include "stack_env.h"
#include "string_text.h"

namespace {

using kalvor_test::envelope_text;

// Checks the greeting by two routes that share one set of helpers. A request envelope is built in
// memory, then either serialised and piped through the cgi program or handed straight to the
// handler in this process. The response is reduced to a single string by reply_of and compared
// with the expected greeting, while the text logged on standard error is compared in full. The
// helpers record failures with EXPECT, so they do not stop the calling test.
KalvorEnvelope* parse(const std::string& text) {
    KalvorEnvelope* env = nullptr;
    EXPECT_EQ(kalvor_test::parse_envelope_text(text, &env), 0) << text;
    return env;
}

// A request whose body block is block_name, with MyName set to name unless
// name is null.
KalvorEnvelope* make_request(const char* block_name, const char* name) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    EXPECT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &env), 0);
    EXPECT_EQ(KalvorEnvelopeAddBodyBlockMB(env, block_name, &block), 0);
    // Any namespace will do: Salutor does not look at it.
    EXPECT_EQ(KalvorBlockSetNamespaceMB(block, "urn:any-caller", "c"), 0);
    // An empty name still adds a MyName element, while null leaves it out, so the two cases send
    // different messages.
    if (name) {
        KalvorString* s = nullptr;
        EXPECT_EQ(KalvorStringCreateWithMB(name, &s), 0);
        EXPECT_EQ(KalvorBlockSetChildValueMB(block, "MyName", "string", &s), 0);
        KalvorStringRelease(s);
    }
    // The caller owns the envelope and releases it.
    return env;
}

// The Reply of a HelloResponse in the Hello namespace; "(none)" otherwise.
std::string reply_of(KalvorEnvelope* response) {
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(response, "HelloResponse", &block);
    if (!block) return "(none)";
    int same = 0;
    KalvorBlockIsSameNamespaceMB(block, kSalutorNamespace, &same);
    if (!same) return "(wrong namespace)";
    KalvorString* s = nullptr;
    if (KalvorBlockGetChildValueMB(block, "Reply", "string", &s) != 0) return "(none)";
    return kalvor_test::take_text(s, "(none)");
}

struct GreetingCase {
    const char* what;
    const char* name;     // null: no MyName element
    const char* greeted;  // the name as the greeting and the log show it
};

// The markup case is literal text: unescaping it once too often would turn &amp; into & and break
// the match.
const GreetingCase kGreetings[] = {
    {"a name", "Taro", "Taro"},
    {"an empty name", "", "who are you?"},
    {"no name", nullptr, "who are you?"},
    {"a Japanese name", "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e",
     "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e"},
    {"markup in the name", "<b>&amp;</b>", "<b>&amp;</b>"},
};

class SalutorTest : public testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, though TearDown still
    // runs.
    void SetUp() override { ASSERT_EQ(KalvorInitialize(nullptr), 0); }
    void TearDown() override { KalvorUltimate(); }
};

TEST_F(SalutorTest, CgiBuildGreetsAndLogsNameAndReply) {
    for (const auto& c : kGreetings) {
        SCOPED_TRACE(c.what);
        KalvorEnvelope* request = make_request("Hello", c.name);
        std::string body = envelope_text(request);
        KalvorEnvelopeRelease(request);

        auto r = kalvor_test::run_cgi(
            kalvor_test::cgi("Salutor.cgi"), body,
            {{"HTTP_SOAPACTION", "\"\""}, {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_PROTOCOL", "HTTP/1.1"}});
        EXPECT_EQ(r.status, 0);
        std::string greeted = c.greeted;
        // This is an exact match, so one extra line on standard error fails the case.
        EXPECT_EQ(r.err, "Salutor: my name = " + greeted + "\nSalutor: reply = Hello, " + greeted + "!\n");

        // The headers end at the first blank line, with either line ending. For "A: b" split is 4,
        // and the body starts at 8 after CRLF pairs or at 6 after bare newlines.
        size_t split = r.out.find("\r\n\r\n");
        size_t skip = 4;
        if (split == std::string::npos) {
            split = r.out.find("\n\n");
            skip = 2;
        }
        ASSERT_NE(split, std::string::npos) << r.out;
        std::string headers = r.out.substr(0, split);
        EXPECT_EQ(headers.find("Status: 500"), std::string::npos) << headers;
        KalvorEnvelope* response = parse(r.out.substr(split + skip));
        EXPECT_EQ(reply_of(response), "Hello, " + greeted + "!");
        KalvorEnvelopeRelease(response);
    }
}

// The name reaches the log with its control characters escaped: a name
// cannot write a line of its own into the web server's log.
TEST_F(SalutorTest, ANameCannotForgeALogLine) {
    KalvorEnvelope* request = make_request("Hello", "Taro\nSalutor: forged");
    KalvorEnvelope* response = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SalutorHelloHandler(request, &response, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Salutor: my name = Taro\\nSalutor: forged\nSalutor: reply = Hello, Taro\\nSalutor: forged!\n");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(reply_of(response), "Hello, Taro\nSalutor: forged!");
    KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
}

// The block does carry MyName "Taro", so the anonymous greeting shows that a name outside a Hello
// block is ignored.
TEST_F(SalutorTest, RequestWithoutHelloBlockIsAnsweredAsAnonymous) {
    KalvorEnvelope* request = make_request("Goodbye", "Taro");
    KalvorEnvelope* response = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SalutorHelloHandler(request, &response, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Salutor: my name = who are you?\nSalutor: reply = Hello, who are you?!\n");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(reply_of(response), "Hello, who are you?!");
    // reply_of checks the namespace but not the prefix, so the m: prefix is looked for in the
    // serialised text.
    EXPECT_NE(envelope_text(response).find("<m:HelloResponse"), std::string::npos) << envelope_text(response);
    KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
}

}  // namespace
