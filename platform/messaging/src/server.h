// The messaging server's base, which every feature builds on: the context
// a request runs in, the reply that goes back, this server's own faults,
// posting to a peer, and the limits of an exchange.
#pragma once

#include "config.h"
#include "header.h"

#include <kalvor/Kalvor.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace messaging {

// How long a service or next hop may take to answer, and to accept the
// connection; a client waits on the server meanwhile.
constexpr long kServiceTimeoutMs = 30000;
constexpr long kConnectTimeoutMs = 10000;

struct Context {
    Config config;
    MessagingHeader header;  // the request's messaging header
    std::string self;        // this server's URL, the faultactor of its faults
    bool has_soapaction = false;
    std::string soapaction;  // the request's SOAPAction, unquoted
    std::string message_id;  // set while running an accepted asynchronous call
    // The request's bytes as they came, when a service reads them as the
    // server did (UTF-8, whatever the Content-Type said): then they are
    // passed on as they are. Empty: the request is written out again.
    std::string_view received;
    // The largest envelope this request takes in: the request itself, and
    // each answer of a service or next hop, so that what one request can
    // cost is bounded. The toolkit's request cap, as the request was read
    // with it; 0 (no request) leaves answers to the transport's own cap.
    size_t max_message_bytes = 0;
    // The response to watch while a relay waits (a CGI's standard output),
    // so that it ends when its client goes away; -1: not watched.
    int watched_client = -1;

    // The SOAPAction to pass the request on with (NULL: it came with none).
    const char* passed_soapaction() const { return has_soapaction ? soapaction.c_str() : nullptr; }
};

// A stored answer as it stands now: the answer that replaces stored (the
// stored answer text of the asynchronous call message_id) when what it
// says has changed since it was stored, or "" when it still holds.
using AnswerRefresher = std::string (*)(const Context& ctx, const std::string& message_id,
                                        const std::string& stored);

struct Reply {
    int status = 200;
    std::string body;  // a whole envelope, UTF-8
};

// What runs one call and gives the reply: the service's or next hop's
// answer (which may be a fault), or a fault of this server's own.
using CallRunner = Reply (*)(const Context& ctx, KalvorEnvelope* request);

// The reply for an envelope: status 500 for a Fault, else 200; a fixed
// Server fault when env is NULL or cannot be written out.
Reply reply_for(KalvorEnvelope* env);

// A fault of this server's own (faultcode SOAP-ENV:Client when the request
// is at fault, SOAP-ENV:Server otherwise), with its URL as faultactor.
kalvor::Envelope client_fault(const Context& ctx, const std::string& text);
kalvor::Envelope server_fault(const Context& ctx, const std::string& text);

// Posts request to url within the exchange limits of ctx (the answer within
// timeout_ms); on success response holds the answer.
struct PostResult {
    int code = KALVOR_OK;
    std::string detail;  // what went wrong, for a fault text
    kalvor::Envelope response;
};
PostResult post(const Context& ctx, const std::string& url, const char* soapaction, KalvorEnvelope* request,
                long timeout_ms = kServiceTimeoutMs);

// Posts the bytes of a request as they are, UTF-8, within the same limits;
// on success answer holds the answer's bytes as they came, an envelope
// (checked, not parsed), charset what its Content-Type named ("" nothing)
// and fault whether it is a Fault.
struct PostedBytes {
    int code = KALVOR_OK;
    std::string detail;
    kalvor::ByteArray answer;
    std::string charset;
    bool fault = false;
};
PostedBytes post_bytes(const Context& ctx, const std::string& url, const char* soapaction,
                       std::string_view request, long timeout_ms = kServiceTimeoutMs);

}  // namespace messaging
