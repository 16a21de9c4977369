// Large texts are taken into the tree whole from the request's bytes and
// then shared by the strings read from them and the trees they are written
// into: what a caller sees must be what it would see with copies.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>
#include <libxml/parser.h>

#include <optional>
#include <random>
#include <string>

#include "envelope_text.h"
#include "string_text.h"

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
    return kalvor_test::take_text(s, "unreadable string");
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
        const std::string doc = request_with("<x>" + markup + "</x>");
        KalvorEnvelope* env = nullptr;
        EXPECT_EQ(KalvorEnvelopeCreateFromBytes(nullptr, doc.data(), doc.size(), &env),
                  KALVOR_E_MALFORMED_XML);
        EXPECT_EQ(env, nullptr);
        const char* detail = "";
        KalvorGetLastErrorDetail(&detail);
        EXPECT_NE(std::string(detail).find("line 1, column 100097"), std::string::npos) << detail;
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

// What libxml2 alone makes of a request_with("<x>...</x>") document: the
// text of x, or nothing when it refuses the document.
std::optional<std::string> libxml2_text(const std::string& doc) {
    xmlDocPtr d = xmlReadMemory(
        doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (!d) return std::nullopt;
    xmlNodePtr n = xmlDocGetRootElement(d);
    for (int depth = 0; n && depth < 3; ++depth) {  // Body, V, x
        n = n->children;
        while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    }
    std::optional<std::string> text;
    if (xmlChar* content = n ? xmlNodeGetContent(n) : nullptr) {
        text = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    xmlFreeDoc(d);
    return text;
}

// Large texts with references, line ends, brackets, CDATA, comments and
// bytes that are not text put anywhere in them, the ends included: the
// toolkit reads each as libxml2 alone does, or refuses it as libxml2 does.
TEST(LargeTexts, ReadAsLibxml2ReadsThemWhateverTheyHoldAndWherever) {
    const char* const pieces[] = {"&amp;", "&lt;",     "&#x41;", "&bogus;", "\r",       "\r\n",         "]]>",
                                  "]]",    "\xC3\xA9", "\xFF",   "\x01",    "<!--c-->", "<![CDATA[z]]>"};
    std::mt19937 random(16);
    for (int round = 0; round < 300; ++round) {
        std::string text = repeated("Pq", 40000);
        for (int n = round % 3; n > 0; --n) {
            const size_t at = random() % 4 == 0 ? (random() % 2 ? 0 : text.size()) : random() % text.size();
            text.insert(at, pieces[random() % (sizeof pieces / sizeof pieces[0])]);
        }
        const std::string doc = request_with("<x>" + text + "</x>");
        const std::optional<std::string> expected = libxml2_text(doc);
        KalvorEnvelope* env = nullptr;
        const int rc = parse_envelope_text(doc, &env);
        if (!expected) {
            EXPECT_TRUE(rc == KALVOR_E_MALFORMED_XML || rc == KALVOR_E_ENCODING)
                << "round " << round << ": " << rc;
        } else {
            ASSERT_EQ(rc, KALVOR_OK) << "round " << round;
            EXPECT_TRUE(value_of(env) == *expected) << "round " << round;
        }
        KalvorEnvelopeRelease(env);
    }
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
