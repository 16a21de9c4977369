// Envelopes: the SOAP 1.1 RPC shape a WSDL-driven peer reads and writes,
// block and child navigation, reference counting, and refusal of unsafe or
// malformed documents.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "envelope_text.h"
#include "string_text.h"

namespace {

using kalvor_test::element_text;
using kalvor_test::envelope_text;
using kalvor_test::parse_envelope_text;
using kalvor_test::repeated;
using kalvor_test::tag_with_attributes;

TEST(Envelope, BuildsRpcStyleMessages) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* header = nullptr;
    KalvorBlock* block = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB("1.1", nullptr, &env), KALVOR_OK);
    KalvorEnvelopeAddBodyBlockMB(env, "Add", &block);
    KalvorBlockSetNamespaceMB(block, "urn:calc", "m");
    // A header block added later still goes before the Body.
    KalvorEnvelopeAddHeaderBlockMB(env, "hdr", &header);
    KalvorBlockSetNamespaceMB(header, "urn:hdr", "h");
    double a = 1.5;
    int b = 2;
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB("x<y", &s);
    KalvorBlockSetChildValueMB(block, "A", "double", &a);
    KalvorBlockSetChildValueMB(block, "B", "int", &b);
    KalvorBlockSetChildValueMB(block, "S", "string", &s);
    std::string t = envelope_text(env);
    EXPECT_NE(t.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
    EXPECT_NE(t.find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""),
              std::string::npos)
        << t;
    EXPECT_LT(t.find("<SOAP-ENV:Header>"), t.find("<SOAP-ENV:Body>"));
    EXPECT_NE(t.find("<m:Add xmlns:m=\"urn:calc\"><A xsi:type=\"xsd:double\">1.5</A>"
                     "<B xsi:type=\"xsd:int\">2</B><S xsi:type=\"xsd:string\">x&lt;y</S></m:Add>"),
              std::string::npos)
        << t;
    KalvorStringRelease(s);
    KalvorEnvelopeRelease(env);
}

TEST(Envelope, ReadsWhatOtherPeersWrite) {
    // Other prefixes, a default namespace on the method, values without
    // xsi:type, character references, comments and white space.
    const char* doc =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
        "  <soap:Header><h:H xmlns:h=\"urn:hdr\"><id>7</id></h:H></soap:Header>\n"
        "  <soap:Body>\n  <!-- a comment -->\n"
        "    <AddResponse "
        "xmlns=\"urn:calc\"><Result>3</Result><Note>a&#xD;b&amp;&#x65E5;</Note></AddResponse>\n"
        "    <Second/>\n"
        "  </soap:Body>\n</soap:Envelope>\n";
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(doc, &env), KALVOR_OK);
    KalvorBlock* block = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetBodyBlockMB(env, "AddResponse", &block), KALVOR_OK);
    ASSERT_NE(block, nullptr);
    int same = 0;
    KalvorBlockIsSameNamespaceMB(block, "urn:calc", &same);
    EXPECT_TRUE(same);
    KalvorBlockIsSameNamespaceMB(block, "urn:other", &same);
    EXPECT_FALSE(same);
    double r = 0;
    EXPECT_EQ(KalvorBlockGetChildValueMB(block, "Result", "double", &r), KALVOR_OK);
    EXPECT_EQ(r, 3.0);
    KalvorString* note = nullptr;
    ASSERT_EQ(KalvorBlockGetChildValueMB(block, "Note", "string", &note), KALVOR_OK);
    int cmp = 1;
    KalvorStringCompareMB(note, "a\rb&日", &cmp);
    EXPECT_EQ(cmp, 0);
    KalvorStringRelease(note);

    KalvorBlock* header = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetHeaderBlockMB(env, "H", &header), KALVOR_OK);
    EXPECT_NE(header, nullptr);
    KalvorBlock* none = reinterpret_cast<KalvorBlock*>(1);
    EXPECT_EQ(KalvorEnvelopeGetBodyBlockMB(env, "Fault", &none), KALVOR_OK);
    EXPECT_EQ(none, nullptr);

    // Body blocks in order, then NULL.
    KalvorBlock* it = nullptr;
    KalvorEnvelopeGetNextBodyBlock(env, &it);
    EXPECT_EQ(it, block);
    KalvorEnvelopeGetNextBodyBlock(env, &it);
    KalvorString* name = nullptr;
    KalvorBlockGetName(it, &name);
    KalvorStringCompareMB(name, "Second", &cmp);
    EXPECT_EQ(cmp, 0);
    KalvorStringRelease(name);
    KalvorEnvelopeGetNextBodyBlock(env, &it);
    EXPECT_EQ(it, nullptr);

    // Children of any name in order, then NULL; the same node gives the same handle.
    KalvorXMLElm* c = nullptr;
    KalvorXMLElmGetNextChild(block, &c);
    KalvorXMLElm* result = nullptr;
    KalvorBlockGetChildMB(block, "Result", &result);
    EXPECT_EQ(c, result);
    KalvorXMLElmGetNextChild(block, &c);
    EXPECT_NE(c, nullptr);
    KalvorXMLElmGetNextChild(block, &c);
    EXPECT_EQ(c, nullptr);
    KalvorEnvelopeRelease(env);
}

