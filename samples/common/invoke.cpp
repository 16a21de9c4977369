// One request/response exchange over the toolkit's HTTP transport.
#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

// After the transport is created, every step depends on ret still being 0 and control always
// reaches the release near the end, so no step may return early. A failure code does not prove
// that the request was never sent: the response dump or the transport release can fail after a
// completed exchange.
int InvokeService(const char* endpoint, const char* soapaction, const char* charset, KalvorEnvelope* request,
                  KalvorEnvelope** response) {
    static const char* const kName = "InvokeService";
    const ClientHelperSettings& s = ClientSettings();
    KalvorTransport* transport = NULL;
    int ret;
    if (Failed(kName, ret = KalvorTransportCreate(&transport), "create transport")) return ret;
    if (!Failed(kName, ret = KalvorTransportSetURL(transport, endpoint), "set URL"))
        Failed(kName, ret = KalvorTransportSetSOAPAction(transport, soapaction), "set SOAPAction");
    if (!ret) {
        if (s.invoke_prints_charset) fprintf(stderr, "char=%s\n", charset ? charset : "(null)");
        Failed(kName, ret = KalvorTransportSetCharset(transport, charset), "set Charset");
    }
    // A request that cannot be dumped is not sent either, as ret then blocks the invoke step.
    if (!ret && s.invoke_request_label)
        Failed(kName, ret = WriteLabeledMessage(request, charset, s.invoke_request_label, stderr),
               "output request message");
    // Records that *response was filled by this call. Without it, a failure in an earlier step
    // would release whatever the caller's pointer held.
    bool invoked = false;
    if (!ret) {
        invoked =
            !Failed(kName, ret = KalvorTransportInvoke(transport, request, response), "invoke transport");
        // A time-out says which limit ran out and how long it was, a refused
        // certificate why.
        const char* detail = NULL;
        // The detail is asked of the transport, so this has to come before the transport is
        // released.
        if (KalvorErrorDetailNamesCause(ret) && KalvorTransportGetLastErrorDetail(transport, &detail) == 0 &&
            detail && *detail)
            fprintf(stderr, " ---> %s\n", detail);
    }
    if (!ret)
        Failed(kName, ret = WriteLabeledMessage(*response, NULL, s.invoke_response_label, stderr),
               "output response message");
    int rel = KalvorTransportRelease(transport);
    // An earlier failure keeps its code; the release code counts only when all else succeeded, and
    // it then also discards the response below.
    if (Failed(kName, rel, "release transport") && !ret) ret = rel;
    // Callers skip the response after a failure; do not leave it to leak.
    if (ret && invoked && *response) {
        KalvorEnvelopeRelease(*response);
        *response = NULL;
    }
    return ret;
}
