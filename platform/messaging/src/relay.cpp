#include "relay.h"

#include "child_process.h"
#include "soap.h"
#include "transaction.h"

#include <vector>

namespace messaging {

Envelope client_fault(const Context& ctx, const std::string& text) { return make_fault("Client", text, ctx.self); }
Envelope server_fault(const Context& ctx, const std::string& text) { return make_fault("Server", text, ctx.self); }

PostResult post(const std::string& url, const char* soapaction, KalvorEnvelope* request) {
    PostResult result;
    KalvorTransport* raw = nullptr;
    result.code = KalvorTransportCreate(&raw);
    if (result.code != KALVOR_OK) {
        result.detail = error_text(result.code);
        return result;
    }
    Transport t(raw);
    KalvorEnvelope* response = nullptr;
    result.code = KalvorTransportSetURL(raw, url.c_str());
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetSOAPAction(raw, soapaction);
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetTimeouts(raw, kConnectTimeoutMs, kServiceTimeoutMs);
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetMaxResponseSize(raw, kMaxAnswerBytes);
    if (result.code == KALVOR_OK) result.code = KalvorTransportInvoke(raw, request, &response);
    if (result.code == KALVOR_OK) {
        result.response.reset(response);
        return result;
    }
    result.detail = error_text(result.code);
    const char* detail = nullptr;
    if (KalvorTransportGetLastErrorDetail(raw, &detail) == KALVOR_OK && detail && *detail)
        result.detail += std::string(" (") + detail + ")";
    return result;
}

namespace {

// Markup of every body block, in order.
bool body_pieces(KalvorEnvelope* env, std::vector<std::string>& pieces) {
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(env, &b) == KALVOR_OK && b;) {
        std::string markup;
        if (serialize_element(b, markup) != KALVOR_OK) return false;
        pieces.push_back(std::move(markup));
    }
    return true;
}

Envelope forward(const Context& ctx, KalvorEnvelope* request, const MessagingHeader& header) {
    const std::string& target = header.forward_path.front();
    if (header.has_hopcount && header.hopcount == 0) return client_fault(ctx, "hop count exceeded");
    if (!ctx.config.forward_allowed(target))
        return client_fault(ctx, "the forward target is not allowed: \"" + target + "\"");

    std::string hop_header;
    std::vector<std::string> body;
    Envelope next;
    if (!next_hop_header(header, hop_header) || !body_pieces(request, body))
        return server_fault(ctx, "cannot build the request for the next hop");
    int rc = compose_envelope({hop_header}, body, next);
    if (rc != KALVOR_OK)
        return server_fault(ctx, "cannot pass the request on: its body uses namespace prefixes declared "
                                 "outside its blocks (" + error_text(rc) + ")");
    PostResult r = post(target, ctx.has_soapaction ? ctx.soapaction.c_str() : nullptr, next.get());
    if (r.code != KALVOR_OK) return server_fault(ctx, "the next hop " + target + " did not answer: " + r.detail);
    return std::move(r.response);
}

Envelope deliver_stdio(const Context& ctx, KalvorEnvelope* request, const Route& route) {
    std::string input;
    if (serialize_envelope(request, input) != KALVOR_OK) return server_fault(ctx, "cannot pass the request on");
    ChildResult r = run_child(route.target, input, kServiceTimeoutMs, kMaxAnswerBytes);
    const std::string who = "the service for namespace " + route.ns;
    switch (r.outcome) {
    case ChildResult::Outcome::StartFailed: return server_fault(ctx, who + " could not be started");
    case ChildResult::Outcome::TimedOut:
        return server_fault(ctx, who + " did not answer within " + std::to_string(kServiceTimeoutMs / 1000) + " s");
    case ChildResult::Outcome::TooLarge:
        return server_fault(ctx, who + " answered with more than " + std::to_string(kMaxAnswerBytes) + " bytes");
    case ChildResult::Outcome::Killed:
        if (r.output.empty())
            return server_fault(ctx, who + " ended on signal " + std::to_string(r.signal) + " without an answer");
        break;
    case ChildResult::Outcome::Exited:
        if (r.output.empty())
            return server_fault(ctx, who + " exited with status " + std::to_string(r.exit_status) +
                                         " without an answer");
        break;
    }
    Envelope answer;
    int rc = parse_envelope(r.output, nullptr, answer);
    if (rc != KALVOR_OK)
        return server_fault(ctx, who + " did not answer with a SOAP envelope: " + error_text(rc));
    return answer;
}

Envelope deliver(const Context& ctx, KalvorEnvelope* request) {
    KalvorBlock* block = first_body_block(request);
    if (!block) return client_fault(ctx, "the request has no body block");
    if (is_transaction_request(block)) return run_transaction(ctx, request);

    for (const Route& route : ctx.config.routes) {
        if (!in_namespace(block, route.ns.c_str())) continue;
        if (route.kind == Route::Kind::Stdio) return deliver_stdio(ctx, request, route);
        PostResult r = post(route.target, ctx.has_soapaction ? ctx.soapaction.c_str() : nullptr, request);
        if (r.code != KALVOR_OK)
            return server_fault(ctx, "the service for namespace " + route.ns + " could not be reached: " + r.detail);
        return std::move(r.response);
    }
    std::string ns = namespace_uri(block);
    return client_fault(ctx, ns.empty() ? "no service is configured for a body block without a namespace"
                                        : "no service is configured for the namespace " + ns);
}

}  // namespace

Envelope run_call(const Context& ctx, KalvorEnvelope* request, const MessagingHeader& header) {
    if (!header.forward_path.empty()) return forward(ctx, request, header);
    return deliver(ctx, request);
}

}  // namespace messaging
