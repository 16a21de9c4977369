// Typed values: numbers that do not fit or do not parse are error codes,
// doubles round-trip bit for bit, Japanese text survives EUC-JP and Shift_JIS.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "envelope_text.h"

namespace {

using kalvor_test::envelope_text;
using kalvor_test::parse_envelope_text;

// An envelope whose body block "V" holds <x>text</x>, parsed from text.
struct Parsed {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    // Puts decl ahead of the envelope and inner inside "V". The parse is checked with EXPECT
    // because ASSERT returns from the enclosing function and cannot be used in a constructor, so
    // after a failed parse the test body still runs.
    explicit Parsed(const std::string& inner, const char* charset = nullptr, const std::string& decl = "") {
        std::string doc = decl +
                          "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                          "<m:V xmlns:m=\"urn:v\">" +
                          inner + "</m:V></e:Body></e:Envelope>";
        EXPECT_EQ(parse_envelope_text(doc, &env, charset), KALVOR_OK);
        KalvorEnvelopeGetBodyBlockMB(env, "V", &block);
    }
    // Only the envelope is released. The block was obtained from it and has no release of its own,
    // so use p.block only while the Parsed is alive.
    ~Parsed() { KalvorEnvelopeRelease(env); }
};

struct IntCase {
    const char* text;
    int rc;
    // Error rows put 0 here, but the test does not read it and expects the earlier content of the
    // output instead.
    int value;  // when rc is 0
};

class IntValues : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntValues, ParseOrFailWithoutTouchingTheValue) {
    Parsed p(std::string("<x>") + GetParam().text + "</x>");
    // 77 is no row's expected value, so a success that writes nothing shows up, and so does a
    // failure that stores 0 or a clamped number.
    int v = 77;
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "x", "int", &v), GetParam().rc) << GetParam().text;
    EXPECT_EQ(v, GetParam().rc == KALVOR_OK ? GetParam().value : 77) << GetParam().text;
}

// The rows sit on both sides of each limit: 2147483647 fits and 2147483648 is a range error, as is
// a number too long even for 64 bits. Surrounding white space and a plus sign are accepted, while
// trailing letters or a fraction are format errors. Empty text is its own case, no value rather
// than bad format.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntValues,
    ::testing::Values(IntCase{"42", KALVOR_OK, 42}, IntCase{" -7\n", KALVOR_OK, -7},
                      IntCase{"+5", KALVOR_OK, 5}, IntCase{"2147483647", KALVOR_OK, 2147483647},
                      IntCase{"-2147483648", KALVOR_OK, INT32_MIN},
                      IntCase{"2147483648", KALVOR_E_VALUE_RANGE, 0},
                      IntCase{"99999999999999999999999", KALVOR_E_VALUE_RANGE, 0},
                      IntCase{"abc", KALVOR_E_VALUE_FORMAT, 0}, IntCase{"12abc", KALVOR_E_VALUE_FORMAT, 0},
                      IntCase{"1.5", KALVOR_E_VALUE_FORMAT, 0}, IntCase{"", KALVOR_E_NO_VALUE, 0}));

TEST(Values, MissingChildIsAnErrorAndNilIsNoValue) {
    Parsed p("<x xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/><y><z>1</z></y>");
    int v = 3;
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "absent", "int", &v), KALVOR_E_NO_ELEMENT);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "x", "int", &v), KALVOR_E_NO_VALUE);
    KalvorString* s = nullptr;
    // y holds an element and no text of its own, so the 1 inside z is not picked up as its value.
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "y", "string", &s), KALVOR_E_NO_VALUE);
    EXPECT_EQ(s, nullptr);
    // x is nil, yet the answer is the unknown type and not the missing value: a bad type name
    // takes precedence.
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "x", "long", &v), KALVOR_E_UNKNOWN_TYPE);
    // Covers the three failed calls above that were given v; none of them wrote to it.
    EXPECT_EQ(v, 3);
}

TEST(Values, DoublesRoundTripBitForBit) {
    // Picked for what printing tends to lose: 0.1 and 1/3 have no exact binary form and need up to
    // 17 significant digits, -0.0 has only its sign, 5e-324 is the smallest subnormal, and DBL_MAX
    // overflows if rounded up.
    const double cases[] = {0.1, 1e308, -0.0, 5e-324, DBL_MAX, -DBL_MIN, 1.0 / 3.0, 123456789.125};
    for (double d : cases) {
        KalvorEnvelope* env = nullptr;
        KalvorBlock* block = nullptr;
        KalvorEnvelopeCreateMB("1.1", nullptr, &env);
        KalvorEnvelopeAddBodyBlockMB(env, "V", &block);
        ASSERT_EQ(KalvorBlockSetChildValueMB(block, "d", "double", &d), KALVOR_OK);
        KalvorEnvelope* back = nullptr;
        ASSERT_EQ(parse_envelope_text(envelope_text(env), &back), KALVOR_OK);
        KalvorBlock* back_block = nullptr;
        KalvorEnvelopeGetBodyBlockMB(back, "V", &back_block);
        double r = 42;
        ASSERT_EQ(KalvorBlockGetChildValueMB(back_block, "d", "double", &r), KALVOR_OK);
        // Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&r, &d, sizeof d), 0) << d;
        KalvorEnvelopeRelease(back);
        KalvorEnvelopeRelease(env);
    }
}

