// The CGI/1.1 (RFC 3875) side of a program the web server runs: reading the
// request body and framing the answer. Shared by the toolkit's "cgi" and
// "fastcgi" service runners and the messaging server. The request's body
// and answer go through the current channel: standard input and output,
// unless a FastCGI loop (fcgi_io.h) has put its request's streams there.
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

// Where one request's body comes from and its answer goes.
class Channel {
public:
    virtual ~Channel() = default;
    // Up to size bytes into buf: their number, 0 at the end, < 0 on failure.
    virtual long read(char* buf, size_t size) = 0;
    // All of data; false when the reader is gone.
    virtual bool write(const std::string& data) = 0;
    // The answer is complete: the client has it all now.
    virtual void end() = 0;
};

// Makes channel the current one (nullptr: standard input and output again).
void use_channel(Channel* channel);

// The environment is entries (NAME=value texts, then nullptr, which the
// caller keeps) while this lives: a request's variables, for the code that
// reads them with getenv; the one before comes back after.
class EnvironmentScope {
public:
    explicit EnvironmentScope(char** entries);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    char** saved_;
};

// Reads exactly length bytes of the request body into out; false when the
// input ends (or fails) first.
bool read_body(unsigned long long length, std::string& out);

// The largest request body a program the web server runs takes in:
// KALVOR_MAX_REQUEST_BYTES, else the toolkit's default. KALVOR_OK, or
// KALVOR_E_BAD_SETTING with the thread's error detail naming the variable.
int request_cap(size_t& bytes);

// A request refused before it was read whole: the result code, the fault
// code ("Client"), the faultstring and the HTTP status it is answered with.
struct Refusal {
    int code = 0;
    const char* fault_code = "Client";
    std::string faultstring;
    int http_status = 0;
};

// Reads the body of this request, which must be a POST of exactly
// CONTENT_LENGTH bytes and at most cap, into body, with room for
// spare_room(its size) more bytes reserved behind it (none when NULL). A
// longer request is refused before any of it is read, so its body is never
// buffered. false, with refusal set, when the request is refused (405, 400
// or 413).
bool read_post_body(size_t cap, size_t (*spare_room)(size_t size), std::string& body, Refusal& refusal);

// The header lines of an answer with this status and a text/xml body of
// body_size bytes, up to and including the empty line. 405 adds "Allow: POST".
std::string reply_head(int status, size_t body_size);

// Writes all of data to the current channel; false when the reader is gone.
bool send(const std::string& data);

// Ends the answer on the current channel (standard output is closed), so
// that the client has it while the program goes on with work of its own.
void end_answer();

// Writes all of data to fd, across short writes, EINTR and a non-blocking
// fd, with SIGPIPE ignored meanwhile; false when the reader is gone.
bool write_all(int fd, const std::string& data);

}  // namespace kalvor::cgi
