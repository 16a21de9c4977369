// Multi-reference values (SOAP encoding's href="#id" and id), as gSOAP
// writes shared data and Axis 1 its multiRef elements: each value is read
// where its accessor is, with the type its element carries, and the
// independent elements leave the Body. The refusals (a loop, an id given
// twice, a graph that would pass the limits) are rows of BadDocuments
// (envelope_test.cpp).
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "envelope_text.h"
#include "string_text.h"

namespace {

using kalvor_test::element_text;
using kalvor_test::parse_envelope_text;

// An envelope as Axis 1 writes one: the XML Schema prefixes on the Envelope.
std::string envelope(const std::string& header, const std::string& body) {
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           header + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// An Axis multiRef element: an independent element with its type.
std::string multi_ref(const std::string& id, const std::string& type, const std::string& content,
                      const std::string& declarations = "") {
    return "<multiRef id=\"" + id + "\" soapenc:root=\"0\" " +
           "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xsi:type=\"" + type +
           "\" xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"" + declarations + ">" + content +
           "</multiRef>";
}

struct Read {
    std::vector<const char*> path;  // children from the first body block
    std::string text;               // its string value
};

struct ReferenceCase {
    const char* name;
    std::string document;
    std::vector<Read> reads;
    int blocks;               // body blocks left
    std::string markup = "";  // a piece of the first block's markup
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReferenceCase> cases() {
    const std::string dic_ns = " xmlns:ns2=\"urn:dic\"";
    return {
        {"AxisDouble",
         envelope("", "<ns1:AddResponse xmlns:ns1=\"urn:calc\"><Result href=\"#id0\"/></ns1:AddResponse>" +
                          multi_ref("id0", "xsd:double", "3")),
         {{{"Result"}, "3"}},
         1,
         "xsi:type=\"xsd:double\">3</Result>"},
        // Arrays of structures of arrays, each a multiRef of its own, the
        // types named by a prefix the multiRef declares.
        {"AxisNestedArrays",
         envelope(
             "",
             "<ns1:GetDicListResponse xmlns:ns1=\"urn:dic\"><DicInfoList href=\"#id0\"/>"
             "</ns1:GetDicListResponse>" +
                 multi_ref("id0", "soapenc:Array", "<DicInfo href=\"#id1\"/><DicInfo href=\"#id2\"/>") +
                 multi_ref("id1", "ns2:DicInfo",
                           "<DicID xsi:type=\"xsd:string\">eiwa</DicID>"
                           "<SearchOptionList href=\"#id3\"/>",
                           dic_ns) +
                 multi_ref("id2", "ns2:DicInfo", "<DicID xsi:type=\"xsd:string\">waei</DicID>", dic_ns) +
                 multi_ref("id3", "soapenc:Array", "<SearchOption href=\"#id4\"/>") +
                 multi_ref("id4", "ns2:SearchOption", "<Name xsi:type=\"xsd:string\">始まる</Name>", dic_ns)),
         {{{"DicInfoList", "DicInfo", "DicID"}, "eiwa"},
          {{"DicInfoList", "DicInfo", "SearchOptionList", "SearchOption", "Name"}, "始まる"}},
         1,
         "<DicInfo xmlns:ns2=\"urn:dic\""},
        // gSOAP's shared data: the first occurrence carries the id, the
        // others refer to it.
        {"GsoapSharedValue",
         envelope("", "<ns:R xmlns:ns=\"urn:r\"><a id=\"_1\"><v>7</v></a><b href=\"#_1\"/></ns:R>"),
         {{{"a", "v"}, "7"}, {{"b", "v"}, "7"}},
         1},
        {"IndependentElementReferencedTwice",
         envelope("", "<R><a href=\"#x\"/><b href=\"#x\"/></R><m id=\"x\">9</m>"),
         {{{"a"}, "9"}, {{"b"}, "9"}},
         1},
        {"ChainOfReferences",
         envelope("", "<R><a href=\"#x\"/></R><m id=\"x\" href=\"#y\"/><m id=\"y\">5</m>"),
         {{{"a"}, "5"}},
         1},
        {"ReferenceToNoElementStays",
         envelope("", "<R><a href=\"#nowhere\"/></R>"),
         {{{"a"}, ""}},
         1,
         "<a href=\"#nowhere\"/>"},
        {"ReferenceOutsideTheBodyStays",
         envelope("<soapenv:Header><h id=\"h1\">7</h></soapenv:Header>", "<R><a href=\"#h1\"/></R>"),
         {{{"a"}, ""}},
         1,
         "<a href=\"#h1\"/>"},
        // A link with content is no accessor (markup that a value holds).
        {"LinkWithContentStays",
         envelope("", "<R><p><a href=\"#t\">top</a></p><q id=\"t\">x</q></R>"),
         {{{"p", "a"}, "top"}, {{"q"}, "x"}},
         1},
        {"UnreferencedIndependentElementStays",
         envelope("", "<R><a>1</a></R><m id=\"x\">9</m>"),
         {{{"a"}, "1"}},
         2},
    };
}

class MultiReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(MultiReference, IsReadWhereItsAccessorIs) {
    const ReferenceCase& c = GetParam();
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(c.document, &env), KALVOR_OK);
    KalvorBlock* first = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetNextBodyBlock(env, &first), KALVOR_OK);
    for (const Read& r : c.reads) {
        KalvorXMLElm* at = first;
        std::string where;
        for (const char* name : r.path) {
            KalvorXMLElm* child = nullptr;
            EXPECT_EQ(KalvorXMLElmGetChildMB(at, name, &child), KALVOR_OK);
            where += std::string("/") + name;
            ASSERT_NE(child, nullptr) << where;
            at = child;
        }
        KalvorString* s = nullptr;
        EXPECT_EQ(KalvorXMLElmGetValueMB(at, "string", &s), KALVOR_OK) << where;
        EXPECT_EQ(kalvor_test::take_text(s), r.text) << where;
    }
    int blocks = 0;
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(env, &b) == KALVOR_OK && b;) ++blocks;
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_NE(element_text(first).find(c.markup), std::string::npos) << element_text(first);
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(Values, MultiReference, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A large value moves into its one accessor: its text is still the tree's
// own, read out whole.
TEST(MultiReference, ALargeIndependentValueIsReadWhole) {
    const std::string big(1 << 20, 'z');
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(parse_envelope_text(
                  envelope("", "<R><s href=\"#big\"/></R>" + multi_ref("big", "xsd:string", big)), &env),
              KALVOR_OK);
    KalvorBlock* r = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "R", &r);
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorBlockGetChildValueMB(r, "s", "string", &s), KALVOR_OK);
    EXPECT_EQ(kalvor_test::take_text(s), big);
    KalvorEnvelopeRelease(env);
}

}  // namespace
