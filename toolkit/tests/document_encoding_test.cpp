// Every encoding both ways. Documents in every encoding the table of tricks
// sends them in (encoding_tricks.h), parsed and checked by the toolkit: one
// encoding decides both what the markup count reads and what libxml2
// parses, so a document that is read holds what its text holds, and its
// hostile twin is refused for its attributes at once, whatever its
// declaration, byte order mark and charset say. And what the toolkit
// writes in each charset reads back as it was.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>

#include <cctype>
#include <string>
#include <tuple>

#include "encoding_tricks.h"
#include "envelope_text.h"
#include "string_text.h"

namespace {

using kalvor_test::EncodingTrick;

std::string envelope(const std::string& payload) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS
           "\"><SOAP-ENV:Body><m:Echo xmlns:m=\"urn:t\"><Text>hello</Text>" +
           payload + "</m:Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string kHostile = kalvor_test::tag_with_attributes("Pad", 100000, "a", "");

std::string detail() {
    const char* d = "";
    KalvorGetLastErrorDetail(&d);
    return d;
}

class EncodingTricks : public testing::TestWithParam<std::tuple<EncodingTrick, bool>> {};

TEST_P(EncodingTricks, AreReadInTheEncodingTheMarkupIsCountedIn) {
    const auto& [trick, check_only] = GetParam();
    const std::string benign = trick.bytes(envelope(""));
    const std::string hostile = trick.bytes(envelope(kHostile));
    auto read = [&, check_only = check_only](const std::string& bytes, std::string& text) {
        if (check_only) {
            int fault = -1;
            return KalvorEnvelopeCheckBytes(trick.charset, bytes.data(), bytes.size(), &fault);
        }
        kalvor::Envelope env;
        int rc =
            KalvorEnvelopeCreateFromBytes(trick.charset, bytes.data(), bytes.size(), kalvor::out_ptr(env));
        if (rc == KALVOR_OK)
            text = kalvor::child_text(kalvor::first_body_block(env.get()), "Text").value_or("(none)");
        return rc;
    };
    std::string text;
    EXPECT_EQ(read(benign, text), trick.rc) << detail();
    if (trick.rc == KALVOR_OK && !check_only) {
        EXPECT_EQ(text, "hello");
    }
    EXPECT_EQ(read(hostile, text), trick.rc == KALVOR_OK ? KALVOR_E_TOO_MANY_ATTRIBUTES : trick.rc)
        << detail();
}

INSTANTIATE_TEST_SUITE_P(Documents, EncodingTricks,
                         testing::Combine(testing::ValuesIn(kalvor_test::encoding_tricks()), testing::Bool()),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_Checked" : "_Parsed");
                         });

}  // namespace

// ---- written and read back ------------------------------------------------

