// The rules an answer's head keeps (transport_head.cpp), the same on both of
// the transport's paths whatever their HTTP library would let through: the
// direct path hands over what http-parser reads, the libcurl path each line
// its header callback gets. An answer the two libraries frame differently
// (two Content-Lengths, one with Transfer-Encoding, "+5", "gzip, chunked")
// is refused on both; and every status line, field, interim answer and
// trailer counts against one cap, which neither library keeps across them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvor {

// The most bytes an answer's head may take: its status lines and fields,
// interim answers' and the trailer's included. No SOAP server comes near.
constexpr size_t kMaxAnswerHeadBytes = 64 * 1024;

// The detail of a head over that cap (KALVOR_E_RESPONSE_TOO_LARGE).
std::string head_too_large_detail();

class AnswerHead {
public:
    // Each step gives KALVOR_OK, or the code the exchange fails with
    // (detail() says why); once one failed, every later one fails the same.

    // A status line: HTTP/1.0 or HTTP/1.1 and a status of three digits. Each
    // answer has one, interim answers (1xx) too.
    int status_line(int major, int minor, int status);
    // A header field of the answer being read, or once its body has begun
    // a trailer field.
    int field(std::string_view name, std::string_view value);
    // The end of an answer's fields: an interim answer's end makes room for
    // the next answer; the final one's must frame its body in one way only
    // (one Content-Length of digits alone, or Transfer-Encoding "chunked"
    // alone), and a server may not switch protocols unasked (101).
    int end_of_fields();
    // bytes more of the head read.
    int count(size_t bytes);
    // A line as libcurl's header callback hands it over (status line, field,
    // folded continuation or the empty line that ends a head or the
    // trailer, with its line end), read into the steps above.
    int line(std::string_view raw);

    // The status of the last status line read; 0 before one.
    long status() const { return status_; }
    // Whether the final answer's head has ended (its body may follow).
    bool complete() const { return state_ == State::Body || state_ == State::Trailer; }
    // Whether the answer just framed has no body whatever its fields say
    // (1xx, 204, 304).
    bool bodiless() const;
    int failed() const { return failed_; }
    const std::string& detail() const { return detail_; }

private:
    enum class State { StatusLine, Fields, Body, Trailer };
    int fail(int code, std::string why);

    State state_ = State::StatusLine;
    long status_ = 0;
    size_t bytes_ = 0;
    int content_lengths_ = 0;
    int transfer_encodings_ = 0;
    bool chunked_ = false;
    bool last_frames_ = false;  // the last field read frames the body
    int failed_ = 0;
    std::string detail_;
};

}  // namespace kalvor
