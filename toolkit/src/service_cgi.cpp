// The "cgi" connection (CGI/1.1, RFC 3875): an HTTP POST whose body of
// CONTENT_LENGTH bytes is on standard input; the answer goes to standard
// output behind Status, Content-Type and Content-Length header lines.
#include "cgi/cgi_io.h"
#include "error.h"
#include "process_limits.h"
#include "service_internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kalvor {

namespace {

Reply read_and_answer(KalvorService* service, Framing framing) {
    Reply refusal;
    if (!limit_process(service, framing, refusal)) return refusal;
    if (!service->wsdl.empty() && asks_for_wsdl()) return wsdl_reply(service);
    const char* method = std::getenv("REQUEST_METHOD");
    if (!method || std::strcmp(method, "POST") != 0)
        return refuse(KALVOR_E_METHOD_NOT_ALLOWED, "Client", "The service accepts only HTTP POST requests",
                      405);
    size_t limit;
    if (!request_limit(service, limit, refusal)) return refusal;
    unsigned long long length;
    if (!cgi::content_length(length))
        return refuse(KALVOR_E_REQUEST_READ, "Client", "The request's CONTENT_LENGTH is not a valid length",
                      400);
    // Refused before reading: the body is never buffered.
    if (length > limit)
        return refuse(KALVOR_E_DOCUMENT_TOO_LARGE, "Client",
                      "The request is larger than the limit of " + std::to_string(limit) + " bytes", 413);
    // The buffer holds the answer later (service.cpp): room for one a
    // little larger than the request, in pages the request has touched;
    // room never written costs no memory.
    std::string body;
    const size_t size = static_cast<size_t>(length);
    body.reserve(size + size / 8 + 4096);
    if (!cgi::read_body(length, body))
        return refuse(KALVOR_E_REQUEST_READ, "Client",
                      "The request ended after " + std::to_string(body.size()) + " of the " +
                          std::to_string(length) + " bytes announced",
                      400);
    std::string charset = cgi::request_charset();
    return answer(service, charset.empty() ? nullptr : charset.c_str(), std::move(body));
}

}  // namespace

int answer_cgi_request(KalvorService* service, Framing framing) {
    Reply reply = reply_within_memory([&] { return read_and_answer(service, framing); });
    std::string head = cgi::reply_head(reply.http_status, reply.bytes.size());
    // Anything a handler left in stdio's buffer must not split the reply.
    std::fflush(stdout);
    answer_begins();
    bool ok = cgi::send(head) && cgi::send(reply.bytes);
    if (!ok && reply.code == KALVOR_OK) return fail(KALVOR_E_IO, "the answer could not be written out");
    return fail(reply.code, std::move(reply.detail));
}

int run_cgi(KalvorService* service) { return answer_cgi_request(service, Framing::Cgi); }

}  // namespace kalvor