TEST(Values, SpecialAndMalformedDoubles) {
    Parsed p("<a>INF</a><b>-INF</b><c>NaN</c><e>1,5</e><f> 2.5 </f>");
    double v = 0;
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "a", "double", &v), KALVOR_OK);
    EXPECT_TRUE(std::isinf(v) && v > 0);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "b", "double", &v), KALVOR_OK);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "c", "double", &v), KALVOR_OK);
    EXPECT_TRUE(std::isnan(v));
    // A comma is not a decimal separator here, whatever the locale might use, and 1,5 is not cut
    // short to 1.
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "e", "double", &v), KALVOR_E_VALUE_FORMAT);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "f", "double", &v), KALVOR_OK);
    EXPECT_EQ(v, 2.5);
}

// A numeral beyond what the type holds is read as XML Schema 1.1 reads it:
// the nearest value the type has, infinity or a zero of its sign.
struct RangeCase {
    const char* type;  // "double" or "float"
    const char* text;
    // Held as a double for float rows too; those expect only infinities or zero, which convert
    // from float exactly.
    double value;
};

class OutOfRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OutOfRange, IsTheNearestValueOfTheType) {
    const RangeCase& c = GetParam();
    Parsed p(std::string("<x>") + c.text + "</x>");
    double d = 77;
    float f = 77;
    bool is_double = std::strcmp(c.type, "double") == 0;
    // The cast gives both branches of the conditional a common type, void*. The type name and the
    // pointer must agree, since the callee has only the name to tell it how many bytes to write.
    ASSERT_EQ(KalvorBlockGetChildValueMB(p.block, "x", c.type, is_double ? static_cast<void*>(&d) : &f),
              KALVOR_OK)
        << c.text;
    double got = is_double ? d : f;
    EXPECT_EQ(got, c.value) << c.text;
    // Needed besides the equality above, which cannot tell -0.0 from 0.0: "-1e-400" must keep its
    // minus.
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
}

// Some rows lie close to a rounding boundary. 2e-324 is less than half the smallest subnormal,
// about 4.9e-324, so it becomes 0, while 4.9e-324 itself survives. 17976931348623159e292 is just
// above DBL_MAX, 1.7976931348623157e308, and rounds to infinity. 3.5e38 fits a double but exceeds
// the float maximum of about 3.4e38. The twenty-digit exponent would overflow a 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Numerals, OutOfRange,
    ::testing::Values(RangeCase{"double", "1e999", HUGE_VAL}, RangeCase{"double", "-1e999", -HUGE_VAL},
                      RangeCase{"double", "1e-400", 0.0}, RangeCase{"double", "-1e-400", -0.0},
                      RangeCase{"double", "2e-324", 0.0},
                      RangeCase{"double", "+17976931348623159e292", HUGE_VAL},
                      RangeCase{"double", "0.000000000000000000001e-320", 0.0},
                      RangeCase{"double", "123456789012345678901234567890e99999999999999999999", HUGE_VAL},
                      RangeCase{"double", " 1E400 ", HUGE_VAL}, RangeCase{"float", "3.5e38", HUGE_VAL},
                      RangeCase{"float", "-1e39", -HUGE_VAL}, RangeCase{"float", "1e-50", 0.0},
                      RangeCase{"double", "4.9e-324", 4.9e-324}, RangeCase{"double", "1e308", 1e308}));

TEST(Values, BooleansAndAttributes) {
    Parsed p("<t>true</t><f>0</f><bad>yes</bad><n a=\"-12\" s=\"hi\"/>");
    // Booleans are stored in an int as 0 or 1; starting at 5 exposes a call that writes nothing.
    int b = 5;
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "t", "boolean", &b), KALVOR_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "f", "boolean", &b), KALVOR_OK);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(KalvorBlockGetChildValueMB(p.block, "bad", "boolean", &b), KALVOR_E_VALUE_FORMAT);
    KalvorXMLElm* n = nullptr;
    KalvorBlockGetChildMB(p.block, "n", &n);
    KalvorXMLAttr* attr = nullptr;
    ASSERT_EQ(KalvorXMLElmGetAttributeMB(n, "a", &attr), KALVOR_OK);
    int i = 0;
    EXPECT_EQ(KalvorXMLAttrGetValueMB(attr, "int", &i), KALVOR_OK);
    EXPECT_EQ(i, -12);
    // Unlike a missing child, a missing attribute is no error: the call succeeds and sets the
    // pointer to null, so callers must test the pointer as well.
    EXPECT_EQ(KalvorXMLElmGetAttributeMB(n, "missing", &attr), KALVOR_OK);
    EXPECT_EQ(attr, nullptr);
}

