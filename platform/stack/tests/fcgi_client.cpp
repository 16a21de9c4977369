/*
 * Speaks the client side of FastCGI over a Unix socket, for one request per connection. The whole
 * request is first laid out in a string (begin record, parameter stream, body stream), then sent,
 * and only then are the answer's records read, with standard output gathered until the end record.
 * A failed connection is reported through connect_error; a later failure just leaves the output
 * short.
 */
#include "fcgi_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stack_test {

namespace {

enum : unsigned char { kBeginRequest = 1, kEndRequest = 3, kParams = 4, kStdin = 5, kStdout = 6 };
constexpr int kRequestId = 1;

// The header's length field has two bytes, so content may not exceed 65535 bytes; put_stream cuts
// longer content to fit. The last two header bytes are padding length and a reserved byte.
void put_record(std::string& out, unsigned char type, const std::string& content) {
    const unsigned char h[8] = {1,
                                type,
                                0,
                                kRequestId,
                                static_cast<unsigned char>(content.size() >> 8),
                                static_cast<unsigned char>(content.size() & 0xFF),
                                0,
                                0};
    out.append(reinterpret_cast<const char*>(h), sizeof h);
    out += content;
}

// Lengths under 128 take one byte; others take four, high byte first with its top bit set, so 300
// becomes 80 00 01 2C in hex.
void put_length(std::string& out, size_t n) {
    if (n < 128) {
        out += static_cast<char>(n);
        return;
    }
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>(((n >> shift) & 0xFF) | (shift == 24 ? 0x80 : 0));
}

// A stream's content in records of at most 65535 bytes, and its empty end.
void put_stream(std::string& out, unsigned char type, const std::string& content) {
    for (size_t at = 0; at < content.size(); at += 65535) put_record(out, type, content.substr(at, 65535));
    // An empty record marks the end of a stream, so empty content sends just this one.
    put_record(out, type, "");
}

// recv may return fewer bytes than asked, hence the loop; end of stream, an error or a timeout
// gives false.
bool read_exactly(int fd, char* buf, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, buf, n, 0);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

FcgiAnswer fcgi_request(const std::string& socket_path, const FcgiParams& params, const std::string& body) {
    FcgiAnswer answer;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        answer.connect_error = errno;
        if (fd >= 0) close(fd);
        return answer;
    }
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::string request;
    // The explicit length 8 is needed because the literal holds NUL bytes, at which the string
    // would otherwise stop.
    put_record(request, kBeginRequest, std::string("\0\1\0\0\0\0\0\0", 8));  // a responder, not kept
    std::string pairs;
    for (const auto& [name, value] : params) {
        put_length(pairs, name.size());
        put_length(pairs, value.size());
        pairs += name + value;
    }
    put_stream(request, kParams, pairs);
    put_stream(request, kStdin, body);
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }

    unsigned char h[8];
    while (read_exactly(fd, reinterpret_cast<char*>(h), sizeof h)) {
        // Padding follows the content and must be read too, or the next header would start in the
        // wrong place: length 5 with padding 3 reads 8 bytes and keeps 5.
        std::string content(static_cast<size_t>(h[4] << 8 | h[5]) + h[6], '\0');
        if (!read_exactly(fd, content.data(), content.size())) break;
        content.resize(content.size() - h[6]);
        if (h[1] == kStdout) answer.output += content;
        if (h[1] == kEndRequest) break;
    }
    close(fd);
    return answer;
}

}  // namespace stack_test