TEST(Envelope, ElementMarkupInEucJpStartsWithItsOwnTag) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "Item", &block);
    KalvorXMLElm* head = nullptr;
    KalvorBlockAddChildMB(block, "Head", &head);
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB("辞書", &s);
    KalvorXMLElmSetValueMB(head, "string", &s);
    int rc = -1;
    std::string t = element_text(head, "EUC-JP", &rc);
    ASSERT_EQ(rc, KALVOR_OK);
    EXPECT_EQ(t.rfind("<Head", 0), 0u) << t;
    EXPECT_NE(t.find("\xbc\xad\xbd\xf1"), std::string::npos) << "辞書 in EUC-JP";
    element_text(head, "no-such-charset", &rc);
    EXPECT_EQ(rc, KALVOR_E_ENCODING);

    // Markup of a qualified element declares its namespace itself.
    KalvorBlockSetNamespaceMB(block, "urn:items", "it");
    std::string markup = element_text(block, nullptr, &rc);
    ASSERT_EQ(rc, KALVOR_OK);
    EXPECT_EQ(markup.rfind("<it:Item xmlns:it=\"urn:items\"", 0), 0u) << markup;
    EXPECT_NE(markup.find("xmlns:xsd="), std::string::npos) << markup;
    // It parses as XML on its own.
    std::string wrapped = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" +
                          markup + "</e:Body></e:Envelope>";
    KalvorEnvelope* reparsed = nullptr;
    EXPECT_EQ(parse_envelope_text(wrapped, &reparsed), KALVOR_OK);
    KalvorEnvelopeRelease(reparsed);
    KalvorString* uri = nullptr;
    ASSERT_EQ(KalvorBlockGetNamespaceMB(block, &uri), KALVOR_OK);
    int cmp = 1;
    KalvorStringCompareMB(uri, "urn:items", &cmp);
    EXPECT_EQ(cmp, 0);
    KalvorStringRelease(uri);
    KalvorStringRelease(s);
    KalvorEnvelopeRelease(env);
}

TEST(Envelope, RetainKeepsItAliveUntilTheLastRelease) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", "S", &env);
    KalvorEnvelopeAddBodyBlockMB(env, "B", &block);
    EXPECT_EQ(KalvorEnvelopeRetain(env), KALVOR_OK);
    EXPECT_EQ(KalvorEnvelopeRelease(env), KALVOR_OK);
    // Still alive: the block handle is usable.
    int v = 1;
    EXPECT_EQ(KalvorBlockSetChildValueMB(block, "x", "int", &v), KALVOR_OK);
    EXPECT_NE(envelope_text(env).find("<S:Envelope"), std::string::npos);
    EXPECT_EQ(KalvorEnvelopeRelease(env), KALVOR_OK);
    EXPECT_EQ(KalvorEnvelopeCreateMB("1.2", nullptr, &env), KALVOR_E_UNSUPPORTED_VERSION);
}

struct BadDocument {
    const char* name;
    std::string text;
    int rc;
};

