// The CGI service runner over one request: the input's first line is the
// CONTENT_TYPE, its second the CONTENT_LENGTH (empty: the body's size), the
// rest the body on standard input. Whatever the runner answers must be
// framed as it says and be an envelope that parses again.
#include "fuzz_support.h"

#include <kalvor/KalvorService.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

KalvorService* service = nullptr;

int echo(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    *response = request;
    return 0;
}

int failing(KalvorEnvelope*, KalvorEnvelope**, void*) { return 1; }

// A file in memory holding data, at its start.
int memory_file(const std::string& data) {
    int fd = memfd_create("cgi", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        kalvor_fuzz::fault("cannot make a memory file");
    return fd;
}

std::string next_line(std::string& rest) {
    size_t lf = rest.find('\n');
    std::string line = rest.substr(0, lf);
    rest.erase(0, lf == std::string::npos ? rest.size() : lf + 1);
    return line;
}

// The runner's whole answer, stdin and stdout redirected around the run.
std::string run(const std::string& body) {
    int in = memory_file(body), out = memory_file("");
    int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    KalvorServiceRun(service);
    std::fflush(stdout);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    std::string answer;
    char buf[65536];
    lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    close(in);
    close(out);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KalvorInitialize(nullptr);
    if (KalvorServiceCreateMB(&service, "FuzzService", "cgi", 0) != KALVOR_OK ||
        KalvorServiceRegisterMB(service, "Echo", echo, nullptr) != KALVOR_OK ||
        KalvorServiceRegisterMB(service, "Fail", failing, nullptr) != KALVOR_OK)
        kalvor_fuzz::fault("cannot set up the service");
    setenv("REQUEST_METHOD", "POST", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string rest(reinterpret_cast<const char*>(data), size);
    std::string content_type = next_line(rest);
    std::string length = next_line(rest);
    if (content_type.find('\0') != std::string::npos || length.find('\0') != std::string::npos) return 0;
    setenv("CONTENT_TYPE", content_type.c_str(), 1);
    setenv("CONTENT_LENGTH", length.empty() ? std::to_string(rest.size()).c_str() : length.c_str(), 1);

    std::string answer = run(rest);
    size_t end = answer.find("\r\n\r\n");
    if (answer.rfind("Status: ", 0) != 0 || end == std::string::npos)
        kalvor_fuzz::fault("the answer has no CGI header", answer);
    std::string body = answer.substr(end + 4);
    if (answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") > end)
        kalvor_fuzz::fault("the answer's Content-Length is not its body's", answer);
    kalvor::Envelope reply = kalvor_fuzz::require_readable(body, "the runner's answer");
    kalvor_fuzz::require_rewritable(reply.get(), "the runner's answer");
    return 0;
}
