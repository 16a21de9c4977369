// The charset parameter of a Content-Type value, as the transport reads an
// answer's and the CGI runner a request's.
#include "content_type.h"

#include <gtest/gtest.h>

namespace {

// content_type may be null, for an absent header. An empty charset means that no usable name is
// expected.
struct CharsetCase {
    const char* name;
    const char* content_type;
    const char* charset;
};

// Makes GoogleTest print the case's name instead of the struct's bytes.
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class ContentTypeCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(ContentTypeCharset, IsTheFirstCharsetParameterWhenItIsAName) {
    EXPECT_EQ(kalvor::content_type_charset(GetParam().content_type), GetParam().charset);
}

// "ParameterBefore" hides a charset inside another parameter's quoted value, so splitting at each
// semicolon would wrongly find "x". "QuotedWithEscape" holds utf\-8 once C++ has read the literal,
// and the backslash must go. A value with a space or a line break yields nothing at all, not the
// part before it. Where two charsets are given, the first wins. The names become test names, so
// they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentTypeCharset,
    testing::Values(CharsetCase{"Unquoted", "text/xml; charset=utf-8", "utf-8"},
                    CharsetCase{"Quoted", "text/xml; charset=\"ISO-8859-1\"", "ISO-8859-1"},
                    CharsetCase{"NameInAnyCase", "text/xml; CharSet=EUC-JP", "EUC-JP"},
                    CharsetCase{"NoSpaces", "text/xml;charset=Shift_JIS", "Shift_JIS"},
                    CharsetCase{"SpacesAround", "text/xml ;  charset = UTF-8  ", "UTF-8"},
                    CharsetCase{"ParameterBefore", "text/xml; action=\"urn:a;charset=x\"; charset=utf-8",
                                "utf-8"},
                    CharsetCase{"ParameterAfter", "text/xml; charset=utf-8; action=\"urn:a\"", "utf-8"},
                    CharsetCase{"FirstOfTwo", "text/xml; charset=utf-8; charset=EUC-JP", "utf-8"},
                    CharsetCase{"QuotedWithEscape", "text/xml; charset=\"utf\\-8\"", "utf-8"},
                    CharsetCase{"OnlyAMediaType", "text/xml", ""},
                    CharsetCase{"NoValue", "text/xml; charset=", ""},
                    CharsetCase{"NoEqualsSign", "text/xml; charset; x=1", ""},
                    CharsetCase{"LongerParameterName", "text/xml; xcharset=utf-8", ""},
                    CharsetCase{"NotAnEncodingName", "text/xml; charset=\"utf 8\"", ""},
                    CharsetCase{"HeaderTextInTheValue", "text/xml; charset=utf-8\r\nX-Injected: 1", ""},
                    CharsetCase{"Missing", nullptr, ""}),
    [](const testing::TestParamInfo<CharsetCase>& i) { return i.param.name; });

}  // namespace