std::string deep(int n) {
    std::string s = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>";
    for (int i = 0; i < n; ++i) s += "<a>";
    for (int i = 0; i < n; ++i) s += "</a>";
    return s + "</e:Body></e:Envelope>";
}

std::string billion_laughs() {
    std::string s = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    std::string prev = "lol";
    for (int i = 1; i <= 9; ++i) {
        std::string name = "lol" + std::to_string(i);
        s += "<!ENTITY " + name + " \"";
        for (int j = 0; j < 10; ++j) s += "&" + prev + ";";
        s += "\">";
        prev = name;
    }
    return s +
           "]><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><x>&lol9;</x>"
           "</e:Body></e:Envelope>";
}

// An envelope whose Body holds body.
std::string in_body(const std::string& body) {
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" + body +
           "</e:Body></e:Envelope>";
}

// The UTF-16LE form, with a byte order mark, of ASCII text.
std::string utf16le(const std::string& ascii) {
    std::string s = "\xff\xfe";
    for (char c : ascii) s += std::string(1, c) + '\0';
    return s;
}

// References whose values hold two references each to the next level:
// 2^levels copies of the last value, from a document of a few lines.
std::string doubling_references(int levels) {
    std::string s = "<R><a href=\"#l0\"/></R>";
    for (int i = 0; i < levels; ++i)
        s += "<m id=\"l" + std::to_string(i) + "\"><a href=\"#l" + std::to_string(i + 1) +
             "\"/><b href=\"#l" + std::to_string(i + 1) + "\"/></m>";
    return s + "<m id=\"l" + std::to_string(levels) + "\">v</m>";
}

// Each value holding a reference to the next: nested as deep as the chain
// is long once resolved.
std::string chained_references(int length) {
    std::string s = "<R><a href=\"#c0\"/></R>";
    for (int i = 0; i < length; ++i)
        s += "<m id=\"c" + std::to_string(i) + "\"><a href=\"#c" + std::to_string(i + 1) + "\"/></m>";
    return s + "<m id=\"c" + std::to_string(length) + "\">v</m>";
}

class BadDocuments : public ::testing::TestWithParam<BadDocument> {};

