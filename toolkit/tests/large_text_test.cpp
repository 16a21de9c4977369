// Large texts are taken into the tree whole from the request's bytes and
// then shared by the strings read from them and the trees they are written
// into: what a caller sees must be what it would see with copies.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <string>

#include "envelope_text.h"

namespace {

using kalvor_test::envelope_text;
using kalvor_test::parse_envelope_text;
using kalvor_test::repeated;

const std::string kBig = repeated("P", 100000);

std::string request_with(const std::string& inner) {
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<m:V xmlns:m=\"urn:v\">" +
           inner + "</m:V></e:Body></e:Envelope>";
}

// The "string" value of child x of block V, or rc's text when it fails.
std::string value_of(KalvorEnvelope* env, const char* child = "x") {
    KalvorBlock* block = nullptr;
    KalvorString* s = nullptr;
    if (KalvorEnvelopeGetBodyBlockMB(env, "V", &block) != KALVOR_OK) return "no block";
    int rc = KalvorBlockGetChildValueMB(block, child, "string", &s);
    if (rc != KALVOR_OK) return "rc " + std::to_string(rc);
    char* text = nullptr;
    size_t length = 0;
    rc = KalvorStringGetStringMBWithAllocator(s, nullptr, &length, &text);
    KalvorStringRelease(s);
    if (rc != KALVOR_OK) return "rc " + std::to_string(rc);
    std::string out(text, length);
    free(text);
    return out;
}

struct TextCase {
    const char* name;
    std::string markup;  // the content of <x>
    std::string value;   // what the parser makes of it
};

class LargeTexts : public ::testing::TestWithParam<TextCase> {};

// The parser still reads every character: references, line ends, text
// around child elements and non-ASCII text come out as libxml2 makes them.
TEST_P(LargeTexts, ReadAsTheParserReadsThem) {
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(request_with("<x>" + GetParam().markup + "</x>"), &env), KALVOR_OK);
    EXPECT_EQ(value_of(env), GetParam().value);
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LargeTexts,
    ::testing::Values(TextCase{"Plain", kBig, kBig}, TextCase{"ThenAReference", kBig + "&amp;Q", kBig + "&Q"},
                      TextCase{"ReferenceFirst", "&lt;" + kBig, "<" + kBig},
                      TextCase{"CrLf", kBig + "\r\nQ", kBig + "\nQ"},
                      TextCase{"NonAscii", "\xC3\xA9" + kBig + "\xC3\xA9", "\xC3\xA9" + kBig + "\xC3\xA9"},
                      TextCase{"CData", "<![CDATA[" + kBig + "]]>", kBig},
                      TextCase{"ThenCData", kBig + "<![CDATA[<Q>]]>", kBig + "<Q>"},
                      TextCase{"AroundAComment", kBig + "<!--c-->" + kBig, kBig + kBig},
                      TextCase{"ClosingBracketsAlone", kBig + "]]", kBig + "]]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Errors inside a large text are the parser's own, wherever they lie.
TEST(LargeTexts, ErrorsDeepInsideAreStillFound) {
    for (const std::string& markup : {kBig + "\x01" + "Q", kBig + "]]>" + "Q", kBig + "\xFF" + "Q"}) {
        KalvorEnvelope* env = nullptr;
        EXPECT_NE(parse_envelope_text(request_with("<x>" + markup + "</x>"), &env), KALVOR_OK);
        EXPECT_EQ(env, nullptr);
    }
}

// A string read from a large text, written into an answer, outlives the
// request; changing the request's text afterwards changes neither.
TEST(LargeTexts, AnEchoedTextOutlivesItsRequestAndIsItsOwn) {
    KalvorEnvelope* request = nullptr;
    ASSERT_EQ(parse_envelope_text(request_with("<x>" + kBig + "</x><y>" + kBig + "Q</y>"), &request),
              KALVOR_OK);
    KalvorBlock* in = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetBodyBlockMB(request, "V", &in), KALVOR_OK);
    KalvorString* text = nullptr;
    ASSERT_EQ(KalvorBlockGetChildValueMB(in, "x", "string", &text), KALVOR_OK);
    KalvorString* copy = nullptr;
    ASSERT_EQ(KalvorStringDuplicate(text, &copy), KALVOR_OK);

    KalvorEnvelope* answer = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, &answer), KALVOR_OK);
    KalvorBlock* out = nullptr;
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockMB(answer, "V", &out), KALVOR_OK);
    ASSERT_EQ(KalvorBlockSetChildValueMB(out, "x", "string", &text), KALVOR_OK);
    // Into a parsed envelope too, which has interned strings of its own.
    KalvorEnvelope* other = nullptr;
    ASSERT_EQ(parse_envelope_text(request_with("<x>old</x>"), &other), KALVOR_OK);
    KalvorBlock* other_block = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetBodyBlockMB(other, "V", &other_block), KALVOR_OK);
    ASSERT_EQ(KalvorBlockSetChildValueMB(other_block, "x", "string", &copy), KALVOR_OK);

    KalvorString* changed = nullptr;
    ASSERT_EQ(KalvorStringCreateWithMB("changed", &changed), KALVOR_OK);
    ASSERT_EQ(KalvorBlockSetChildValueMB(in, "x", "string", &changed), KALVOR_OK);
    EXPECT_EQ(value_of(request), "changed");
    KalvorEnvelopeRelease(request);
    KalvorStringRelease(changed);

    int cmp = 1;
    ASSERT_EQ(KalvorStringCompareMB(copy, kBig.c_str(), &cmp), KALVOR_OK);
    EXPECT_EQ(cmp, 0);
    KalvorStringRelease(text);
    KalvorStringRelease(copy);
    EXPECT_EQ(value_of(answer), kBig);
    EXPECT_EQ(value_of(other), kBig);
    EXPECT_NE(envelope_text(answer).find(">" + kBig + "</x>"), std::string::npos);
    KalvorEnvelopeRelease(answer);
    KalvorEnvelopeRelease(other);
}

// A UTF-8 byte order mark is skipped when the caller names UTF-8 too.
TEST(LargeTexts, AByteOrderMarkWithTheCharsetUtf8IsRead) {
    KalvorEnvelope* env = nullptr;
    EXPECT_EQ(parse_envelope_text("\xEF\xBB\xBF" + request_with("<x>" + kBig + "</x>"), &env, "utf-8"),
              KALVOR_OK);
    EXPECT_EQ(value_of(env), kBig);
    KalvorEnvelopeRelease(env);
}

}  // namespace