namespace {

// The characters iconv's best fits change (in one Japanese charset or
// another), a character of a stateful charset's other set, and the
// characters of markup.
const std::string kTricky = "\\~\xC2\xA5\xE2\x80\xBE\xE3\x80\x9C\xC2\xA6\xE6\x97\xA5<&>\"'";

struct Charset {
    const char* name;
    bool exact;  // holds every character of kTricky as itself (no reference needed)
    // A reader given no charset finds it (UTF-7 writes its markup in base64
    // too, so it is read only under its name, as a Content-Type gives it).
    bool found = true;
};

const Charset kCharsets[] = {
    {"UTF-8", true},   {"UTF-16", true},       {"UTF-16LE", true},    {"UTF-16BE", true},
    {"UTF-32", true},  {"UTF-7", true, false}, {"ISO-8859-1", false}, {"US-ASCII", false},
    {"EUC-JP", false}, {"Shift_JIS", false},   {"CP932", false},      {"ISO-2022-JP", false},
};

void PrintTo(const Charset& c, std::ostream* os) { *os << c.name; }

class WrittenText : public testing::TestWithParam<std::tuple<Charset, size_t>> {};

// A text of kTricky, 日 repeated to the size asked for and kTricky, in an element
// and an attribute, written in the charset and read back: the same text,
// at every size (libxml2 writes through buffers of 4000 bytes, and the
// converters take pieces of 1 MiB, whose ends fall anywhere in a text this
// long).
TEST_P(WrittenText, ReadsBackAsItWasAtEverySize) {
    const auto& [charset, size] = GetParam();
    // Long runs of the other set, so that a buffer's end falls inside one.
    std::string text = kTricky;
    while (text.size() < size) text += "\xE6\x97\xA5";
    text += kTricky;
    kalvor::Envelope env;
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, kalvor::out_ptr(env)), KALVOR_OK);
    KalvorBlock* block = nullptr;
    KalvorEnvelopeAddBodyBlockMB(env.get(), "Echo", &block);
    KalvorBlockSetNamespaceMB(block, "urn:echo", "m");
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB(text.c_str(), &s);
    KalvorBlockSetChildValueMB(block, "Text", "string", &s);
    KalvorXMLAttr* attr = nullptr;
    KalvorXMLElmAddAttributeMB(block, "note", "string", &s, &attr);
    KalvorStringRelease(s);

    int rc = -1;
    const std::string written = kalvor_test::envelope_text(env.get(), charset.name, &rc);
    ASSERT_EQ(rc, KALVOR_OK) << KalvorGetErrorString(rc);
    if (written.rfind("<?xml", 0) == 0) {
        EXPECT_NE(written.find(std::string("encoding=\"") + charset.name + "\""), std::string::npos);
    }
    for (const char* named : {charset.found ? nullptr : charset.name, charset.name}) {
        SCOPED_TRACE(named ? named : "no charset named");
        kalvor::Envelope back;
        ASSERT_EQ(KalvorEnvelopeCreateFromBytes(named, written.data(), written.size(), kalvor::out_ptr(back)),
                  KALVOR_OK)
            << detail();
        KalvorBlock* echo = kalvor::first_body_block(back.get());
        EXPECT_TRUE(kalvor::child_text(echo, "Text") == text) << "the text changed";
        KalvorXMLAttr* note = nullptr;
        KalvorString* value = nullptr;
        KalvorXMLElmGetAttributeMB(echo, "note", &note);
        ASSERT_EQ(KalvorXMLAttrGetValueMB(note, "string", &value), KALVOR_OK);
        EXPECT_TRUE(kalvor_test::take_text(value) == text) << "the attribute changed";
    }
    // A character is referred to only where the charset cannot hold it.
    if (charset.exact) {
        EXPECT_EQ(written.find("&#x"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, WrittenText,
                         testing::Combine(testing::ValuesIn(kCharsets),
                                          testing::Values(size_t{1}, size_t{3999}, size_t{4000}, size_t{4001},
                                                          size_t{12011}, size_t{70000},
                                                          // across the converter's pieces of 1 MiB
                                                          size_t{1600001})),
                         [](const auto& i) {
                             std::string name = std::get<0>(i.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(std::get<1>(i.param));
                         });

// What cannot be written with a reference: a namespace URI (libxml2's
// reader takes none in it), a name, a comment. Each is written exactly or
// refused.
TEST(WrittenMarkup, IsWrittenExactlyOrRefused) {
    const struct {
        const char* name;
        std::string block;  // in UTF-8
        const char* charset;
        int rc;
    } cases[] = {
        {"backslash_in_a_namespace_uri_in_shift_jis", "<m:x xmlns:m=\"urn:a\\b\"/>", "Shift_JIS",
         KALVOR_E_ENCODING},
        {"tilde_in_a_namespace_uri_in_shift_jis", "<x xmlns=\"http://h/~u/\"/>", "Shift_JIS",
         KALVOR_E_ENCODING},
        {"tilde_in_a_namespace_uri_in_euc_jp", "<x xmlns=\"http://h/~u/\"/>", "EUC-JP", KALVOR_OK},
        {"yen_sign_in_a_namespace_uri_in_cp932", "<x xmlns=\"urn:\xC2\xA5\"/>", "CP932", KALVOR_E_ENCODING},
        {"beyond_latin1_in_a_namespace_uri", "<x xmlns=\"urn:\xE6\x97\xA5\"/>", "ISO-8859-1",
         KALVOR_E_ENCODING},
        {"tilde_in_a_comment_in_shift_jis", "<x><!-- ~ --></x>", "Shift_JIS", KALVOR_E_ENCODING},
        {"tilde_in_text_in_shift_jis", "<x>~</x>", "Shift_JIS", KALVOR_OK},
        {"namespace_uri_in_iso_2022_jp", "<x xmlns=\"urn:\xE6\x97\xA5\"/>", "ISO-2022-JP", KALVOR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KalvorEnvelope* env = nullptr;
        ASSERT_EQ(kalvor_test::parse_envelope_text(kalvor_test::soap_envelope(c.block), &env), KALVOR_OK);
        int rc = -1;
        const std::string text = kalvor_test::envelope_text(env, c.charset, &rc);
        EXPECT_EQ(rc, c.rc) << text;
        if (rc == KALVOR_OK) {
            KalvorEnvelope* back = nullptr;
            ASSERT_EQ(kalvor_test::parse_envelope_text(text, &back), KALVOR_OK) << detail();
            EXPECT_EQ(kalvor_test::envelope_text(back), kalvor_test::envelope_text(env));
            KalvorEnvelopeRelease(back);
        }
        KalvorEnvelopeRelease(env);
    }
}

}  // namespace
