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

// The request's buffer holds the answer later (service.cpp): room for one
// a little larger than the request, in pages the request has touched; room
// never written costs no memory.
size_t room_for_answer(size_t request_size) { return request_size / 8 + 4096; }

Reply read_and_answer(KalvorService* service, Framing framing) {
    Reply refusal;
    if (!limit_process(service, framing, refusal)) return refusal;
    if (!service->wsdl.empty() && asks_for_wsdl()) return wsdl_reply(service);
    size_t limit;
    if (!request_limit(service, limit, refusal)) return refusal;
    std::string body;
    cgi::Refusal refused;
    if (!cgi::read_post_body(limit, room_for_answer, body, refused))
        return refuse(refused.code, refused.fault_code, refused.faultstring, refused.http_status);
    std::string charset = cgi::request_charset();
    return answer(service, charset.empty() ? nullptr : charset.c_str(), std::move(body));
}

}  // namespace

Reply read_cgi_request(KalvorService* service, Framing framing) {
    return reply_within_memory([&] { return read_and_answer(service, framing); });
}

int answer_cgi_request(KalvorService* service, Framing framing) {
    Reply reply = read_cgi_request(service, framing);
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
