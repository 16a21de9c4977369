/*
 * Reads a CGI request from the environment and an input channel, and writes the answer back
 * through the same channel. The request side runs in a fixed order: method, announced length, cap,
 * then the body, so that a refusal costs no body input. Body reads and send() go through one
 * shared channel pointer, which starts at standard input and output and can be switched between
 * requests. Writing to standard output ends in a loop that also serves any other descriptor.
 */
#include "cgi_io.h"

#include "content_type.h"
#include "limit_settings.h"
#include "document_encoding.h"

#include <kalvor/KalvorClient.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kalvor::cgi {

namespace {

// A status without a case keeps its own number but goes out with the phrase of 500, so a new
// status needs a case here.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
    }
}

// Standard input and output, as a CGI program has them.
class StandardStreams : public Channel {
public:
    long read(char* buf, size_t size) override {
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buf, size);
            // read_body takes any result of 0 or less as the end of the input, so an interrupted
            // read must be retried here.
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    }
    bool write(const std::string& data) override { return write_all(STDOUT_FILENO, data); }
    void end() override { close(STDOUT_FILENO); }
};

StandardStreams g_standard;
Channel* g_channel = &g_standard;

}  // namespace

// Only the pointer is kept: the channel must outlive its use, until another call replaces it.
void use_channel(Channel* channel) { g_channel = channel ? channel : &g_standard; }

EnvironmentScope::EnvironmentScope(char** entries) : saved_(environ) { environ = entries; }

EnvironmentScope::~EnvironmentScope() { environ = saved_; }

bool send(const std::string& data) { return g_channel->write(data); }

void end_answer() { g_channel->end(); }

bool content_length(unsigned long long& length) {
    const char* text = std::getenv("CONTENT_LENGTH");
    length = 0;
    if (!text || !*text) return true;
    // strtoull alone would accept leading blanks and a sign, and would turn "-1" into a huge
    // length.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one.
    errno = 0;
    length = std::strtoull(text, nullptr, 10);
    return errno == 0;
}

std::string request_charset() { return content_type_charset(std::getenv("CONTENT_TYPE")); }

bool reads_as_utf8(const std::string& charset, std::string_view body) {
    return kalvor::reads_as_utf8(charset.c_str(), body);
}

bool read_body(unsigned long long length, std::string& out) {
    // Straight into the string, sized once: no buffer between, no regrowth
    // (room the caller reserved beyond it stays).
    out.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < out.size()) {
        long n = g_channel->read(&out[done], out.size() - done);
        if (n <= 0) {
            // Cuts off the part never filled, so that the size tells the caller how much arrived:
            // with 100 bytes announced and 60 received, it is 60.
            out.resize(done);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int request_cap(size_t& bytes) { return max_request_bytes(bytes); }

bool read_post_body(size_t cap, size_t (*spare_room)(size_t size), std::string& body, Refusal& refusal) {
    const char* method = std::getenv("REQUEST_METHOD");
    if (!method || std::strcmp(method, "POST") != 0) {
        refusal = {KALVOR_E_METHOD_NOT_ALLOWED, "Client", "The service accepts only HTTP POST requests", 405};
        return false;
    }
    unsigned long long length;
    if (!content_length(length)) {
        refusal = {KALVOR_E_REQUEST_READ, "Client", "The request's CONTENT_LENGTH is not a valid length",
                   400};
        return false;
    }
    // Compared before the cast below: a length within cap fits size_t, so the cast cannot cut it.
    if (length > cap) {
        refusal = {KALVOR_E_DOCUMENT_TOO_LARGE, "Client",
                   "The request is larger than the limit of " + std::to_string(cap) + " bytes", 413};
        return false;
    }
    const size_t size = static_cast<size_t>(length);
    body.reserve(spare_room ? size + spare_room(size) : size);
    if (read_body(length, body)) return true;
    refusal = {KALVOR_E_REQUEST_READ, "Client",
               "The request ended after " + std::to_string(body.size()) + " of the " +
                   std::to_string(length) + " bytes announced",
               400};
    return false;
}

std::string reply_head(int status, size_t body_size) {
    std::string head = "Status: " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (status == 405) head += "Allow: POST\r\n";
    head +=
        "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
    return head;
}

bool write_all(int fd, const std::string& data) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With the default action, writing to a closed pipe would kill the process; ignored, write
    // fails with EPIPE instead. Failures leave the loop by break, not return, so that the old
    // action is restored.
    sigaction(SIGPIPE, &ignore, &old);
    bool ok = true;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits without a time limit until fd takes more, rather than spinning on write.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                ok = false;
                break;
            }
        } else {
            ok = false;  // EPIPE: the reader is gone
            break;
        }
    }
    sigaction(SIGPIPE, &old, nullptr);
    return ok;
}

}  // namespace kalvor::cgi
