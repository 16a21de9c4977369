// Answers every POST with the content of one file the tests write: an
// answer the shop signed for an earlier order, played back to a client, or
// one nobody signed. While a second file names a URL, the request is first
// posted there as it came and that answer is dropped: a proxy that passes
// the order on to the shop and swaps the shop's answer for its own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <kalvor/Kalvor.hpp>

namespace {

std::string read_all(std::FILE* in) {
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    return text;
}

std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Posts body to url, dropping the answer: "" when one came back, else why
// not.
std::string pass_on(const std::string& url, const std::string& body) {
    int rc = KalvorInitialize(nullptr);
    if (rc != KALVOR_OK) return KalvorGetErrorString(rc);
    std::string failure;
    {
        kalvor::Transport t;
        kalvor::ByteArray answer;
        int is_fault = 0;
        rc = KalvorTransportCreate(kalvor::out_ptr(t));
        if (rc == KALVOR_OK) rc = KalvorTransportSetURL(t.get(), url.c_str());
        if (rc == KALVOR_OK)
            rc = KalvorTransportInvokeBytes(t.get(), body.data(), body.size(), kalvor::out_ptr(answer),
                                            &is_fault);
        const char* detail = nullptr;
        if (rc != KALVOR_OK && t) KalvorTransportGetLastErrorDetail(t.get(), &detail);
        if (rc != KALVOR_OK) failure = detail && *detail ? detail : KalvorGetErrorString(rc);
    }
    KalvorUltimate();
    return failure;
}

}  // namespace

int main() {
    // The request is read to its end first, so that the web server never
    // meets a closed pipe while it writes the body.
    const std::string request = read_all(stdin);
    std::string forward = file_text(FORWARD_URL_FILE);
    while (!forward.empty() && (forward.back() == '\n' || forward.back() == '\r')) forward.pop_back();
    const std::string failure = forward.empty() ? "" : pass_on(forward, request);
    if (!failure.empty()) {
        std::printf("Status: 502 Bad Gateway\r\nContent-Type: text/plain\r\n\r\n%s\n", failure.c_str());
        return 0;
    }
    std::FILE* f = std::fopen(CANNED_ANSWER_FILE, "rb");
    if (!f) {
        std::fputs("Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno canned answer\n", stdout);
        return 0;
    }
    const std::string answer = read_all(f);
    std::fclose(f);
    std::fputs("Content-Type: text/xml; charset=utf-8\r\n\r\n", stdout);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}
