// Running one call: forwarding it to the next hop, running it as a
// transaction, or delivering it to the service its namespace routes to.
#pragma once

#include "config.h"
#include "header.h"
#include "toolkit_util.h"

#include <string>

namespace messaging {

// Limits of one exchange with a service or a next hop.
constexpr long kServiceTimeoutMs = 30000;
constexpr long kConnectTimeoutMs = 10000;
constexpr size_t kMaxAnswerBytes = 32u * 1024 * 1024;

struct Context {
    Config config;
    std::string self;        // this server's URL, the faultactor of its faults
    bool has_soapaction = false;
    std::string soapaction;  // the request's SOAPAction, unquoted
    std::string message_id;  // set while running an accepted asynchronous call
};

Envelope client_fault(const Context& ctx, const std::string& text);
Envelope server_fault(const Context& ctx, const std::string& text);

// The answer to request: the service's or next hop's answer (which may be a
// fault), or a fault of this server's own. NULL only when memory runs out.
Envelope run_call(const Context& ctx, KalvorEnvelope* request, const MessagingHeader& header);

// Posts request to url; on success response holds the answer.
struct PostResult {
    int code = KALVOR_OK;
    std::string detail;  // what went wrong, for a fault text
    Envelope response;
};
PostResult post(const std::string& url, const char* soapaction, KalvorEnvelope* request);

}  // namespace messaging