TEST_P(BadDocuments, AreRefusedWithTheirCode) {
    KalvorEnvelope* env = reinterpret_cast<KalvorEnvelope*>(1);
    EXPECT_EQ(parse_envelope_text(GetParam().text, &env), GetParam().rc);
    EXPECT_EQ(env, reinterpret_cast<KalvorEnvelope*>(1)) << "out-parameter untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadDocuments,
    ::testing::Values(
        BadDocument{"empty", "", KALVOR_E_MALFORMED_XML},
        BadDocument{"malformed", "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>",
                    KALVOR_E_MALFORMED_XML},
        BadDocument{"not_xml", "hello", KALVOR_E_MALFORMED_XML},
        BadDocument{"external_entity",
                    "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                    "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><x>&e;</x>"
                    "</e:Body></e:Envelope>",
                    KALVOR_E_DOCTYPE_REFUSED},
        BadDocument{"billion_laughs", billion_laughs(), KALVOR_E_DOCTYPE_REFUSED},
        BadDocument{"nesting_100000", deep(100000), KALVOR_E_DOCUMENT_TOO_DEEP},
        BadDocument{"attributes_100000", in_body(tag_with_attributes("x", 100000, "a", "")),
                    KALVOR_E_TOO_MANY_ATTRIBUTES},
        BadDocument{"attributes_257", in_body(tag_with_attributes("x", 257, "a", "")),
                    KALVOR_E_TOO_MANY_ATTRIBUTES},
        BadDocument{"attributes_100000_utf16", utf16le(in_body(tag_with_attributes("x", 100000, "a", ""))),
                    KALVOR_E_TOO_MANY_ATTRIBUTES},
        BadDocument{"namespace_declarations_100000",
                    in_body(tag_with_attributes("x", 100000, "xmlns:p", "urn:")),
                    KALVOR_E_TOO_MANY_NAMESPACES},
        // The envelope's own declaration is in scope too.
        BadDocument{"namespace_declarations_256_nested",
                    in_body(tag_with_attributes("x", 128, "xmlns:p", "urn:", ">") +
                            tag_with_attributes("x", 128, "xmlns:q", "urn:") + "</x>"),
                    KALVOR_E_TOO_MANY_NAMESPACES},
        // 2097152 nodes with the default document limit of 64 MiB.
        BadDocument{"nodes_over_the_budget", in_body(repeated("<a/>", 2100000)), KALVOR_E_TOO_MANY_NODES},
        BadDocument{"attributes_count_twice_in_the_budget", in_body(repeated("<a b=\"\"/>", 700000)),
                    KALVOR_E_TOO_MANY_NODES},
        BadDocument{"undeclared_element_prefix", in_body("<p:Add/>"), KALVOR_E_MALFORMED_XML},
        BadDocument{"undeclared_attribute_prefix", in_body("<Add p:a=\"1\"/>"), KALVOR_E_MALFORMED_XML},
        BadDocument{"empty_namespace_name", in_body("<Add xmlns:p=\"\"/>"), KALVOR_E_MALFORMED_XML},
        BadDocument{"same_attribute_under_two_prefixes",
                    in_body("<Add xmlns:p=\"urn:a\" xmlns:q=\"urn:a\" p:x=\"1\" q:x=\"2\"/>"),
                    KALVOR_E_MALFORMED_XML},
        // Multi-reference values (href="#id") a tree cannot hold, or only
        // past the document's limits.
        BadDocument{"reference_to_itself", in_body("<R><a id=\"x\" href=\"#x\"/></R>"),
                    KALVOR_E_MALFORMED_XML},
        BadDocument{"reference_inside_its_value",
                    in_body("<R><a href=\"#x\"/></R><m id=\"x\"><b href=\"#x\"/></m>"),
                    KALVOR_E_MALFORMED_XML},
        BadDocument{
            "references_to_each_other",
            in_body(
                "<R><a href=\"#x\"/></R><m id=\"x\"><b href=\"#y\"/></m><m id=\"y\"><c href=\"#x\"/></m>"),
            KALVOR_E_MALFORMED_XML},
        BadDocument{"referenced_id_on_two_elements",
                    in_body("<R><a href=\"#x\"/></R><m id=\"x\">1</m><m id=\"x\">2</m>"),
                    KALVOR_E_MALFORMED_XML},
        BadDocument{"references_doubling_past_the_node_budget", in_body(doubling_references(40)),
                    KALVOR_E_TOO_MANY_NODES},
        BadDocument{"references_nesting_past_the_depth_limit", in_body(chained_references(600)),
                    KALVOR_E_DOCUMENT_TOO_DEEP},
        BadDocument{"no_envelope", "<Envelope><Body/></Envelope>", KALVOR_E_NOT_ENVELOPE},
        BadDocument{"soap12_envelope",
                    "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
                    KALVOR_E_NOT_ENVELOPE},
        BadDocument{"no_body", "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
                    KALVOR_E_NOT_ENVELOPE}),
    [](const auto& info) { return std::string(info.param.name); });

// Markup the count before parsing must not misread: a '>' or '=' inside a
// value, a comment, CDATA or a processing instruction; limits met exactly;
// declarations that go out of scope with their element; text in an
// encoding whose trail bytes look like markup.
TEST(Envelope, MarkupWithinTheLimitsIsAccepted) {
    const struct {
        const char* name;
        std::string text;
    } documents[] = {
        {"markup_characters_in_values",
         in_body("<x a=\"1>2\" b='=\">' c=\"\"/><!-- <y a=b c=d> --><![CDATA[<z q=\"r\">]]><?pi a=b?>")},
        {"256_attributes", in_body(tag_with_attributes("x", 256, "a", ""))},
        {"255_namespace_declarations_and_the_envelope's",
         in_body(tag_with_attributes("x", 255, "xmlns:p", "urn:"))},
        {"declarations_go_out_of_scope",
         in_body(repeated(tag_with_attributes("x", 200, "xmlns:p", "urn:"), 3))},
        {"attribute_named_like_a_declaration",
         in_body(tag_with_attributes("x", 256, "xmlnsx", "") + "<y xmlns=\"urn:d\"/>")},
        // In Shift_JIS "\x81\x5d" is one character: this CDATA section does
        // not end at "\x5d\x5d>", and what follows is text, not a tag.
        {"shift_jis_trail_byte_in_cdata",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" +
             in_body("<x><![CDATA[\x81\x5d]>" + tag_with_attributes("x", 300, "a", "", ">") + "]]></x>")},
        {"utf16", utf16le(in_body(tag_with_attributes("x", 3, "a", "v")))},
    };
    for (const auto& d : documents) {
        KalvorEnvelope* env = nullptr;
        EXPECT_EQ(parse_envelope_text(d.text, &env), KALVOR_OK) << d.name;
        if (env) KalvorEnvelopeRelease(env);
    }
}

