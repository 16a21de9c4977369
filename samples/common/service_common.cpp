// The common part of a request and of a response, service side, and faults.
#include "internal.h"

using sample_helpers::HandOutEnvelope;
using sample_helpers::ServiceFailed;
using sample_helpers::ServiceSettings;

// Checks the body block of a request and builds responses and faults for a service. The short
// overloads add the installed service namespace and call the long ones. Both builders work on a
// local envelope and pass it to HandOutEnvelope, so the caller's pointer changes only when the
// steps have succeeded; a fault is a response whose block is named Fault, with its parts added as
// children.
int ParseRequestCommon(KalvorEnvelope* request, const char* method, KalvorBlock** block, const char* ns_uri) {
    static const char* const kName = "ParseRequestCommon";
    KalvorBlock* found = NULL;
    int ret = KalvorEnvelopeGetBodyBlockMB(request, method, &found);
    // Stored before the status is tested, so on failure the caller's pointer holds NULL or
    // whatever the lookup left.
    if (block) *block = found;
    if (ServiceFailed(kName, ret, "get body block")) return ret;
    // No presence test: for an absent block the toolkit's answer decides.
    return sample_helpers::MatchNamespace(kName, found, ns_uri, SAMPLE_E_FOREIGN_NAMESPACE,
                                          ReportServiceError);
}

int ParseRequestCommon(KalvorEnvelope* request, const char* method, KalvorBlock** block) {
    return ParseRequestCommon(request, method, block, ServiceSettings().service_namespace);
}

int CreateResponseCommon(KalvorEnvelope** response, const char* name, KalvorBlock** block,
                         const char* ns_uri) {
    const char* report_name = ServiceSettings().response_common_name;
    if (!response) return SAMPLE_E_GENERIC;
    KalvorEnvelope* env = NULL;
    KalvorBlock* body = NULL;
    int ret;
    if (ServiceFailed(report_name, ret = KalvorEnvelopeCreateMB("1.1", NULL, &env), "create envelope"))
        return ret;
    // Either failure leaves its code in ret, and HandOutEnvelope then releases env.
    if (!ServiceFailed(report_name, ret = KalvorEnvelopeAddBodyBlockMB(env, name, &body), "add body part"))
        ServiceFailed(report_name, ret = KalvorBlockSetNamespaceMB(body, ns_uri, "m"),
                      "set namespace of body part");
    return HandOutEnvelope(ret, env, response, body, block);
}

int CreateResponseCommon(KalvorEnvelope** response, const char* name, KalvorBlock** block) {
    return CreateResponseCommon(response, name, block, ServiceSettings().service_namespace);
}

int CreateFaultMessage(KalvorEnvelope** response, const char* ns_uri, const char* faultcode,
                       const char* faultstring, const char* faultactor, const char* detail) {
    static const char* const kName = "CreateFaultMessage";
    if (!response) return SAMPLE_E_GENERIC;
    KalvorEnvelope* env = NULL;
    KalvorBlock* fault = NULL;
    int ret = CreateResponseCommon(&env, "Fault", &fault, ns_uri);
    // On failure CreateResponseCommon hands out no envelope and env is still NULL, so nothing is
    // released here.
    if (ServiceFailed(kName, ret, "create common part of response")) return ret;
    const struct {
        const char* name;
        const char* text;
        bool always;
        const char* create_phrase;
        const char* set_phrase;
    } parts[] = {
        {"faultcode", faultcode, true, "create string: faultcode", "set parameter: faultcode"},
        {"faultstring", faultstring, true, "create string: faultstring", "set parameter: faultstring"},
        {"faultactor", faultactor, false, "create string: faultactor", "set parameter: faultactor"},
        {"detail", detail, false, "create string: detail", "set parameter: detail"},
    };
    for (const auto& part : parts) {
        // Only faultactor and detail may be left out. With a NULL actor and the detail "why" the
        // children are faultcode, faultstring and detail; a NULL faultcode still goes to the
        // string creation, whose status decides.
        if (!part.always && !part.text) continue;
        KalvorString* value = NULL;
        if (ServiceFailed(kName, ret = KalvorStringCreateWithMB(part.text, &value), part.create_phrase))
            break;
        ret = KalvorBlockSetChildValueMB(fault, part.name, "string", &value);
        // Released before the status is tested, so the string is freed when setting fails too.
        KalvorStringRelease(value);
        if (ServiceFailed(kName, ret, part.set_phrase)) break;
    }
    // After a break ret is non-zero, so the unfinished fault is released and *response keeps its
    // old value.
    return HandOutEnvelope(ret, env, response, NULL, NULL);
}

int CreateFaultMessage(KalvorEnvelope** response, const char* faultcode, const char* faultstring,
                       const char* faultactor, const char* detail) {
    return CreateFaultMessage(response, ServiceSettings().service_namespace, faultcode, faultstring,
                              faultactor, detail);
}
