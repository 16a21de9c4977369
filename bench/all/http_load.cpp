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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace {

using kalvor_bench::Answer;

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
    return kalvor_bench::post(target.path, port, body);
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
        if (fd < 0 && (fd = kalvor_bench::connect_to(port)) < 0) {
            ++tally.errors;
            if (!target.soap) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        bool keep_alive = true;
        sent = std::chrono::steady_clock::now();
        if (!collecting) call_start = sent;
        Answer a = kalvor_bench::send_all(fd, request)
                       ? kalvor_bench::read_answer(fd, buffer, keep_alive, target.soap, body)
                       : Answer::kClosed;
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
