// Round trips of several cases in turns, request by request, so that every
// case sees the same machine: one kept-alive HTTP/1.1 connection to each,
// opened again when the server closes it (its round trip then counts the
// new connection, as a client's would). Prints each case's median and 90th
// percentile in microseconds. Each answer must be HTTP 200 and pass the
// case's check, or the run ends with status 1 and says which.
//
//   http_turns CASES_FILE COUNT WARM_UP
//
// CASES_FILE has one case a line, its fields separated by tabs:
//   NAME PORT PATH BODY_FILE CHECK
// where CHECK is "echo" (the answer's body is the request's) or
// "contains:TEXT:MIN" (the body holds TEXT and is at least MIN bytes).
// Output, one line a case: NAME <tab> MEDIAN_US <tab> P90_US.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "http_client.h"

namespace {

struct Case {
    std::string name, path, body, request, check_text;
    int port = 0;
    bool echo = false;
    size_t min_bytes = 0;
    int fd = -1;
    std::vector<double> us;
};

bool read_cases(const char* path, std::vector<Case>& cases) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() != 5) return false;
        Case c;
        c.name = f[0];
        c.port = std::atoi(f[1].c_str());
        c.path = f[2];
        std::ifstream body(f[3], std::ios::binary);
        if (!body) return false;
        c.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        c.request = kalvor_bench::post(c.path, c.port, c.body);
        if (f[4] == "echo") {
            c.echo = true;
        } else if (f[4].compare(0, 9, "contains:") == 0) {
            const size_t colon = f[4].rfind(':');
            c.check_text = f[4].substr(9, colon - 9);
            c.min_bytes = std::strtoull(f[4].c_str() + colon + 1, nullptr, 10);
        } else {
            return false;
        }
        cases.push_back(std::move(c));
    }
    return !cases.empty();
}

// One round trip in microseconds; < 0 (with why) when it failed.
double round_trip(Case& c, std::string& buffer, std::string& answer, std::string& why) {
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c.fd < 0 && (c.fd = kalvor_bench::connect_to(c.port)) < 0) {
            why = "cannot connect to port " + std::to_string(c.port);
            return -1;
        }
        bool keep_alive = true;
        kalvor_bench::Answer a = kalvor_bench::send_all(c.fd, c.request)
                                     ? kalvor_bench::read_answer(c.fd, buffer, keep_alive, false, answer)
                                     : kalvor_bench::Answer::kClosed;
        if (a == kalvor_bench::Answer::kClosed) {
            close(c.fd);
            c.fd = -1;
            continue;
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (!keep_alive) {
            close(c.fd);
            c.fd = -1;
        }
        if (a != kalvor_bench::Answer::kOk) {
            why = "not an HTTP 200 answer with a Content-Length";
            return -1;
        }
        if (c.echo ? answer != c.body
                   : answer.size() < c.min_bytes || answer.find(c.check_text) == std::string::npos) {
            why = "a wrong answer of " + std::to_string(answer.size()) + " bytes: " + answer.substr(0, 300);
            return -1;
        }
        return us;
    }
    why = "the server closed the connection twice without answering";
    return -1;
}

double percentile(std::vector<double> v, double p) {
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Case> cases;
    const long count = argc == 4 ? std::atol(argv[2]) : 0;
    const long warm_up = argc == 4 ? std::atol(argv[3]) : -1;
    if (argc != 4 || count < 1 || warm_up < 0 || !read_cases(argv[1], cases)) {
        std::fprintf(stderr, "usage: http_turns CASES_FILE COUNT WARM_UP (see the source for the file)\n");
        return 2;
    }
    std::string buffer, answer, why;
    for (long i = 0; i < warm_up + count; ++i)
        for (Case& c : cases) {
            const double us = round_trip(c, buffer, answer, why);
            if (us < 0) {
                std::fprintf(stderr, "http_turns: %s: %s\n", c.name.c_str(), why.c_str());
                return 1;
            }
            if (i >= warm_up) c.us.push_back(us);
        }
    for (Case& c : cases) {
        std::printf("%s\t%.1f\t%.1f\n", c.name.c_str(), percentile(c.us, 0.5), percentile(c.us, 0.9));
        if (c.fd >= 0) close(c.fd);
    }
    return 0;
}