TEST(Envelope, SixteenMebibyteEnvelopeIsAccepted) {
    std::string big(16u << 20, 'x');
    std::string doc =
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><m:V xmlns:m=\"urn:v\">"
        "<s>" +
        big + "</s></m:V></e:Body></e:Envelope>";
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(doc, &env), KALVOR_OK);
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "V", &block);
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorBlockGetChildValueMB(block, "s", "string", &s), KALVOR_OK);
    size_t len = 0;
    KalvorStringGetLengthMB(s, &len);
    EXPECT_EQ(len, big.size());
    KalvorStringRelease(s);
    KalvorEnvelopeRelease(env);
}

}  // namespace

namespace {

// Large strings take a faster way out than small ones: both must read back
// the same, markup characters and CR included.
TEST(Envelope, LargeStringsWithMarkupCharactersRoundTrip) {
    std::vector<std::string> texts;
    for (size_t size : {size_t(100), size_t(200000)}) {
        std::string text;
        for (size_t i = 0; text.size() < size; ++i) text += (i % 7 == 0) ? "a&b<c>d\r\ne\"f'" : "plain text ";
        texts.push_back(text);
    }
    // A lone markup character in a large plain text, at the edges of the
    // blocks the writer scans and in the tail after the last whole block.
    for (size_t at : {size_t(0), size_t(15), size_t(16), size_t(47), size_t(70000), size_t(70006)}) {
        for (char c : {'&', '<', '>', '\r'}) {
            std::string text(70007, 'x');
            text[at] = c;
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        const size_t size = text.size();
        KalvorEnvelope* env = nullptr;
        KalvorBlock* block = nullptr;
        KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
        KalvorEnvelopeAddBodyBlockMB(env, "V", &block);
        KalvorString* s = nullptr;
        ASSERT_EQ(KalvorStringCreateWithMB(text.c_str(), &s), KALVOR_OK);
        KalvorBlockSetChildValueMB(block, "big", "string", &s);
        KalvorBlockSetChildValueMB(block, "copy", "string", &s);
        std::string doc = envelope_text(env);
        EXPECT_EQ(doc.find("a&b"), std::string::npos);
        EXPECT_EQ(doc.find('\r'), std::string::npos);
        // Serialising twice gives the same text: the tree was left as it was.
        EXPECT_EQ(envelope_text(env), doc);
        KalvorEnvelope* back = nullptr;
        ASSERT_EQ(parse_envelope_text(doc, &back), KALVOR_OK);
        KalvorBlock* b = nullptr;
        KalvorEnvelopeGetBodyBlockMB(back, "V", &b);
        for (const char* name : {"big", "copy"}) {
            KalvorString* got = nullptr;
            ASSERT_EQ(KalvorBlockGetChildValueMB(b, name, "string", &got), KALVOR_OK);
            int cmp = 1;
            KalvorStringCompareMB(got, text.c_str(), &cmp);
            EXPECT_EQ(cmp, 0) << name << " " << size;
            KalvorStringRelease(got);
        }
        KalvorEnvelopeRelease(back);
        KalvorStringRelease(s);
        KalvorEnvelopeRelease(env);
    }
}

}  // namespace

namespace {

// What the toolkit writes reads back: a name or comment the charset cannot
// hold is refused rather than written as a character reference, and a
// namespace URI keeps its markup characters and white space.
struct Rewrite {
    const char* name;
    std::string block;  // the one body block, in UTF-8
    const char* charset;
    int rc;
    std::string uri;  // the block's namespace after reading back
};

void PrintTo(const Rewrite& c, std::ostream* os) { *os << c.name; }

class Rewrites : public ::testing::TestWithParam<Rewrite> {};

std::string block_uri(KalvorEnvelope* env) {
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetNextBodyBlock(env, &block);
    KalvorString* uri = nullptr;
    if (KalvorBlockGetNamespaceMB(block, &uri) != KALVOR_OK) return "(none)";
    return kalvor_test::take_text(uri);
}

TEST_P(Rewrites, AreRefusedOrReadBackUnchanged) {
    const Rewrite& c = GetParam();
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(kalvor_test::soap_envelope(c.block), &env), KALVOR_OK);
    int rc = -1;
    std::string text = envelope_text(env, c.charset, &rc);
    EXPECT_EQ(rc, c.rc) << text;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetNextBodyBlock(env, &block);
    int markup_rc = -1;
    std::string markup = element_text(block, c.charset, &markup_rc);
    EXPECT_EQ(markup_rc, c.rc) << markup;
    if (rc == KALVOR_OK) {
        KalvorEnvelope* back = nullptr;
        ASSERT_EQ(parse_envelope_text(text, &back), KALVOR_OK) << text;
        EXPECT_EQ(block_uri(back), c.uri) << text;
        EXPECT_EQ(envelope_text(back, c.charset), text) << "written the same again";
        KalvorEnvelopeRelease(back);
    }
    KalvorEnvelopeRelease(env);
}

const char kMarkupUri[] = "<p:m xmlns:p=\"a&lt;b&amp;c&quot;d&#9;e&#10;f&#13;g'h&amp;#38;\"/>";
const char kMarkupUriText[] = "a<b&c\"d\te\nf\rg'h&#38;";

INSTANTIATE_TEST_SUITE_P(
    Documents, Rewrites,
    ::testing::Values(
        Rewrite{"name_beyond_latin1", "<x\xC4\x81/>", "ISO-8859-1", KALVOR_E_ENCODING, ""},
        Rewrite{"name_beyond_shift_jis", "<x\xC4\x81/>", "Shift_JIS", KALVOR_E_ENCODING, ""},
        Rewrite{"prefix_beyond_latin1", "<\xC4\x81:x xmlns:\xC4\x81=\"urn:p\"/>", "ISO-8859-1",
                KALVOR_E_ENCODING, ""},
        Rewrite{"attribute_name_beyond_latin1", "<x a\xC4\x81=\"1\"/>", "ISO-8859-1", KALVOR_E_ENCODING, ""},
        Rewrite{"comment_beyond_latin1", "<x><!-- \xC4\x81 --></x>", "ISO-8859-1", KALVOR_E_ENCODING, ""},
        Rewrite{"name_within_latin1", "<x\xC3\xA9>\xC4\x81</x\xC3\xA9>", "ISO-8859-1", KALVOR_OK, ""},
        Rewrite{"name_within_utf16", "<x\xC4\x81/>", "UTF-16", KALVOR_OK, ""},
        Rewrite{"markup_in_uri_utf8", kMarkupUri, "UTF-8", KALVOR_OK, kMarkupUriText},
        Rewrite{"markup_in_uri_latin1", kMarkupUri, "ISO-8859-1", KALVOR_OK, kMarkupUriText},
        Rewrite{"default_namespace_with_markup", "<m xmlns=\"x&lt;y&amp;z\"/>", "UTF-8", KALVOR_OK, "x<y&z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Envelope, NamespaceUriAProgramSetsReadsBackUnchanged) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "m", &block);
    const char* uri = "urn:a<b&c\"d'e\tf";
    ASSERT_EQ(KalvorBlockSetNamespaceMB(block, uri, "p"), KALVOR_OK);
    KalvorEnvelope* back = nullptr;
    ASSERT_EQ(parse_envelope_text(envelope_text(env), &back), KALVOR_OK) << envelope_text(env);
    EXPECT_EQ(block_uri(back), uri);
    EXPECT_EQ(block_uri(env), uri) << "the tree keeps its own text";
    KalvorEnvelopeRelease(back);
    KalvorEnvelopeRelease(env);
}

}  // namespace
