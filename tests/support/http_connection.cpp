#include "http_connection.h"

#include "loopback_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace kalvor_test {

namespace {

// Reads more into buffer within timeout_ms: false at the end or on a failure.
bool read_more(int fd, std::string& buffer, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace

std::string post_request(const std::string& path, const std::string& body, const std::string& extra) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpConnection::HttpConnection(int port) : fd_(connect_to_loopback(port)) {}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) close(fd_);
}

HttpReply HttpConnection::exchange(const std::string& request, int timeout_ms) {
    HttpReply reply;
    if (fd_ < 0) return reply;
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // a server that refuses early may close before it has all
        sent += static_cast<size_t>(n);
    }
    std::string& in = pending_;
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(fd_, in, timeout_ms)) return reply;
    const std::string head = in.substr(0, head_end);
    if (head.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        const size_t next = head.find("\r\n", line + 2);
        const std::string field =
            head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = field.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t value = field.find_first_not_of(' ', colon + 1);
            reply.headers[name] = value == std::string::npos ? "" : field.substr(value);
        }
        line = next;
    }
    const size_t length = std::strtoull(reply.headers["content-length"].c_str(), nullptr, 10);
    const size_t whole = head_end + 4 + length;
    while (in.size() < whole)
        if (!read_more(fd_, in, timeout_ms)) return HttpReply{};
    reply.status = std::atoi(head.c_str() + 9);
    reply.body = in.substr(head_end + 4, length);
    in.erase(0, whole);
    return reply;
}

bool HttpConnection::closed_by_server(int timeout_ms) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

}  // namespace kalvor_test
