// The one rule that decides a document's encoding, and its text in UTF-8.
#include "document_encoding.h"

#include "content_type.h"
#include "error.h"
#include "internal.h"

#include <libxml/encoding.h>
#include <strings.h>

#include <cstring>

namespace kalvor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The names that leave the byte order open, and the names with it.
struct Orderless {
    const char* name;
    const char* little;
    const char* big;
    size_t unit;
};

const Orderless kOrderless[] = {
    {"UTF-16", "UTF-16LE", "UTF-16BE", 2}, {"UTF16", "UTF-16LE", "UTF-16BE", 2},
    {"UCS-2", "UCS-2LE", "UCS-2BE", 2},    {"UCS2", "UCS-2LE", "UCS-2BE", 2},
    {"UTF-32", "UTF-32LE", "UTF-32BE", 4}, {"UTF32", "UTF-32LE", "UTF-32BE", 4},
    {"UCS-4", "UCS-4LE", "UCS-4BE", 4},    {"UCS4", "UCS-4LE", "UCS-4BE", 4},
};

// charset with its byte order, when it names none: little-endian when the
// first code unit reads as an ASCII character that way (a document starts
// with '<' or a blank), else big-endian as RFC 2781 has it.
std::string with_byte_order(const char* charset, std::string_view bytes) {
    for (const Orderless& o : kOrderless) {
        if (strcasecmp(charset, o.name) != 0) continue;
        bool little = bytes.size() >= o.unit && bytes[0] != '\0';
        for (size_t i = 1; little && i < o.unit; ++i) little = bytes[i] == '\0';
        return little ? o.little : o.big;
    }
    return charset;
}

// The encoding a byte order mark at the start names, with its length.
bool byte_order_mark(std::string_view b, DocumentEncoding& out) {
    struct Mark {
        std::string_view bytes;
        const char* name;
    };
    // UTF-32LE's mark begins with UTF-16LE's: it is tried first.
    static const Mark kMarks[] = {
        {{"\xEF\xBB\xBF", 3}, "UTF-8"}, {{"\xFF\xFE\0\0", 4}, "UTF-32LE"}, {{"\0\0\xFE\xFF", 4}, "UTF-32BE"},
        {{"\xFE\xFF", 2}, "UTF-16BE"},  {{"\xFF\xFE", 2}, "UTF-16LE"},
    };
    for (const Mark& m : kMarks) {
        if (!starts_with(b, m.bytes)) continue;
        out.name = m.name;
        out.bom = m.bytes.size();
        return true;
    }
    return false;
}

// The encoding an ASCII XML declaration at the start names: the
// pseudo-attributes version and encoding in that order, as XML 1.0 writes
// them (a quoted name after "encoding", spaces around '='). "" when there
// is none: then UTF-8, and libxml2 refuses a declaration that is not one.
std::string declared_encoding(std::string_view b) {
    if (!starts_with(b, "<?xml") || b.size() < 6 || !is_space(b[5])) return {};
    size_t at = 5;
    auto skip_spaces = [&] {
        while (at < b.size() && is_space(b[at])) ++at;
    };
    // A pseudo-attribute named name at `at`: its value, and at after it.
    auto attribute = [&](std::string_view name, std::string& value) {
        skip_spaces();
        if (b.substr(at, name.size()) != name) return false;
        at += name.size();
        skip_spaces();
        if (at >= b.size() || b[at] != '=') return false;
        ++at;
        skip_spaces();
        if (at >= b.size() || (b[at] != '"' && b[at] != '\'')) return false;
        const size_t close = b.find(b[at], at + 1);
        if (close == std::string_view::npos) return false;
        value.assign(b.substr(at + 1, close - at - 1));
        at = close + 1;
        return true;
    };
    std::string version, encoding;
    if (!attribute("version", version) || !attribute("encoding", encoding)) return {};
    return is_charset_name(encoding.c_str()) ? encoding : std::string();
}

}  // namespace

bool DocumentEncoding::utf8() const { return is_utf8_name(name.c_str()); }

int decide_encoding(const char* charset, std::string_view bytes, DocumentEncoding& out) {
    out = DocumentEncoding{};
    if (byte_order_mark(bytes, out)) return KALVOR_OK;
    if (charset && *charset) {
        out.name = with_byte_order(charset, bytes);
        return KALVOR_OK;
    }
    // The first bytes of a declaration in each encoding that does not
    // write '<' as the ASCII byte (XML 1.0, appendix F).
    static const struct {
        std::string_view bytes;
        const char* name;  // nullptr: not read
    } kFirstBytes[] = {
        {{"<\0?\0", 4}, "UTF-16LE"},        {{"\0<\0?", 4}, "UTF-16BE"}, {{"<\0\0\0", 4}, "UCS-4LE"},
        {{"\0\0\0<", 4}, "UCS-4BE"},        {{"\0\0<\0", 4}, nullptr},   {{"\0<\0\0", 4}, nullptr},
        {{"\x4C\x6F\xA7\x94", 4}, nullptr},
    };
    for (const auto& f : kFirstBytes) {
        if (!starts_with(bytes, f.bytes)) continue;
        if (!f.name)
            return fail(KALVOR_E_ENCODING,
                        "documents in EBCDIC or unusual UCS-4 byte orders are read only in the charset "
                        "they are sent with");
        out.name = f.name;
        return KALVOR_OK;
    }
    out.name = declared_encoding(bytes);
    out.declared = !out.name.empty();
    if (!out.declared) out.name = "UTF-8";
    return KALVOR_OK;
}

int read_document_text(const char* charset, std::string_view bytes, DocumentText& out) {
    DocumentEncoding& e = out.encoding_;
    if (int rc = decide_encoding(charset, bytes, e)) return rc;
    auto quoted = [&e] { return "\"" + printable_text(e.name, 40) + "\""; };
    if (e.utf8()) {
        out.utf8_ = bytes;
    } else {
        if (!is_known_charset(e.name.c_str()))
            return fail(KALVOR_E_ENCODING, "unknown character encoding " + quoted());
        if (convert_to_utf8(e.name.c_str(), bytes.substr(e.bom), out.converted_))
            return fail(KALVOR_E_ENCODING, "the document is not valid text in the encoding " + quoted());
        out.utf8_ = out.converted_;
        // Read in the encoding it names, a declaration reads as itself.
        if (e.declared && !starts_with(out.utf8_, "<?xml"))
            return fail(KALVOR_E_ENCODING, "the XML declaration names the encoding " + quoted() +
                                               ", which the document is not written in");
    }
    // libxml2 looks at the first bytes itself and would switch to UTF-16 or
    // UCS-4 on bytes such as "<\0?\0", whatever it is told.
    const unsigned char* first = reinterpret_cast<const unsigned char*>(out.utf8_.data());
    if (out.utf8_.size() >= 4) {
        const xmlCharEncoding seen = xmlDetectCharEncoding(first, 4);
        if (seen != XML_CHAR_ENCODING_NONE && seen != XML_CHAR_ENCODING_UTF8)
            return fail(KALVOR_E_ENCODING, "the document read in " + quoted() +
                                               " does not start as text in it (its first bytes are those "
                                               "of UTF-16, UCS-4 or EBCDIC)");
    }
    return KALVOR_OK;
}

bool reads_as_utf8(const char* charset, std::string_view bytes) {
    DocumentEncoding given, plain;
    return decide_encoding(charset, bytes, given) == KALVOR_OK && given.utf8() &&
           decide_encoding(nullptr, bytes, plain) == KALVOR_OK && plain.utf8();
}

}  // namespace kalvor
