// The common part of a request and of a response, client side.
#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

// Looks for a Fault first, because a peer that refuses the request sends no response_name block.
// In both lookups a zero code with found still NULL means that the block is absent, not that the
// lookup failed.
int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        const char* ns_uri, int* is_fault) {
    static const char* const kName = "ParseResponseCommon";
    KalvorBlock* found = NULL;
    if (is_fault) *is_fault = 0;
    int ret;
    if (Failed(kName, ret = KalvorEnvelopeGetBodyBlockMB(response, "Fault", &found),
               "complete getting body block"))
        return ret;
    if (found) {
        // A fault is the peer's answer, not a failure of this call.
        if (block) *block = found;
        // The result of printing is deliberately kept out of the return value: a fault whose parts
        // cannot all be read is still a fault, so the caller gets 0 and *is_fault 1.
        Failed(kName, ParseFaultMessage(found), "parse fault message");
        if (is_fault) *is_fault = 1;
        return 0;
    }
    ret = KalvorEnvelopeGetBodyBlockMB(response, response_name, &found);
    // Stored before the checks below, so after a failure *block may be NULL or a block in another
    // namespace. Callers must go by the return code, not by the pointer.
    if (block) *block = found;
    if (Failed(kName, ret, "complete getting body block")) return ret;
    if (!found) return SAMPLE_E_GENERIC;
    return sample_helpers::MatchNamespace(kName, found, ns_uri, SAMPLE_E_GENERIC, ReportHelperError);
}

int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        int* is_fault) {
    return ParseResponseCommon(response, response_name, block, ClientSettings().service_namespace, is_fault);
}

int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, KalvorBlock** block,
                        const char* ns_uri) {
    return sample_helpers::BuildRequest(envelope, method, ns_uri, NULL, NULL, block);
}

namespace sample_helpers {

// Once env exists, each step runs only while ret is 0, and HandOutEnvelope alone decides whether
// env goes to the caller or is released. A new step has to follow the same pattern instead of
// returning early, or env would leak.
int BuildRequest(KalvorEnvelope** envelope, const char* method, const char* ns_uri,
                 RequestHeaderBuilder header, const void* data, KalvorBlock** block) {
    static const char* const kName = "CreateRequestCommon";
    if (!envelope) return SAMPLE_E_GENERIC;
    KalvorEnvelope* env = NULL;
    KalvorBlock* body = NULL;
    int ret;
    if (Failed(kName, ret = KalvorEnvelopeCreateMB("1.1", NULL, &env), "create envelope")) return ret;
    // The header builder reports its own failures, so its code is taken over without a second
    // report.
    if (header) ret = header(env, data);
    if (!ret) Failed(kName, ret = KalvorEnvelopeAddBodyBlockMB(env, method, &body), "add body part");
    if (!ret) Failed(kName, ret = KalvorBlockSetNamespaceMB(body, ns_uri, "m"), "set namespace to body part");
    return HandOutEnvelope(ret, env, envelope, body, block);
}

}  // namespace sample_helpers
