// An answer's head checked by the rules both transport paths keep.
#include "transport_head.h"

#include <kalvor/KalvorClient.h>

#include <strings.h>

#include <cstring>

namespace kalvor {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 7230's tchar: what a field name is made of.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
           std::strchr("!#$%&'*+-.^_`|~", c);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The sizes are compared first, so strncasecmp stays inside a view that has no terminating NUL,
// and a longer name that merely begins with known does not match.
bool same_name(std::string_view name, const char* known) {
    return name.size() == std::strlen(known) && strncasecmp(name.data(), known, name.size()) == 0;
}

// A line's text without its line end (CRLF, or LF alone as HTTP allows).
std::string_view without_line_end(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    // At most one CR goes: "a\r\r\n" keeps a CR, which field() then refuses as a control
    // character.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    return raw;
}

}  // namespace

// on_body's path does not use this text: the libcurl path reports it for a head line that never
// reached line(). count() spells out the same words, so the two change together.
std::string head_too_large_detail() {
    return "the answer's head (its fields, interim answers and trailer) is larger than " +
           std::to_string(kMaxAnswerHeadBytes) + " bytes";
}

// The first failure sticks: later calls return its code and leave its detail as it was, so the
// reason reported is the one that came first.
int AnswerHead::fail(int code, std::string why) {
    if (!failed_) {
        failed_ = code;
        detail_ = code == KALVOR_E_TRANSPORT ? "the answer is not HTTP/1.1: " + why : std::move(why);
    }
    return failed_;
}

bool AnswerHead::bodiless() const {
    return (status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304;
}

int AnswerHead::count(size_t bytes) {
    if (failed_) return failed_;
    // The sum runs on over interim answers and the trailer, since status_line() does not reset it:
    // a long run of 100 answers meets the cap too.
    bytes_ += bytes;
    if (bytes_ <= kMaxAnswerHeadBytes) return KALVOR_OK;
    return fail(KALVOR_E_RESPONSE_TOO_LARGE,
                "the answer's head (its fields, interim answers and trailer) is "
                "larger than " +
                    std::to_string(kMaxAnswerHeadBytes) + " bytes");
}

int AnswerHead::status_line(int major, int minor, int status) {
    if (failed_) return failed_;
    if (state_ != State::StatusLine) return fail(KALVOR_E_TRANSPORT, "a status line inside a head");
    // HTTP/1.0 and HTTP/1.1 pass; HTTP/2.0 is refused.
    if (major != 1 || minor < 0 || minor > 1)
        return fail(KALVOR_E_TRANSPORT,
                    "its version is HTTP/" + std::to_string(major) + "." + std::to_string(minor));
    if (status < 100 || status > 999) return fail(KALVOR_E_TRANSPORT, "its status is not three digits");
    status_ = status;
    state_ = State::Fields;
    // Framing is judged for each answer on its own, so what an interim answer declared must not
    // count against the final one.
    content_lengths_ = transfer_encodings_ = 0;
    chunked_ = last_frames_ = false;
    return KALVOR_OK;
}

int AnswerHead::field(std::string_view name, std::string_view value) {
    if (failed_) return failed_;
    if (state_ == State::StatusLine) return fail(KALVOR_E_TRANSPORT, "a header field before the status line");
    if (name.empty()) return fail(KALVOR_E_TRANSPORT, "a header line has no field name");
    for (char c : name)
        if (!is_token_char(c))
            return fail(KALVOR_E_TRANSPORT, "a header field name holds a character that names cannot");
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            return fail(KALVOR_E_TRANSPORT, "a header field holds a control character");
    // Set again below only for a framing field, so that line() can tell whether a fold continues
    // one.
    last_frames_ = false;
    // A trailer frames nothing: its fields are only counted.
    if (state_ == State::Body) state_ = State::Trailer;
    if (state_ == State::Trailer) return KALVOR_OK;
    value = trimmed(value);
    if (same_name(name, "Content-Length")) {
        last_frames_ = true;
        ++content_lengths_;
        // Eighteen digits at most fit a signed 64-bit number. A sign, or a list such as "5, 5", is
        // refused as well.
        bool digits = !value.empty() && value.size() <= 18;
        for (char c : value) digits = digits && is_digit(c);
        if (!digits) return fail(KALVOR_E_TRANSPORT, "its Content-Length is not a length");
    } else if (same_name(name, "Transfer-Encoding")) {
        last_frames_ = true;
        ++transfer_encodings_;
        // "gzip, chunked" is 13 characters and leaves this false; end_of_fields() then refuses the
        // answer.
        chunked_ = value.size() == 7 && strncasecmp(value.data(), "chunked", 7) == 0;
    }
    return KALVOR_OK;
}

int AnswerHead::end_of_fields() {
    if (failed_) return failed_;
    if (state_ == State::Trailer) return KALVOR_OK;
    if (state_ != State::Fields) return fail(KALVOR_E_TRANSPORT, "a head ends before its status line");
    // Tested before the interim case, which would otherwise take 101 for one more answer to skip.
    if (status_ == 101) return fail(KALVOR_E_TRANSPORT, "the server switched to another protocol, unasked");
    if (status_ < 200) {
        state_ = State::StatusLine;  // an interim answer: the final one follows
        return KALVOR_OK;
    }
    // Conflicting framing would let two readers disagree on where the body ends, so each of these
    // combinations ends the exchange.
    if (transfer_encodings_ > 1 || (transfer_encodings_ && !chunked_))
        return fail(KALVOR_E_TRANSPORT, "its Transfer-Encoding is not \"chunked\" alone");
    if (content_lengths_ > 1) return fail(KALVOR_E_TRANSPORT, "it has more than one Content-Length");
    if (content_lengths_ && transfer_encodings_)
        return fail(KALVOR_E_TRANSPORT, "it has both a Content-Length and a Transfer-Encoding");
    state_ = State::Body;
    return KALVOR_OK;
}

int AnswerHead::line(std::string_view raw) {
    // Counted with its line end, before any parsing; after a failure this returns the same code
    // again.
    if (int rc = count(raw.size())) return rc;
    const std::string_view text = without_line_end(raw);
    // "HTTP/1.1 200 OK" gives 1, 1 and 2 * 100 + 0 * 10 + 0 = 200. "HTTP/1.1 2000" fails on its
    // thirteenth character. The size test comes first and keeps the fixed subscripts in range.
    if (state_ == State::StatusLine) {
        // "HTTP/1.1 200 OK", the reason phrase optional.
        const bool shaped = text.size() >= 12 && text.substr(0, 5) == "HTTP/" && is_digit(text[5]) &&
                            text[6] == '.' && is_digit(text[7]) && text[8] == ' ' && is_digit(text[9]) &&
                            is_digit(text[10]) && is_digit(text[11]) &&
                            (text.size() == 12 || text[12] == ' ');
        if (!shaped) return fail(KALVOR_E_TRANSPORT, "its status line is not one");
        return status_line(text[5] - '0', text[7] - '0',
                           (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0'));
    }
    if (text.empty()) return end_of_fields();
    if (is_blank(text.front())) {
        // A folded field goes on the line before: only a framing field's
        // value would change.
        if (last_frames_) return fail(KALVOR_E_TRANSPORT, "a framing field is folded over two lines");
        // The made-up name matches no framing field, yet the folded text still gets the control
        // character check.
        return field("X-Folded", text);
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return fail(KALVOR_E_TRANSPORT, "a header line has no colon");
    // Blanks before the colon stay in the name, so "Content-Length : 5" is refused there rather
    // than read as a length.
    return field(text.substr(0, colon), text.substr(colon + 1));
}

}  // namespace kalvor
