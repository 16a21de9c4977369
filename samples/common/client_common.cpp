// The common part of a request and of a response, client side.
#include "internal.h"

using sample_helpers::client;
using sample_helpers::report;

int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        const char* ns_uri, int* is_fault) {
    static const char* const kName = "ParseResponseCommon";
    KalvorBlock* found = NULL;
    if (is_fault) *is_fault = 0;
    int ret = KalvorEnvelopeGetBodyBlockMB(response, "Fault", &found);
    if (ret) {
        report(kName, "complete getting body block", ret);
        return ret;
    }
    if (found) {
        // A fault is the peer's answer, not a failure of this call.
        if (block) *block = found;
        int printed = ParseFaultMessage(found);
        if (printed) report(kName, "parse fault message", printed);
        if (is_fault) *is_fault = 1;
        return 0;
    }
    ret = KalvorEnvelopeGetBodyBlockMB(response, response_name, &found);
    if (block) *block = found;
    if (ret) {
        report(kName, "complete getting body block", ret);
        return ret;
    }
    if (!found) return SAMPLE_E_GENERIC;
    int same = 0;
    ret = KalvorBlockIsSameNamespaceMB(found, ns_uri, &same);
    if (ret) {
        report(kName, "complete namespace matching", ret);
        return ret;
    }
    if (!same) {
        report(kName, "match namespace", SAMPLE_E_GENERIC);
        return SAMPLE_E_GENERIC;
    }
    return 0;
}

int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        int* is_fault) {
    return ParseResponseCommon(response, response_name, block, client().service_namespace,
                               is_fault);
}

int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, KalvorBlock** block,
                        const char* ns_uri) {
    static const char* const kName = "CreateRequestCommon";
    if (!envelope) return SAMPLE_E_GENERIC;
    KalvorEnvelope* env = NULL;
    KalvorBlock* body = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, &env);
    if (ret) {
        report(kName, "create envelope", ret);
        return ret;
    }
    ret = KalvorEnvelopeAddBodyBlockMB(env, method, &body);
    if (ret) report(kName, "add body part", ret);
    if (!ret) {
        ret = KalvorBlockSetNamespaceMB(body, ns_uri, "m");
        if (ret) report(kName, "set namespace to body part", ret);
    }
    if (ret) {
        KalvorEnvelopeRelease(env);
        return ret;
    }
    *envelope = env;
    if (block) *block = body;
    return 0;
}
