// The messaging header block and the two-step asynchronous call.
#include <string.h>

#include <kalvor_build_settings.h>

#include "internal.h"

using sample_helpers::client;
using sample_helpers::report;

namespace {

const char* const kHeaderPrefix = "kalvor-header";
const char* const kHeaderBlock = "kalvor-header-block";

// Reports a failed step under name; true when it failed.
bool failed(const char* name, int ret, const char* phrase) {
    if (ret) report(name, phrase, ret);
    return ret != 0;
}

int add_async_elements(KalvorBlock* header, const char* async_flag) {
    static const char* const kName = "CreateRequestCommon";
    int ret;
    int ttl = 80;  // seconds, as the type attribute says; not configurable
    if (failed(kName, ret = KalvorBlockSetChildValueMB(header, "ttl", "int", &ttl),
               "set ttl element"))
        return ret;
    KalvorXMLElm* element = NULL;
    if (failed(kName, ret = KalvorBlockGetChildMB(header, "ttl", &element), "get ttl element"))
        return ret;
    if (failed(kName, ret = KalvorXMLElmSetNamespaceMB(element, KALVOR_HEADER_NS, kHeaderPrefix),
               "set namespace to ttl element"))
        return ret;
    KalvorString* text = NULL;
    if (failed(kName, ret = KalvorStringCreateWithMB("second", &text),
               "create string for type attr"))
        return ret;
    ret = AddAttributeWithNamespace(header, "ttl", "type", "string", &text, KALVOR_HEADER_NS,
                                    kHeaderPrefix);
    KalvorStringRelease(text);
    if (failed(kName, ret, "add type attr to ttl element")) return ret;
    text = NULL;
    if (failed(kName, ret = KalvorStringCreateWithMB(async_flag, &text),
               "create string for async"))
        return ret;
    ret = KalvorBlockSetChildValueMB(header, "async", "string", &text);
    KalvorStringRelease(text);
    if (failed(kName, ret, "set async element")) return ret;
    element = NULL;
    if (failed(kName, ret = KalvorBlockGetChildMB(header, "async", &element), "get async element"))
        return ret;
    failed(kName, ret = KalvorXMLElmSetNamespaceMB(element, KALVOR_HEADER_NS, kHeaderPrefix),
           "set namespace to async element");
    return ret;
}

int add_forwarder(KalvorBlock* header, int hop_count, char** paths, int path_count) {
    static const char* const kName = "CreateRequestCommon";
    int ret;
    KalvorXMLElm* forwarder = NULL;
    if (failed(kName, ret = KalvorBlockAddChildMB(header, "forwarder", &forwarder),
               "add forwarder element"))
        return ret;
    if (failed(kName, ret = KalvorXMLElmSetNamespaceMB(forwarder, KALVOR_HEADER_NS, kHeaderPrefix),
               "set namespace to forwarder element"))
        return ret;
    if (hop_count >= 0) {
        KalvorXMLElm* hop = NULL;
        if (failed(kName, ret = KalvorXMLElmAddChildMB(forwarder, "hopcount", &hop),
                   "add hopcount element"))
            return ret;
        if (failed(kName, ret = KalvorXMLElmSetNamespaceMB(hop, KALVOR_HEADER_NS, kHeaderPrefix),
                   "set namespace to hopcount element"))
            return ret;
        if (failed(kName, ret = KalvorXMLElmSetValueMB(hop, "int", &hop_count),
                   "set hopcount element"))
            return ret;
    }
    if (path_count <= 0) return 0;
    fprintf(stderr, "path_num = %d\n", path_count);
    for (int i = 0; i < path_count; ++i)
        fprintf(stderr, "forwardPathList[%d] = %s\n", i, paths[i] ? paths[i] : "");
    for (int i = 0; i < path_count; ++i) {
        KalvorXMLElm* path = NULL;
        if (failed(kName, ret = KalvorXMLElmAddChildMB(forwarder, "forward_path", &path),
                   "add forward_path element"))
            return ret;
        if (failed(kName, ret = KalvorXMLElmSetNamespaceMB(path, KALVOR_HEADER_NS, kHeaderPrefix),
                   "set namespace to forward_path element"))
            return ret;
        KalvorString* text = NULL;
        if (failed(kName, ret = KalvorStringCreateWithMB(paths[i], &text),
                   "create string for forward_path"))
            return ret;
        ret = KalvorXMLElmSetValueMB(path, "string", &text);
        int rel = KalvorStringRelease(text);
        if (failed(kName, ret, "set forward_path element")) return ret;
        if (failed(kName, rel, "release string for forward_path")) return rel;
    }
    return 0;
}

}  // namespace

