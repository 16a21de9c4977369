// Conversions between UTF-8 (inside the toolkit) and the process code page
// or any encoding iconv knows.
#include "internal.h"

#include <iconv.h>
#include <langinfo.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <strings.h>

namespace kalvor {

namespace {

// The locale's codeset; the C/POSIX locale ("ANSI_X3.4-1968") counts as UTF-8.
const char* process_codeset() {
    const char* cs = nl_langinfo(CODESET);
    // A program that has not called setlocale runs in the C locale and so ends up here, with
    // UTF-8.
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
            // Subtracting 0x20 from each byte sets the high bit of a byte below 0x20: a tab gives
            // 0x09 - 0x20 = 0xE9. A borrow can mark a neighbouring byte wrongly, but only when a
            // lower byte really is below 0x20, so the test against zero stays exact. A word
            // holding a tab or line feed is not refused here: its first byte goes through the
            // checks below, then the fast path is tried again one byte on.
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
        // n is the number of continuation bytes and min the smallest code point that needs this
        // length. Without min, overlong forms would pass: C0 80 decodes to 0, which is below 0x80.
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
        // The sequence needs n + 1 bytes, so a three-byte lead with two bytes left (2 <= 2) is cut
        // short, and p[i] below never reads past the end.
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // Surrogates are not characters in UTF-8: ED A0 80 decodes to 0xD800 and fails here.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (xml_chars_only && (c == 0xFFFE || c == 0xFFFF)) return false;
        p += n + 1;
    }
    return true;
}

// Converts size bytes at in with cd, from its state, onto the end of to;
// in == nullptr ends the text in the initial shift state. A piece at a
// time, each with room for half as much again: a document is never given
// room (in zeros) for the largest text it could become.
bool append_converted(iconv_t cd, const char* in, size_t size, std::string& to) {
    constexpr size_t kPiece = 1 << 20;
    const char* const end = in + size;
    char* src = const_cast<char*>(in);
    if (in) to.reserve(to.size() + size);
    do {
        size_t left = in ? std::min(static_cast<size_t>(end - src), kPiece) : 0;
        const size_t piece_end = static_cast<size_t>(src - in) + left;
        const size_t used = to.size();
        to.resize(used + left + left / 2 + 64);
        char* dst = &to[used];
        size_t free = to.size() - used;
        const size_t r = iconv(cd, in ? &src : nullptr, in ? &left : nullptr, &dst, &free);
        to.resize(to.size() - free);
        // E2BIG: the rest of the piece goes with the next; EINVAL: so does
        // a character the piece's end cut, unless the text ends there.
        if (r == static_cast<size_t>(-1) && errno != E2BIG && !(errno == EINVAL && in + piece_end < end))
            return false;
        if (!in && r != static_cast<size_t>(-1)) return true;
    } while (!in || src < end);
    return true;
}

int iconv_convert(const char* to, const char* from, std::string_view in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return KALVOR_E_ENCODING;
    std::string result;
    const bool ok =
        append_converted(cd, in.data(), in.size(), result) && append_converted(cd, nullptr, 0, result);
    iconv_close(cd);
    if (!ok) return KALVOR_E_ENCODING;
    out.swap(result);
    return KALVOR_OK;
}

}  // namespace

// NULL and "" count as UTF-8, so a caller without a charset needs no case of its own. Only these
// two spellings are recognised, in any letter case; another alias takes the iconv path.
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

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t as_iconv(void* cd) { return cd ? static_cast<iconv_t>(cd) : kNoConverter; }

void* opened(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    return cd == kNoConverter ? nullptr : cd;
}

}  // namespace

CharsetWriter::CharsetWriter(const char* charset, std::string& out)
    : out_(out),
      to_(opened(charset, "UTF-8")),
      probe_(opened(charset, "UTF-8")),
      back_(opened("UTF-8", charset)) {
    known_ = to_ && probe_ && back_;
    std::memset(ascii_, -1, sizeof ascii_);
    // The forms of Unicode iconv writes whole (UCS-2 holds no character
    // beyond the BMP; UTF-8 is never written through here).
    for (const char* all : {"UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE", "UTF-32BE", "UCS-4",
                            "UCS-4LE", "UCS-4BE", "UTF-7"})
        holds_all_ = holds_all_ || strcasecmp(charset, all) == 0;
}

CharsetWriter::~CharsetWriter() {
    for (void* cd : {to_, probe_, back_})
        if (cd) iconv_close(as_iconv(cd));
}

bool CharsetWriter::convert(void* cd, const char* in, size_t size, std::string& to) {
    return append_converted(as_iconv(cd), in, size, to);
}

bool CharsetWriter::round_trips(const char* utf8, size_t size) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8);
    signed char* known = nullptr;
    unsigned key = 0;
    if (size == 1) {
        known = &ascii_[u[0] & 0x7F];
    } else if (size <= 3) {
        if (bmp_.empty()) bmp_.assign(0x10000, -1);
        const unsigned code = size == 2 ? ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu)
                                        : ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
        known = &bmp_[code];
    } else {
        // A UTF-8 character has at most four bytes: they are its key.
        std::memcpy(&key, utf8, std::min(size, sizeof key));
        auto found = others_.find(key);
        if (found != others_.end()) return found->second;
    }
    if (known && *known >= 0) return *known == 1;
    scratch_.clear();
    back_scratch_.clear();
    iconv(as_iconv(probe_), nullptr, nullptr, nullptr, nullptr);
    iconv(as_iconv(back_), nullptr, nullptr, nullptr, nullptr);
    const bool same = convert(probe_, utf8, size, scratch_) && convert(probe_, nullptr, 0, scratch_) &&
                      convert(back_, scratch_.data(), scratch_.size(), back_scratch_) &&
                      back_scratch_.size() == size && std::memcmp(back_scratch_.data(), utf8, size) == 0;
    if (known)
        *known = same ? 1 : 0;
    else
        others_.emplace(key, same);
    return same;
}

bool CharsetWriter::write(const char* utf8, size_t size) {
    return size == 0 || convert(to_, utf8, size, out_);
}

bool CharsetWriter::finish() { return convert(to_, nullptr, 0, out_); }

int convert_to_utf8(const char* charset, std::string_view in, std::string& out) {
    if (is_utf8_name(charset)) {
        if (!valid_utf8(in.data(), in.size(), false)) return KALVOR_E_ENCODING;
        out = in;
        return KALVOR_OK;
    }
    return iconv_convert("UTF-8", charset, in, out);
}

int convert_from_utf8(const char* charset, std::string_view in, std::string& out) {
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
    // A control character converts without error yet may not stand in XML, hence the second check.
    // When it fails, out already holds the converted text, so callers must go by the return code.
    if (rc == KALVOR_OK && !valid_utf8(out.data(), out.size(), true)) return KALVOR_E_ENCODING;
    return rc;
}

bool as_mb(std::string_view text, std::string& scratch, std::string_view& out) {
    const char* codeset = process_codeset();
    if (is_utf8_name(codeset)) {
        out = text;
        return true;
    }
    if (convert_from_utf8(codeset, text, scratch) != KALVOR_OK) return false;
    out = scratch;
    return true;
}

int utf8_to_mb(const std::string& text, std::string& out) {
    return convert_from_utf8(process_codeset(), text, out);
}

}  // namespace kalvor
