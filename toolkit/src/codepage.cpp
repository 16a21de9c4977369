// Conversions between UTF-8 (inside the toolkit) and the process code page
// or any encoding iconv knows.
#include "internal.h"

#include <iconv.h>
#include <langinfo.h>
#include <libxml/xmlstring.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>

namespace kalvor {

namespace {

// The locale's codeset; the C/POSIX locale ("ANSI_X3.4-1968") counts as UTF-8.
const char* process_codeset() {
    const char* cs = nl_langinfo(CODESET);
    if (!cs || !*cs || strcmp(cs, "ANSI_X3.4-1968") == 0 || strcmp(cs, "ASCII") == 0) return "UTF-8";
    return cs;
}

// One pass over the text: valid UTF-8, and with xml_chars_only nothing that
// is not an XML 1.0 character (control characters but tab, CR and LF, and
// U+FFFE and U+FFFF). Runs of ASCII go eight bytes at a time, since large
// payloads are mostly ASCII.
bool valid_utf8(const char* data, size_t size, bool xml_chars_only) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    while (p < end) {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // High bit clear in every byte, and every byte >= 0x20.
            uint64_t high = w & 0x8080808080808080ull;
            uint64_t low = (w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull;
            if (high == 0 && (low == 0 || !xml_chars_only)) {
                p += 8;
                continue;
            }
        }
        unsigned c = *p;
        if (c < 0x80) {
            if (xml_chars_only && c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        int n;
        unsigned min;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            c &= 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            c &= 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            c &= 0x07;
            min = 0x10000;
        } else
            return false;
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (xml_chars_only && (c == 0xFFFE || c == 0xFFFF)) return false;
        p += n + 1;
    }
    return true;
}

int iconv_convert(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return KALVOR_E_ENCODING;
    std::string result;
    result.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    int rc = KALVOR_OK;
    for (;;) {
        char* dst = &result[used];
        size_t dst_left = result.size() - used;
        size_t r = iconv(cd, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
        used = result.size() - dst_left;
        if (r != static_cast<size_t>(-1)) {
            if (src_left == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        rc = KALVOR_E_ENCODING;
        break;
    }
    iconv_close(cd);
    if (rc != KALVOR_OK) return rc;
    result.resize(used);
    out.swap(result);
    return KALVOR_OK;
}

}  // namespace

bool is_utf8_name(const char* cs) {
    return !cs || !*cs || strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0;
}

bool is_known_charset(const char* charset) {
    if (is_utf8_name(charset)) return true;
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

CharsetProbe::CharsetProbe(const char* charset)
    : cd_(is_utf8_name(charset) ? reinterpret_cast<iconv_t>(-1) : iconv_open(charset, "UTF-8")),
      utf8_(is_utf8_name(charset)) {
    // Every encoding a document can be written in holds these; should one
    // not, ASCII texts are converted one by one too.
    static const char kNameAscii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._:";
    ascii_ = utf8_ || cd_ == reinterpret_cast<iconv_t>(-1) || converts(kNameAscii, sizeof kNameAscii - 1);
}

CharsetProbe::~CharsetProbe() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool CharsetProbe::converts(const char* text, size_t size) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char* src = const_cast<char*>(text);
    char buf[256];
    while (size) {
        char* dst = buf;
        size_t room = sizeof buf;
        if (iconv(cd_, &src, &size, &dst, &room) == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
}

bool CharsetProbe::holds(const char* text) {
    if (utf8_) return true;
    size_t n = 0;
    bool ascii = true;
    for (; text[n]; ++n) ascii = ascii && static_cast<unsigned char>(text[n]) < 0x80;
    return (ascii && ascii_) || converts(text, n);
}

int convert_to_utf8(const char* charset, const std::string& in, std::string& out) {
    if (is_utf8_name(charset)) {
        if (!valid_utf8(in.data(), in.size(), false)) return KALVOR_E_ENCODING;
        out = in;
        return KALVOR_OK;
    }
    return iconv_convert("UTF-8", charset, in, out);
}

int convert_from_utf8(const char* charset, const std::string& in, std::string& out) {
    if (is_utf8_name(charset)) {
        out = in;
        return KALVOR_OK;
    }
    return iconv_convert(charset, "UTF-8", in, out);
}

int mb_to_utf8(const char* text, std::string& out) {
    if (!text) text = "";
    const char* codeset = process_codeset();
    if (is_utf8_name(codeset)) {
        size_t n = std::strlen(text);
        if (!valid_utf8(text, n, true)) return KALVOR_E_ENCODING;
        out.assign(text, n);
        return KALVOR_OK;
    }
    int rc = convert_to_utf8(codeset, text, out);
    if (rc == KALVOR_OK && !valid_utf8(out.data(), out.size(), true)) return KALVOR_E_ENCODING;
    return rc;
}

bool as_mb(std::string_view text, std::string& scratch, std::string_view& out) {
    const char* codeset = process_codeset();
    if (is_utf8_name(codeset)) {
        out = text;
        return true;
    }
    if (convert_from_utf8(codeset, std::string(text), scratch) != KALVOR_OK) return false;
    out = scratch;
    return true;
}

int utf8_to_mb(const std::string& text, std::string& out) {
    return convert_from_utf8(process_codeset(), text, out);
}

}  // namespace kalvor