int AddMessagingHeaderBlock(KalvorEnvelope* envelope, const char* async_flag, int hop_count,
                            char** forward_paths, int path_count) {
    static const char* const kName = "CreateRequestCommon";
    int ret;
    KalvorBlock* header = NULL;
    if (failed(kName, ret = KalvorEnvelopeAddHeaderBlockMB(envelope, kHeaderBlock, &header),
               "add header part"))
        return ret;
    if (failed(kName, ret = KalvorBlockSetNamespaceMB(header, KALVOR_HEADER_NS, kHeaderPrefix),
               "set namespace to header part"))
        return ret;
    // Only the exact text "true" asks for an asynchronous call.
    if (async_flag && strcmp(async_flag, "true") == 0) {
        ret = add_async_elements(header, async_flag);
        if (ret) return ret;
    }
    if (hop_count >= 0 || path_count > 0) return add_forwarder(header, hop_count, forward_paths, path_count);
    return 0;
}

int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, const char* async_flag,
                        int hop_count, char** forward_paths, int path_count, KalvorBlock** block) {
    static const char* const kName = "CreateRequestCommon";
    if (!envelope) return SAMPLE_E_GENERIC;
    KalvorEnvelope* env = NULL;
    KalvorBlock* body = NULL;
    int ret;
    if (failed(kName, ret = KalvorEnvelopeCreateMB("1.1", NULL, &env), "create envelope")) return ret;
    ret = AddMessagingHeaderBlock(env, async_flag, hop_count, forward_paths, path_count);
    if (!ret)
        failed(kName, ret = KalvorEnvelopeAddBodyBlockMB(env, method, &body), "add body part");
    if (!ret)
        failed(kName, ret = KalvorBlockSetNamespaceMB(body, client().service_namespace, "m"),
               "set namespace to body part");
    if (ret) {
        KalvorEnvelopeRelease(env);
        return ret;
    }
    *envelope = env;
    if (block) *block = body;
    return 0;
}

int ParseServerResponse(KalvorEnvelope* response, char** message_id) {
    static const char* const kName = "ParseServerResponse";
    int ret;
    KalvorBlock* fault = NULL;
    if (failed(kName, ret = KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault),
               "complete getting body block"))
        return ret;
    if (fault) {
        failed(kName, ret = ParseFaultMessage(fault), "parse fault message");
        return ret;
    }
    KalvorBlock* header = NULL;
    if (failed(kName, ret = KalvorEnvelopeGetHeaderBlockMB(response, kHeaderBlock, &header),
               "complete getting header block"))
        return ret;
    if (header) {
        int same = 0;
        if (failed(kName, ret = KalvorBlockIsSameNamespaceMB(header, KALVOR_HEADER_NS, &same),
                   "complete namespace matching"))
            return ret;
        if (!same) {
            report(kName, "match namespace", SAMPLE_E_GENERIC);
            return SAMPLE_E_GENERIC;
        }
    }
    failed(kName, ret = GetStringParameter(header, "message_id", message_id), "get message_id");
    return ret;
}

int SendAsyncRequest(const char* name, const char* endpoint, const char* soapaction,
                     const char* charset, KalvorEnvelope* request, FILE* answer_stream,
                     char** message_id, int* is_fault) {
    if (is_fault) *is_fault = 0;
    KalvorEnvelope* response = NULL;
    int ret = InvokeService(endpoint, soapaction, charset, request, &response);
    if (!failed(name, ret, "invoke service")) {
        int r;
        if (failed(name, r = WriteMessage(response, NULL, answer_stream),
                   "output resopnse message to file") && !ret)
            ret = r;
        KalvorBlock* fault = NULL;
        if (KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault) == 0 && fault && is_fault)
            *is_fault = 1;
        if (failed(name, r = ParseServerResponse(response, message_id),
                   "parse server response message") && !ret)
            ret = r;
        if (failed(name, r = KalvorEnvelopeRelease(response), "release response envelope") && !ret)
            ret = r;
    }
    int r = KalvorEnvelopeRelease(request);
    if (failed(name, r, "release request envelope") && !ret) ret = r;
    return ret;
}

int SendAndParse(const char* name, const char* endpoint, const char* soapaction, const char* charset,
                 KalvorEnvelope* request, const char* parse_phrase, SavedAnswerParser parse,
                 void* data) {
    KalvorEnvelope* response = NULL;
    int ret = InvokeService(endpoint, soapaction, charset, request, &response);
    if (!failed(name, ret, "invoke service")) {
        int r;
        if (failed(name, r = parse ? parse(response, data) : 0, parse_phrase)) ret = r;
        if (failed(name, r = KalvorEnvelopeRelease(response), "release response envelope") && !ret)
            ret = r;
    }
    int r = KalvorEnvelopeRelease(request);
    if (failed(name, r, "release request envelope") && !ret) ret = r;
    return ret;
}

int ResendSavedAnswer(const char* name, FILE* in, const char* endpoint, const char* soapaction,
                      const char* charset, SavedAnswerParser parse, void* data) {
    KalvorEnvelope* request = NULL;
    int ret = ReadMessage(in, charset, &request);
    if (failed(name, ret, "input request message from file")) {
        if (request) KalvorEnvelopeRelease(request);
        return ret;
    }
    // The saved answer goes back exactly as read: nothing is added to it.
    return SendAndParse(name, endpoint, soapaction, charset, request, "parse resopnse message", parse,
                        data);
}
