// Keeps CONNECTIONS kept-alive HTTP/1.1 connections to one URL on the local
// stack busy for SECONDS, each posting BODY_FILE and reading the whole answer
// before the next request, and prints the requests answered with 200 per
// second. A connection the server closes is opened again; any other answer,
// or an answer it cannot read, counts as an error and ends the run with
// status 1.
//
//   http_load PORT PATH BODY_FILE CONNECTIONS SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxHeader = 16384;
constexpr size_t kMaxAnswer = 64u << 20;

struct Target {
    int port = 0;
    std::string request;  // the whole POST, headers and body
};

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

enum class Answer { kOk, kClosed, kBad };

// Reads one answer; `buffer` keeps what arrived beyond it (nothing, as the
// client never pipelines). kClosed means the server closed the connection
// before the answer began: open it again and repeat the request.
Answer ReadAnswer(int fd, std::string& buffer, bool& keep_alive) {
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
    if (header.compare(0, 13, "http/1.1 200 ") != 0) return Answer::kBad;
    size_t at = header.find("\r\ncontent-length:");
    if (at == std::string::npos) return Answer::kBad;
    char* end = nullptr;
    unsigned long long length = std::strtoull(header.c_str() + at + 17, &end, 10);
    if (end == header.c_str() + at + 17 || length > kMaxAnswer) return Answer::kBad;
    keep_alive = header.find("\r\nconnection: close") == std::string::npos;
    size_t total = header_end + 4 + length;
    while (buffer.size() < total) {
        ssize_t n = recv(fd, chunk, std::min(sizeof chunk, total - buffer.size()), 0);
        if (n <= 0) return Answer::kBad;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return buffer.size() == total ? Answer::kOk : Answer::kBad;
}

void Worker(const Target& target, const std::atomic<bool>& stop, long& answered, long& errors) {
    std::string buffer;
    int fd = -1;
    while (!stop.load(std::memory_order_relaxed)) {
        if (fd < 0 && (fd = Connect(target.port)) < 0) {
            ++errors;
            return;
        }
        bool keep_alive = true;
        Answer a = SendAll(fd, target.request) ? ReadAnswer(fd, buffer, keep_alive) : Answer::kClosed;
        if (a == Answer::kBad) {
            ++errors;
            break;
        }
        if (a == Answer::kOk) ++answered;
        if (a == Answer::kClosed || !keep_alive) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT PATH BODY_FILE CONNECTIONS SECONDS\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int connections = std::atoi(argv[4]);
    double seconds = std::atof(argv[5]);
    if (port < 1 || port > 65535 || connections < 1 || connections > 256 ||
        !(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr, "http_load: PORT 1-65535, CONNECTIONS 1-256, SECONDS above 0 and at most 600\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "http_load: cannot read %s\n", argv[3]);
        return 2;
    }
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Target target;
    target.port = port;
    target.request = std::string("POST ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
                     "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body;

    std::atomic<bool> stop{false};
    std::vector<long> answered(static_cast<size_t>(connections)), errors(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < connections; ++i)
        threads.emplace_back(Worker, std::cref(target), std::cref(stop), std::ref(answered[i]),
                             std::ref(errors[i]));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long total = 0, failed = 0;
    for (int i = 0; i < connections; ++i) {
        total += answered[i];
        failed += errors[i];
    }
    std::printf("requests=%ld errors=%ld seconds=%.3f rps=%.1f\n", total, failed, elapsed, total / elapsed);
    return failed == 0 ? 0 : 1;
}
