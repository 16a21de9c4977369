// The calling pattern of a client operation once its request is built.
#include "internal.h"

using sample_helpers::Failed;

// Sends a built request, lets the caller's parser read the response and releases both envelopes,
// the request even when invoking fails. The first non-zero status is the one returned; a release
// that fails after it is reported but does not replace it.
int ReleaseRequestEnvelope(const char* name, KalvorEnvelope* request) {
    int ret;
    Failed(name, ret = KalvorEnvelopeRelease(request), "release request envelope");
    return ret;
}

int SendAndParse(const char* name, const char* endpoint, const char* soapaction, const char* charset,
                 KalvorEnvelope* request, const char* parse_phrase, ResponseParser parse, void* data,
                 int* request_release) {
    KalvorEnvelope* response = NULL;
    int ret;
    if (!Failed(name, ret = InvokeService(endpoint, soapaction, charset, request, &response),
                "invoke service")) {
        if (parse) {
            ret = parse(response, data);
            if (parse_phrase) Failed(name, ret, parse_phrase);
        }
        // Parsing is over here, so what data keeps must not point into the response.
        int response_released = KalvorEnvelopeRelease(response);
        if (Failed(name, response_released, "release response envelope") && !ret) ret = response_released;
    }
    int released = ReleaseRequestEnvelope(name, request);
    if (request_release) *request_release = released;
    return ret ? ret : released;
}
