#include "relay.h"

#include "child_process.h"
#include "client_watch.h"

#include <cgi_io.h>

#include <optional>

namespace messaging {

namespace {

// The request for the next hop: a messaging header of its own, and a copy
// of every body block of request, in order.
int next_hop_request(KalvorEnvelope* request, const MessagingHeader& header, kalvor::Envelope& out) {
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = add_next_hop_header(out.get(), header);
    KalvorBlock* block = nullptr;
    while (rc == KALVOR_OK && (rc = KalvorEnvelopeGetNextBodyBlock(request, &block)) == KALVOR_OK && block) {
        KalvorBlock* copy = nullptr;
        rc = KalvorEnvelopeAddBodyBlockCopy(out.get(), block, &copy);
    }
    return rc;
}

Reply fault_reply(kalvor::Envelope fault) { return reply_for(fault.get()); }

// A post to a peer, under a watch on the client when the relay has one.
PostResult watched_post(const Context& ctx, const std::string& url, KalvorEnvelope* request) {
    std::optional<ClientWatch> watch;
    if (ctx.watched_client >= 0) watch.emplace(ctx.watched_client);
    return post(url, ctx.passed_soapaction(), request);
}

// A service's answer: relayed as it is when it is a UTF-8 envelope; one in
// another encoding is written out again in UTF-8.
Reply service_answer(const Context& ctx, const std::string& who, std::string&& output) {
    bool fault = false;
    if (kalvor::cgi::reads_as_utf8("", output) && kalvor::check_envelope(output, fault) == KALVOR_OK)
        return {fault ? 500 : 200, std::move(output)};
    kalvor::Envelope answer;
    int rc = kalvor::parse(output, answer);
    if (rc != KALVOR_OK)
        return fault_reply(
            server_fault(ctx, who + " did not answer with a SOAP envelope: " + KalvorGetErrorString(rc)));
    return reply_for(answer.get());
}

Reply deliver_stdio(const Context& ctx, KalvorEnvelope* request, const Route& route) {
    std::string written;
    if (ctx.received.empty() && kalvor::serialize(request, written) != KALVOR_OK)
        return fault_reply(server_fault(ctx, "cannot pass the request on"));
    const std::string_view input = ctx.received.empty() ? std::string_view(written) : ctx.received;
    ChildResult r = run_child(route.target, input, kServiceTimeoutMs, kMaxMessageBytes, ctx.watched_client);
    const std::string who = "the service for namespace " + route.ns;
    switch (r.outcome) {
    case ChildResult::Outcome::ClientGone: end_for_lost_client();
    case ChildResult::Outcome::StartFailed:
        return fault_reply(server_fault(ctx, who + " could not be started"));
    case ChildResult::Outcome::TimedOut:
        return fault_reply(server_fault(
            ctx, who + " did not answer within " + std::to_string(kServiceTimeoutMs / 1000) + " s"));
    case ChildResult::Outcome::TooLarge:
        return fault_reply(server_fault(
            ctx, who + " answered with more than " + std::to_string(kMaxMessageBytes) + " bytes"));
    case ChildResult::Outcome::Killed:
        if (r.output.empty())
            return fault_reply(server_fault(
                ctx, who + " ended on signal " + std::to_string(r.signal) + " without an answer"));
        break;
    case ChildResult::Outcome::Exited:
        if (r.output.empty())
            return fault_reply(server_fault(
                ctx, who + " exited with status " + std::to_string(r.exit_status) + " without an answer"));
        break;
    }
    return service_answer(ctx, who, std::move(r.output));
}

}  // namespace

Reply forward(const Context& ctx, KalvorEnvelope* request) {
    const MessagingHeader& header = ctx.header;
    const std::string& target = header.forward_path.front();
    if (header.has_hopcount && header.hopcount == 0)
        return fault_reply(client_fault(ctx, "hop count exceeded"));
    if (!ctx.config.forward_allowed(target))
        return fault_reply(client_fault(ctx, "the forward target is not allowed: \"" + target + "\""));

    kalvor::Envelope next;
    if (next_hop_request(request, header, next) != KALVOR_OK)
        return fault_reply(server_fault(ctx, "cannot build the request for the next hop"));
    PostResult r = watched_post(ctx, target, next.get());
    if (r.code != KALVOR_OK)
        return fault_reply(server_fault(ctx, "the next hop " + target + " did not answer: " + r.detail));
    return reply_for(r.response.get());
}

Reply deliver(const Context& ctx, KalvorEnvelope* request) {
    KalvorBlock* block = kalvor::first_body_block(request);
    if (!block) return fault_reply(client_fault(ctx, "the request has no body block"));
    for (const Route& route : ctx.config.routes) {
        if (!kalvor::in_namespace(block, route.ns.c_str())) continue;
        if (route.kind == Route::Kind::Stdio) return deliver_stdio(ctx, request, route);
        PostResult r = watched_post(ctx, route.target, request);
        if (r.code != KALVOR_OK)
            return fault_reply(server_fault(
                ctx, "the service for namespace " + route.ns + " could not be reached: " + r.detail));
        return reply_for(r.response.get());
    }
    std::string ns = kalvor::namespace_uri(block);
    return fault_reply(client_fault(ctx, ns.empty()
                                             ? "no service is configured for a body block without a namespace"
                                             : "no service is configured for the namespace " + ns));
}

}  // namespace messaging
