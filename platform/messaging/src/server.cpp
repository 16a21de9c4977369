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

kalvor::Envelope fault(const char* code, const std::string& text, const Context& ctx) {
    kalvor::Envelope env;
    if (kalvor::make_fault(code, text, ctx.self, env) != KALVOR_OK) return nullptr;
    return env;
}

}  // namespace

Reply reply_for(KalvorEnvelope* env) {
    Reply reply;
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

PostResult post(const std::string& url, const char* soapaction, KalvorEnvelope* request, long timeout_ms) {
    PostResult result;
    kalvor::Transport t;
    result.code = KalvorTransportCreate(kalvor::out_ptr(t));
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetURL(t.get(), url.c_str());
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetSOAPAction(t.get(), soapaction);
    if (result.code == KALVOR_OK)
        result.code =
            KalvorTransportSetTimeouts(t.get(), std::min(kConnectTimeoutMs, timeout_ms), timeout_ms);
    if (result.code == KALVOR_OK) result.code = KalvorTransportSetMaxResponseSize(t.get(), kMaxMessageBytes);
    if (result.code == KALVOR_OK)
        result.code = KalvorTransportInvoke(t.get(), request, kalvor::out_ptr(result.response));
    if (result.code == KALVOR_OK) return result;
    result.detail = KalvorGetErrorString(result.code);
    const char* detail = nullptr;
    if (t && KalvorTransportGetLastErrorDetail(t.get(), &detail) == KALVOR_OK && detail && *detail)
        result.detail += std::string(" (") + detail + ")";
    return result;
}

}  // namespace messaging
