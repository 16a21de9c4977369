#include "relay.h"

#include "child_process.h"
#include "client_watch.h"

#include <cgi_io.h>

#include <optional>

namespace messaging {

namespace {

// The request for the next hop: a messaging header of its own, and a copy
// of every body block of request, in order.
int next_hop_request(KalvorEnvelope* request, const MessagingHeader& header, long time_left_ms,
                     kalvor::Envelope& out) {
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = add_next_hop_header(out.get(), header, time_left_ms);
    KalvorBlock* block = nullptr;
    while (rc == KALVOR_OK && (rc = KalvorEnvelopeGetNextBodyBlock(request, &block)) == KALVOR_OK && block) {
        KalvorBlock* copy = nullptr;
        rc = KalvorEnvelopeAddBodyBlockCopy(out.get(), block, &copy);
    }
    return rc;
}

Reply fault_reply(kalvor::Envelope fault) { return reply_for(fault.get()); }

// Watches the client, when the relay has one, while it waits for a peer
// over HTTP (a stdio service's wait watches it itself).
void watch_client(const Context& ctx, std::optional<ClientWatch>& watch) {
    if (ctx.watched_client >= 0) watch.emplace(ctx.watched_client);
}

// A service's answer as it came, in charset ("": as its XML declaration
// says): relayed as it is when it is a UTF-8 envelope; one in another
// encoding is written out again in UTF-8. checked_fault is set when the
// bytes were checked as an envelope already (by the transport), and says
// whether it is a Fault.
Reply service_answer(const Context& ctx, const std::string& who, std::string&& output,
                     const std::string& charset = "", std::optional<bool> checked_fault = std::nullopt) {
    bool fault = checked_fault.value_or(false);
    if (kalvor::cgi::reads_as_utf8(charset, output) &&
        (checked_fault || kalvor::check_envelope(output, fault) == KALVOR_OK))
        return {fault ? 500 : 200, std::move(output)};
    kalvor::Envelope answer;
    int rc = kalvor::parse(output, answer, charset.empty() ? nullptr : charset.c_str());
    if (rc != KALVOR_OK)
        return fault_reply(
            server_fault(ctx, who + " did not answer with a SOAP envelope: " + KalvorGetErrorString(rc)));
    return reply_for(answer.get());
}

std::string service_name(const Route& route) { return "the service for namespace " + route.ns; }

// How long this relay waits for its service or next hop: what its caller
// waits, less the time to answer that caller with a fault of its own.
long relay_wait_ms(const Context& ctx) { return ms_left(ctx.header) - kAnswerMarginMs; }

// A wait as a fault says it: "30 s", "29.5 s".
std::string wait_text(long ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

Reply no_time_left(const Context& ctx, const std::string& what) {
    return fault_reply(
        server_fault(ctx, "no time is left to " + what + ": the caller stops waiting within " +
                              std::to_string(ms_left(ctx.header) < 0 ? 0 : ms_left(ctx.header)) + " ms"));
}

Reply deliver_stdio(const Context& ctx, KalvorEnvelope* request, const Route& route) {
    const long wait = relay_wait_ms(ctx);
    if (wait <= 0) return no_time_left(ctx, "ask " + service_name(route));
    std::string written;
    if (ctx.received.empty() && kalvor::serialize(request, written) != KALVOR_OK)
        return fault_reply(server_fault(ctx, "cannot pass the request on"));
    const std::string_view input = ctx.received.empty() ? std::string_view(written) : ctx.received;
    ChildResult r = run_child(route.target, input, wait, ctx.max_message_bytes, ctx.watched_client);
    const std::string who = service_name(route);
    switch (r.outcome) {
    case ChildResult::Outcome::ClientGone: end_for_lost_client();
    case ChildResult::Outcome::StartFailed:
        return fault_reply(server_fault(ctx, who + " could not be started"));
    case ChildResult::Outcome::TimedOut:
        return fault_reply(server_fault(ctx, who + " did not answer within " + wait_text(wait)));
    case ChildResult::Outcome::TooLarge:
        return fault_reply(server_fault(
            ctx, who + " answered with more than " + std::to_string(ctx.max_message_bytes) + " bytes"));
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

// An HTTP service gets the bytes as they came when they need no change,
// and its answer goes back as the stdio service's does; otherwise the
// request is written out again and the answer parsed.
Reply deliver_http(const Context& ctx, KalvorEnvelope* request, const Route& route) {
    const long wait = relay_wait_ms(ctx);
    if (wait <= 0) return no_time_left(ctx, "ask " + service_name(route));
    const std::string unreachable = service_name(route) + " could not be reached: ";
    std::optional<ClientWatch> watch;
    watch_client(ctx, watch);
    if (ctx.received.empty()) {
        PostResult r = post(ctx, route.target, ctx.passed_soapaction(), request, wait);
        if (r.code != KALVOR_OK) return fault_reply(server_fault(ctx, unreachable + r.detail));
        return reply_for(r.response.get());
    }
    PostedBytes r = post_bytes(ctx, route.target, ctx.passed_soapaction(), ctx.received, wait);
    if (r.code != KALVOR_OK) return fault_reply(server_fault(ctx, unreachable + r.detail));
    return service_answer(ctx, service_name(route), std::string(kalvor::bytes_of(r.answer.get())), r.charset,
                          r.fault);
}

}  // namespace

Reply forward(const Context& ctx, KalvorEnvelope* request) {
    const MessagingHeader& header = ctx.header;
    const std::string& target = header.forward_path.front();
    if (header.has_hopcount && header.hopcount == 0)
        return fault_reply(client_fault(ctx, "hop count exceeded"));
    // The next hop would be this server again, which gains nothing but
    // another process of its own waiting on this one.
    if (target == ctx.self)
        return fault_reply(
            client_fault(ctx, "the forward path names this server itself: \"" + target + "\""));
    if (!ctx.config.forward_allowed(target))
        return fault_reply(client_fault(ctx, "the forward target is not allowed: \"" + target + "\""));
    // The next hop answers within what this one waits for it, less the time
    // to bring that answer back: it hears the time left in its header.
    const long wait = relay_wait_ms(ctx);
    const long next_hop_time = wait - kAnswerMarginMs;
    if (next_hop_time <= 0) return no_time_left(ctx, "forward to " + target);

    kalvor::Envelope next;
    if (next_hop_request(request, header, next_hop_time, next) != KALVOR_OK)
        return fault_reply(server_fault(ctx, "cannot build the request for the next hop"));
    std::optional<ClientWatch> watch;
    watch_client(ctx, watch);
    PostResult r = post(ctx, target, ctx.passed_soapaction(), next.get(), wait);
    if (r.code != KALVOR_OK)
        return fault_reply(server_fault(ctx, "the next hop " + target + " did not answer: " + r.detail));
    return reply_for(r.response.get());
}

Reply deliver(const Context& ctx, KalvorEnvelope* request) {
    KalvorBlock* block = kalvor::first_body_block(request);
    if (!block) return fault_reply(client_fault(ctx, "the request has no body block"));
    for (const Route& route : ctx.config.routes) {
        if (!kalvor::in_namespace(block, route.ns.c_str())) continue;
        return route.kind == Route::Kind::Stdio ? deliver_stdio(ctx, request, route)
                                                : deliver_http(ctx, request, route);
    }
    std::string ns = kalvor::namespace_uri(block);
    return fault_reply(client_fault(ctx, ns.empty()
                                             ? "no service is configured for a body block without a namespace"
                                             : "no service is configured for the namespace " + ns));
}

}  // namespace messaging
