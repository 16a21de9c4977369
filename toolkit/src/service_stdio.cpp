// The "stdio" connection: one request envelope on standard input up to end
// of file, one response envelope on standard output, no framing.
#include "cgi/cgi_io.h"
#include "error.h"
#include "process_limits.h"
#include "service_internal.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace kalvor {

namespace {

// Reads standard input to end of file, stopping once more than max bytes
// have come (the rest is left unread). 0, KALVOR_E_DOCUMENT_TOO_LARGE or
// KALVOR_E_REQUEST_READ.
int read_to_eof(size_t max, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) return KALVOR_OK;
        if (n < 0) {
            if (errno == EINTR) continue;
            return KALVOR_E_REQUEST_READ;
        }
        if (static_cast<size_t>(n) > max - out.size()) return KALVOR_E_DOCUMENT_TOO_LARGE;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The answer to the request on standard input.
Reply read_and_answer(KalvorService* service) {
    Reply refusal;
    if (!limit_process(service, Framing::None, refusal)) return refusal;
    size_t limit;
    if (!request_limit(service, limit, refusal)) return refusal;
    std::string request;
    int rc = read_to_eof(limit, request);
    if (rc == KALVOR_E_DOCUMENT_TOO_LARGE)
        return refuse(rc, "Client",
                      "The request is larger than the limit of " + std::to_string(limit) + " bytes", 500);
    if (rc != KALVOR_OK) return refuse(rc, "Client", "The request cannot be read from standard input", 500);
    return answer(service, nullptr, std::move(request));
}

}  // namespace

int run_stdio(KalvorService* service) {
    Reply reply = reply_within_memory([&] { return read_and_answer(service); });
    // Anything a handler left in stdio's buffer goes out first, not into
    // the middle of the envelope.
    std::fflush(stdout);
    answer_begins();
    if (!cgi::write_all(STDOUT_FILENO, reply.bytes) && reply.code == KALVOR_OK)
        return fail(KALVOR_E_IO, "the answer could not be written out");
    return fail(reply.code, std::move(reply.detail));
}

}  // namespace kalvor
