#include "http_client.h"

#include "loopback_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kalvor_bench {

namespace {

constexpr size_t kMaxHeader = 16384;
constexpr size_t kMaxAnswer = 256u << 20;

}  // namespace

std::string post(const std::string& path, int port, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connect_to(int port) {
    int fd = kalvor_test::connect_to_loopback(port);
    int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Answer read_answer(int fd, std::string& buffer, bool& keep_alive, bool faults, std::string& body) {
    buffer.clear();
    char chunk[65536];
    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeader) return Answer::kBad;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return buffer.empty() ? Answer::kClosed : Answer::kBad;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string header = buffer.substr(0, header_end);
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ok = header.compare(0, 13, "http/1.1 200 ") == 0;
    if (!ok && !(faults && header.compare(0, 13, "http/1.1 500 ") == 0)) return Answer::kBad;
    size_t at = header.find("\r\ncontent-length:");
    if (at == std::string::npos) return Answer::kBad;
    char* end = nullptr;
    unsigned long long length = std::strtoull(header.c_str() + at + 17, &end, 10);
    if (end == header.c_str() + at + 17 || length > kMaxAnswer) return Answer::kBad;
    keep_alive = header.find("\r\nconnection: close") == std::string::npos;
    size_t total = header_end + 4 + length;
    if (buffer.capacity() < total) buffer.reserve(total);
    while (buffer.size() < total) {
        ssize_t n = recv(fd, chunk, std::min(sizeof chunk, total - buffer.size()), 0);
        if (n <= 0) return Answer::kBad;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    if (buffer.size() != total) return Answer::kBad;
    body.assign(buffer, header_end + 4, std::string::npos);
    return ok ? Answer::kOk : Answer::kFault;
}

}  // namespace kalvor_bench
