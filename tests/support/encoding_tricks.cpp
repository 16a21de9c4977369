#include "encoding_tricks.h"

#include <kalvor/KalvorClient.h>

#include <iconv.h>

#include <ostream>
#include <stdexcept>

namespace kalvor_test {

std::string encoded(const char* charset, const std::string& text) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + charset);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* to = &out[0];
    size_t to_left = out.size();
    const bool ok = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) throw std::runtime_error(std::string("text not convertible to ") + charset);
    out.resize(out.size() - to_left);
    return out;
}

namespace {

std::string declaration(const char* encoding) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
}

const std::string kUtf16LeMark = "\xFF\xFE";
const std::string kUtf16BeMark = "\xFE\xFF";

// The declaration's start in ASCII, and from its end on another encoding:
// what a count that stops at the "unterminated" declaration never reads.
std::string switching(const char* encoding, const std::string& text) {
    const std::string d = declaration(encoding);
    return d.substr(0, d.size() - 2) + kalvor_test::encoded(encoding, "?>" + text);
}

// UCS-4 in the byte order 2143, which iconv does not know.
std::string ucs4_2143(const std::string& text) {
    std::string b = encoded("UCS-4BE", declaration("UCS-4") + text);
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

}  // namespace

const std::vector<EncodingTrick>& encoding_tricks() {
    static const std::vector<EncodingTrick> tricks = {
        {"Utf8", nullptr, [](const std::string& t) { return t; }, KALVOR_OK},
        {"Utf8Declared", nullptr, [](const std::string& t) { return declaration("UTF-8") + t; }, KALVOR_OK},
        {"Utf16LeDeclaredInAsciiThenSwitching", nullptr,
         [](const std::string& t) { return switching("UTF-16LE", t); }, KALVOR_E_ENCODING},
        {"Utf16BeDeclaredInAsciiThenSwitching", nullptr,
         [](const std::string& t) { return switching("UTF-16BE", t); }, KALVOR_E_ENCODING},
        // The charset names UTF-8: the declaration is UTF-8 text that does
        // not end.
        {"Utf16LeDeclaredInAsciiThenSwitchingUnderCharsetUtf8", "utf-8",
         [](const std::string& t) { return switching("UTF-16LE", t); }, KALVOR_E_MALFORMED_XML},
        {"Ucs4LeDeclaredInAsciiThenSwitching", nullptr,
         [](const std::string& t) { return switching("UCS-4LE", t); }, KALVOR_E_ENCODING},
        {"Utf7HidingItsMarkup", nullptr,
         [](const std::string& t) { return declaration("UTF-7") + encoded("UTF-7", t); }, KALVOR_OK},
        {"Utf16DeclaredInAsciiWrittenInUtf8", nullptr,
         [](const std::string& t) { return declaration("UTF-16") + t; }, KALVOR_E_ENCODING},
        {"Utf16LeWithByteOrderMark", nullptr,
         [](const std::string& t) { return kUtf16LeMark + encoded("UTF-16LE", declaration("UTF-16") + t); },
         KALVOR_OK},
        {"Utf16WithByteOrderMarkUnderCharsetUtf16", "utf-16",
         [](const std::string& t) { return kUtf16LeMark + encoded("UTF-16LE", declaration("UTF-16") + t); },
         KALVOR_OK},
        {"Utf16LeWithByteOrderMarkUnderCharsetUtf16Le", "UTF-16LE",
         [](const std::string& t) { return kUtf16LeMark + encoded("UTF-16LE", t); }, KALVOR_OK},
        {"Utf16BeWithByteOrderMarkUnderCharsetUtf16Be", "UTF-16BE",
         [](const std::string& t) { return kUtf16BeMark + encoded("UTF-16BE", t); }, KALVOR_OK},
        {"ByteOrderMarkOverTheCharsetsByteOrder", "UTF-16BE",
         [](const std::string& t) { return kUtf16LeMark + encoded("UTF-16LE", t); }, KALVOR_OK},
        {"ByteOrderMarkOverCharsetUtf8", "utf-8",
         [](const std::string& t) { return kUtf16LeMark + encoded("UTF-16LE", t); }, KALVOR_OK},
        {"Utf32ByteOrderMarkOverCharsetLatin1", "ISO-8859-1",
         [](const std::string& t) { return "\xFF\xFE" + std::string(2, '\0') + encoded("UTF-32LE", t); },
         KALVOR_OK},
        {"Utf16WithoutByteOrderMarkUnderCharsetUtf8", "utf-8",
         [](const std::string& t) { return encoded("UTF-16LE", declaration("UTF-16") + t); },
         KALVOR_E_ENCODING},
        {"Utf16LeWithoutByteOrderMarkFromItsDeclaration", nullptr,
         [](const std::string& t) { return encoded("UTF-16LE", declaration("UTF-16") + t); }, KALVOR_OK},
        {"Utf16WithoutByteOrderMarkUnderCharsetUtf16", "UTF-16",
         [](const std::string& t) { return encoded("UTF-16LE", declaration("UTF-16") + t); }, KALVOR_OK},
        {"Ucs4BeFromItsFirstBytes", nullptr,
         [](const std::string& t) { return encoded("UCS-4BE", declaration("ISO-10646-UCS-4") + t); },
         KALVOR_OK},
        {"Ucs4InAnUnusualByteOrder", nullptr, ucs4_2143, KALVOR_E_ENCODING},
        {"EbcdicUnderItsCharset", "IBM037",
         [](const std::string& t) { return encoded("IBM037", declaration("IBM037") + t); }, KALVOR_OK},
        {"EbcdicWithoutACharset", nullptr,
         [](const std::string& t) { return encoded("IBM037", declaration("IBM037") + t); },
         KALVOR_E_ENCODING},
        {"EbcdicDeclaredInAscii", nullptr,
         [](const std::string& t) { return declaration("IBM037") + encoded("IBM037", t); },
         KALVOR_E_ENCODING},
        {"CharsetOverTheDeclaration", "ISO-8859-1",
         [](const std::string& t) { return declaration("UTF-16") + t; }, KALVOR_OK},
        {"ShiftJisDeclared", nullptr,
         [](const std::string& t) { return declaration("Shift_JIS") + encoded("Shift_JIS", t); }, KALVOR_OK},
        {"UnknownCharset", "x-no-such-charset", [](const std::string& t) { return t; }, KALVOR_E_ENCODING},
        {"UnknownEncodingDeclared", nullptr,
         [](const std::string& t) { return declaration("x-no-such-charset") + t; }, KALVOR_E_ENCODING},
    };
    return tricks;
}

void PrintTo(const EncodingTrick& trick, std::ostream* os) { *os << trick.name; }

}  // namespace kalvor_test
