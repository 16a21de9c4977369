// Keeps CONNECTIONS kept-alive HTTP/1.1 connections to one URL on the local
// stack busy for SECONDS, each posting BODY_FILE and reading the whole answer
// before the next request, and prints the requests answered with 200 per
// second. A connection the server closes is opened again; any other answer,
// or an answer it cannot read, counts as an error and ends the run with
// status 1.
//
//   http_load [--soap] [--collect] PORT[,PORT...] PATH BODY_FILE CONNECTIONS SECONDS
//
// Several ports spread the connections over them in turn. --soap counts a
// SOAP fault (HTTP 500) as a refused call, "busy" when the messaging server
// was at its job cap and "faults" otherwise, and prints the median and p99
// latency of the calls answered. --collect takes an answer that accepted an
// asynchronous call (AsyncAccepted) as the call's GetResult request, posts
// it on the same connection until the result is there ("result not ready
// yet" waits 20 ms), and counts the call once, its latency from the accept
// to the result; accept_p50_ms and accept_p99_ms give the accepts alone.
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

#include "loopback_connect.h"

namespace {

constexpr size_t kMaxHeader = 16384;
constexpr size_t kMaxAnswer = 64u << 20;

struct Target {
    std::vector<int> ports;
    std::string path;
    std::string request;  // the whole POST, headers and body
    bool soap = false;
    bool collect = false;
};

struct Tally {
    long answered = 0, errors = 0, busy = 0, faults = 0;
    std::vector<double> ms, accept_ms;
};

std::string Post(const Target& target, int port, const std::string& body) {
    return "POST " + target.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int Connect(int port) {
    int fd = kalvor_test::connect_to_loopback(port);
    int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

enum class Answer { kOk, kFault, kClosed, kBad };

// Reads one answer; `buffer` keeps what arrived beyond it (nothing, as the
// client never pipelines). kClosed means the server closed the connection
// before the answer began: open it again and repeat the request.
// An answer of HTTP 500 is kFault when `faults` (a SOAP fault), kBad
// otherwise; `body` is set to the answer's body.
Answer ReadAnswer(int fd, std::string& buffer, bool& keep_alive, bool faults, std::string& body) {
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
    while (buffer.size() < total) {
        ssize_t n = recv(fd, chunk, std::min(sizeof chunk, total - buffer.size()), 0);
        if (n <= 0) return Answer::kBad;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    if (buffer.size() != total) return Answer::kBad;
    body.assign(buffer, header_end + 4, std::string::npos);
    return ok ? Answer::kOk : Answer::kFault;
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

void Worker(const Target& target, int port, const std::atomic<bool>& stop, Tally& tally) {
    const std::string first = target.soap ? Post(target, port, target.request) : target.request;
    std::string buffer, body, request = first;
    int fd = -1;
    bool collecting = false;
    auto call_start = std::chrono::steady_clock::now(), sent = call_start;
    while (!stop.load(std::memory_order_relaxed)) {
        if (fd < 0 && (fd = Connect(port)) < 0) {
            ++tally.errors;
            if (!target.soap) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        bool keep_alive = true;
        sent = std::chrono::steady_clock::now();
        if (!collecting) call_start = sent;
        Answer a =
            SendAll(fd, request) ? ReadAnswer(fd, buffer, keep_alive, target.soap, body) : Answer::kClosed;
        if (a == Answer::kBad) {
            ++tally.errors;
            if (!target.soap) break;
            close(fd);
            fd = -1;
            collecting = false;
            request = first;
            continue;
        }
        if (a == Answer::kOk && target.collect && !collecting &&
            body.find("AsyncAccepted") != std::string::npos) {
            tally.accept_ms.push_back(Ms(sent));
            collecting = true;
            request = Post(target, port, body);
        } else if (a == Answer::kFault && collecting &&
                   body.find("result not ready yet") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (a == Answer::kOk || a == Answer::kFault) {
            if (a == Answer::kOk) {
                ++tally.answered;
                if (target.soap) tally.ms.push_back(Ms(call_start));
            } else if (body.find("messaging server is busy") != std::string::npos) {
                ++tally.busy;
            } else {
                ++tally.faults;
            }
            collecting = false;
            request = first;
        }
        if (a == Answer::kClosed || !keep_alive) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    Target target;
    while (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
        if (std::strcmp(argv[1], "--soap") == 0) {
            target.soap = true;
        } else if (std::strcmp(argv[1], "--collect") == 0) {
            target.soap = target.collect = true;
        } else {
            break;
        }
        --argc;
        ++argv;
    }
    if (argc != 6) {
        std::fprintf(
            stderr,
            "usage: http_load [--soap] [--collect] PORT[,PORT...] PATH BODY_FILE CONNECTIONS SECONDS\n");
        return 2;
    }
    for (const char* p = argv[1]; *p;) {
        char* end = nullptr;
        long port = std::strtol(p, &end, 10);
        if (end == p || port < 1 || port > 65535 || (*end && *end != ',')) {
            target.ports.clear();
            break;
        }
        target.ports.push_back(static_cast<int>(port));
        p = *end ? end + 1 : end;
    }
    int connections = std::atoi(argv[4]);
    double seconds = std::atof(argv[5]);
    if (target.ports.empty() || connections < 1 || connections > 4096 || !(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr,
                     "http_load: PORT 1-65535, CONNECTIONS 1-4096, SECONDS above 0 and at most 600\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "http_load: cannot read %s\n", argv[3]);
        return 2;
    }
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    target.path = argv[2];
    target.request = target.soap ? body : Post(target, target.ports[0], body);

    std::atomic<bool> stop{false};
    std::vector<Tally> tallies(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < tallies.size(); ++i)
        threads.emplace_back(Worker, std::cref(target), target.ports[i % target.ports.size()],
                             std::cref(stop), std::ref(tallies[i]));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Tally all;
    for (Tally& t : tallies) {
        all.answered += t.answered;
        all.errors += t.errors;
        all.busy += t.busy;
        all.faults += t.faults;
        all.ms.insert(all.ms.end(), t.ms.begin(), t.ms.end());
        all.accept_ms.insert(all.accept_ms.end(), t.accept_ms.begin(), t.accept_ms.end());
    }
    std::printf("requests=%ld errors=%ld seconds=%.3f rps=%.1f", all.answered, all.errors, elapsed,
                static_cast<double>(all.answered) / elapsed);
    if (target.soap)
        std::printf(" busy=%ld faults=%ld p50_ms=%.2f p99_ms=%.2f", all.busy, all.faults,
                    Percentile(all.ms, 0.5), Percentile(all.ms, 0.99));
    if (target.collect)
        std::printf(" accept_p50_ms=%.2f accept_p99_ms=%.2f", Percentile(all.accept_ms, 0.5),
                    Percentile(all.accept_ms, 0.99));
    std::printf("\n");
    return all.errors == 0 || target.soap ? 0 : 1;
}