// This file must stay saved as UTF-8: the string functions take these bytes as UTF-8, and the test
// searches the output for them.
const char kJapanese[] = "日本語の辞書「かな」と漢字 ABC";

class JapaneseText : public ::testing::TestWithParam<const char*> {};

TEST_P(JapaneseText, SerialisesInTheEncodingAndParsesBackUnchanged) {
    const char* charset = GetParam();
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "V", &block);
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorStringCreateWithMB(kJapanese, &s), KALVOR_OK);
    ASSERT_EQ(KalvorBlockSetChildValueMB(block, "text", "string", &s), KALVOR_OK);
    int rc = -1;
    std::string text = envelope_text(env, charset, &rc);
    ASSERT_EQ(rc, KALVOR_OK);
    EXPECT_NE(text.find(std::string("encoding=\"") + charset + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find(kJapanese), std::string::npos) << "the text should not be UTF-8";
    EXPECT_EQ(text.find("&#"), std::string::npos) << "the text should not be character references";

    // The first pass gives no charset, so the parser has to rely on the document itself, which
    // declares its encoding; the second names it explicitly. The cast lets both list items have
    // the type const char*.
    for (const char* parse_charset : {static_cast<const char*>(nullptr), charset}) {
        KalvorEnvelope* back = nullptr;
        ASSERT_EQ(parse_envelope_text(text, &back, parse_charset), KALVOR_OK);
        KalvorBlock* b = nullptr;
        KalvorEnvelopeGetBodyBlockMB(back, "V", &b);
        KalvorString* got = nullptr;
        ASSERT_EQ(KalvorBlockGetChildValueMB(b, "text", "string", &got), KALVOR_OK);
        int cmp = 1;
        EXPECT_EQ(KalvorStringCompareMB(got, kJapanese, &cmp), KALVOR_OK);
        EXPECT_EQ(cmp, 0);
        // A string read from a block belongs to the caller and is released separately from the
        // envelope.
        KalvorStringRelease(got);
        KalvorEnvelopeRelease(back);
    }
    KalvorStringRelease(s);
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(Encodings, JapaneseText, ::testing::Values("EUC-JP", "Shift_JIS"));

TEST(Strings, LengthCopyAndCompare) {
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorStringCreateWithMB(nullptr, &s), KALVOR_OK);
    size_t len = 99;
    EXPECT_EQ(KalvorStringGetLengthMB(s, &len), KALVOR_OK);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(KalvorStringSetStringMB(s, "hello"), KALVOR_OK);
    char small[4];
    // The length passed in is the room for characters without the terminator, so 3 for a 4-byte
    // array. On failure it comes back as the length needed, 5.
    len = sizeof small - 1;
    EXPECT_EQ(KalvorStringGetStringMB(s, &len, small), KALVOR_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
    char buf[6];
    len = 5;
    EXPECT_EQ(KalvorStringGetStringMB(s, &len, buf), KALVOR_OK);
    EXPECT_STREQ(buf, "hello");
    KalvorString* d = nullptr;
    ASSERT_EQ(KalvorStringDuplicate(s, &d), KALVOR_OK);
    int cmp = 9;
    KalvorStringCompareMB(d, "hello", &cmp);
    EXPECT_EQ(cmp, 0);
    KalvorStringCompareMB(d, "help", &cmp);
    // The strings first differ at the fourth character, where l sorts before p, so the result is
    // negative.
    EXPECT_LT(cmp, 0);
    char* text = nullptr;
    size_t n = 0;
    // The text comes from the allocator passed in, so malloc here is paired with free below. The
    // count leaves out the terminator.
    EXPECT_EQ(KalvorStringGetStringMBWithAllocator(d, std::malloc, &n, &text), KALVOR_OK);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(n, 5u);
    std::free(text);
    // Invalid UTF-8 and characters XML cannot carry (control characters,
    // U+FFFE and U+FFFF) are refused; U+FFFD is a character.
    for (const char* bad : {"\xff\xfe", "a\x01", "a\xEF\xBF\xBE", "\xEF\xBF\xBFz"})
        EXPECT_EQ(KalvorStringSetStringMB(s, bad), KALVOR_E_ENCODING) << bad;
    EXPECT_EQ(KalvorStringSetStringMB(s, "\xEF\xBF\xBD"), KALVOR_OK);
    ASSERT_EQ(KalvorStringSetStringMB(s, "hello"), KALVOR_OK);
    // The length is both input and output, so it is set again before each call.
    len = 5;
    EXPECT_EQ(KalvorStringGetStringMB(s, &len, buf), KALVOR_OK);
    EXPECT_STREQ(buf, "hello");
    KalvorStringRelease(d);
    KalvorStringRelease(s);
}

}  // namespace
