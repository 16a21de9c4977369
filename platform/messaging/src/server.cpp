/*
 * Builds the server's own faults, turns envelopes into HTTP replies and posts requests to a peer,
 * either as an envelope or as raw bytes. Both ways of posting set up a new transport for each
 * exchange through the same helper, and report failure as a code with a detail text rather than as
 * a fault. The caller turns that detail into a fault, which then goes through the same reply
 * conversion as a peer's answer.
 */
#include "server.h"

#include <algorithm>

namespace messaging {

namespace {

// Sent when not even a fault envelope can be built.
const char* const kLastResortFault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS
    "\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>the messaging server ran out of "
    "memory</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Gives a null envelope when the fault cannot be built; reply_for() accepts that and sends the
// fixed text instead.
kalvor::Envelope fault(const char* code, const std::string& text, const Context& ctx) {
    kalvor::Envelope env;
    if (kalvor::make_fault(code, text, ctx.self, env) != KALVOR_OK) return nullptr;
    return env;
}

}  // namespace

Reply reply_for(KalvorEnvelope* env) {
    Reply reply;
    // The null test comes first because serialize and is_fault below both work on env.
    if (!env || kalvor::serialize(env, reply.body) != KALVOR_OK) return {500, kLastResortFault};
    reply.status = kalvor::is_fault(env) ? 500 : 200;
    return reply;
}

kalvor::Envelope client_fault(const Context& ctx, const std::string& text) {
    return fault("Client", text, ctx);
}
kalvor::Envelope server_fault(const Context& ctx, const std::string& text) {
    return fault("Server", text, ctx);
}

namespace {

// A transport to url with the exchange limits of ctx (the answer within
// timeout_ms).
int open_transport(const Context& ctx, const std::string& url, const char* soapaction, long timeout_ms,
                   kalvor::Transport& t) {
    // Each step runs only while rc is still OK, so the first failure is the code returned. When
    // creation itself fails, t may stay empty, which failure_text() allows for.
    int rc = KalvorTransportCreate(kalvor::out_ptr(t));
    if (rc == KALVOR_OK) rc = KalvorTransportSetURL(t.get(), url.c_str());
    if (rc == KALVOR_OK) rc = KalvorTransportSetSOAPAction(t.get(), soapaction);
    // Connecting never gets longer than the whole exchange: with timeout_ms 29750 the connect
    // limit is 10000, with 4000 it is 4000.
    if (rc == KALVOR_OK)
        rc = KalvorTransportSetTimeouts(t.get(), std::min(kConnectTimeoutMs, timeout_ms), timeout_ms);
    if (rc == KALVOR_OK && ctx.max_message_bytes)
        rc = KalvorTransportSetMaxResponseSize(t.get(), ctx.max_message_bytes);
    return rc;
}

// What went wrong with an exchange, for a fault text: the code's text and
// the transport's detail.
std::string failure_text(int code, const kalvor::Transport& t) {
    std::string text = KalvorGetErrorString(code);
    const char* detail = nullptr;
    // A missing or empty detail leaves the code's text alone, without empty brackets.
    if (t && KalvorTransportGetLastErrorDetail(t.get(), &detail) == KALVOR_OK && detail && *detail)
        text += std::string(" (") + detail + ")";
    return text;
}

}  // namespace

PostResult post(const Context& ctx, const std::string& url, const char* soapaction, KalvorEnvelope* request,
                long timeout_ms) {
    PostResult result;
    kalvor::Transport t;
    result.code = open_transport(ctx, url, soapaction, timeout_ms, t);
    if (result.code == KALVOR_OK)
        result.code = KalvorTransportInvoke(t.get(), request, kalvor::out_ptr(result.response));
    // The detail is read while t still exists; it is destroyed on return.
    if (result.code != KALVOR_OK) result.detail = failure_text(result.code, t);
    return result;
}

PostedBytes post_bytes(const Context& ctx, const std::string& url, const char* soapaction,
                       std::string_view request, long timeout_ms) {
    PostedBytes result;
    kalvor::Transport t;
    result.code = open_transport(ctx, url, soapaction, timeout_ms, t);
    int fault = 0;
    if (result.code == KALVOR_OK)
        result.code = KalvorTransportInvokeBytes(t.get(), request.data(), request.size(),
                                                 kalvor::out_ptr(result.answer), &fault);
    const char* charset = nullptr;
    // Asked only after a successful exchange; a failure here fails the whole post.
    if (result.code == KALVOR_OK) result.code = KalvorTransportGetAnswerCharset(t.get(), &charset);
    if (result.code != KALVOR_OK) {
        result.detail = failure_text(result.code, t);
        return result;
    }
    result.fault = fault != 0;
    result.charset = charset;
    return result;
}

}  // namespace messaging
