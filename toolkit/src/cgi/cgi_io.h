// The CGI/1.1 (RFC 3875) side of a program the web server starts per
// request: reading the request body and framing the answer. Shared by the
// toolkit's "cgi" service runner and the messaging server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvor::cgi {

// CONTENT_LENGTH as a number; false when it is not a plain decimal.
// Unset or empty means no body (0).
bool content_length(unsigned long long& length);

// The charset parameter of CONTENT_TYPE, or "" when it names none usable.
std::string request_charset();

// Whether body, read in charset (a Content-Type's; "" none), is the UTF-8
// document a reader given no charset finds in it: then it may be passed on
// as it is, to a program that reads standard input or under charset=utf-8.
bool reads_as_utf8(const std::string& charset, std::string_view body);

// Reads exactly length bytes of standard input into out; false when the
// input ends (or fails) first.
bool read_body(unsigned long long length, std::string& out);

// The header lines of an answer with this status and a text/xml body of
// body_size bytes, up to and including the empty line. 405 adds "Allow: POST".
std::string reply_head(int status, size_t body_size);

// Writes all of data to fd, across short writes, EINTR and a non-blocking
// fd, with SIGPIPE ignored meanwhile; false when the reader is gone.
bool write_all(int fd, const std::string& data);

}  // namespace kalvor::cgi
