// One request/response exchange over the toolkit's HTTP transport.
#include "internal.h"

using sample_helpers::client;
using sample_helpers::report;

int InvokeService(const char* endpoint, const char* soapaction, const char* charset,
                  KalvorEnvelope* request, KalvorEnvelope** response) {
    static const char* const kName = "InvokeService";
    const ClientHelperSettings& s = client();
    KalvorTransport* transport = NULL;
    int ret = KalvorTransportCreate(&transport);
    if (ret) {
        report(kName, "create transport", ret);
        return ret;
    }
    ret = KalvorTransportSetURL(transport, endpoint);
    if (ret) report(kName, "set URL", ret);
    if (!ret) {
        ret = KalvorTransportSetSOAPAction(transport, soapaction);
        if (ret) report(kName, "set SOAPAction", ret);
    }
    if (!ret) {
        if (s.invoke_prints_charset) fprintf(stderr, "char=%s\n", charset ? charset : "(null)");
        ret = KalvorTransportSetCharset(transport, charset);
        if (ret) report(kName, "set Charset", ret);
    }
    if (!ret && s.invoke_request_label) {
        ret = WriteLabeledMessage(request, charset, s.invoke_request_label, stderr);
        if (ret) report(kName, "output request message", ret);
    }
    bool invoked = false;
    if (!ret) {
        ret = KalvorTransportInvoke(transport, request, response);
        if (ret) report(kName, "invoke transport", ret);
        invoked = !ret;
    }
    if (!ret) {
        ret = WriteLabeledMessage(*response, NULL, s.invoke_response_label, stderr);
        if (ret) report(kName, "output response message", ret);
    }
    int rel = KalvorTransportRelease(transport);
    if (rel) {
        report(kName, "release transport", rel);
        if (!ret) ret = rel;
    }
    // Callers skip the response after a failure; do not leave it to leak.
    if (ret && invoked && *response) {
        KalvorEnvelopeRelease(*response);
        *response = NULL;
    }
    return ret;
}
