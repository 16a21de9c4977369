// The messaging header block and the two-step asynchronous call.
#include <string.h>

#include <kalvor_build_settings.h>

#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

namespace {

const char* const kHeaderPrefix = "kalvor-header";
// AddMessagingHeaderBlock writes this name and ParseServerResponse searches for it, so changing it
// affects both the requests sent and the answers understood.
const char* const kHeaderBlock = "kalvor-header-block";
// The header is part of CreateRequestCommon and reports under its name.
const char* const kBuilderName = "CreateRequestCommon";

// Puts element into the header namespace with the header prefix.
int SetHeaderNamespace(KalvorXMLElm* element, const char* phrase) {
    int ret;
    Failed(kBuilderName, ret = KalvorXMLElmSetNamespaceMB(element, KALVOR_HEADER_NS, kHeaderPrefix), phrase);
    return ret;
}

// Finds the child name of header, just set, and puts it into the header
// namespace.
int SetChildHeaderNamespace(KalvorBlock* header, const char* name, const char* get_phrase,
                            const char* namespace_phrase) {
    // KalvorBlockSetChildValueMB hands back no element, so the child has to be found again by name
    // before its namespace can be set.
    KalvorXMLElm* element = NULL;
    int ret;
    if (Failed(kBuilderName, ret = KalvorBlockGetChildMB(header, name, &element), get_phrase)) return ret;
    return SetHeaderNamespace(element, namespace_phrase);
}

// A new child name of the forwarder element, in the header namespace.
int AddForwarderChild(KalvorXMLElm* forwarder, const char* name, const char* add_phrase,
                      const char* namespace_phrase, KalvorXMLElm** child) {
    // Here the toolkit hands the new element back directly, so no lookup is needed. child must not
    // be NULL, since it is dereferenced for the namespace step.
    int ret;
    if (Failed(kBuilderName, ret = KalvorXMLElmAddChildMB(forwarder, name, child), add_phrase)) return ret;
    return SetHeaderNamespace(*child, namespace_phrase);
}

// The ttl child has to exist before its type attribute is added, because AddAttribute finds the
// element by name. A failure leaves the header partly filled; for CreateRequestCommon this does no
// harm, as BuildRequest then gives up the whole envelope.
int AddAsyncElements(KalvorBlock* header, const char* async_flag) {
    int ret;
    int ttl = 80;  // seconds, as the type attribute says; not configurable
    if (Failed(kBuilderName, ret = KalvorBlockSetChildValueMB(header, "ttl", "int", &ttl), "set ttl element"))
        return ret;
    ret = SetChildHeaderNamespace(header, "ttl", "get ttl element", "set namespace to ttl element");
    if (ret) return ret;
    KalvorString* text = NULL;
    if (Failed(kBuilderName, ret = KalvorStringCreateWithMB("second", &text), "create string for type attr"))
        return ret;
    // A "string" value is passed as the address of the KalvorString pointer, just as the "int"
    // above is passed as the address of the int.
    ret = AddAttributeWithNamespace(header, "ttl", "type", "string", &text, KALVOR_HEADER_NS, kHeaderPrefix);
    // Released before ret is examined, so that the string is freed on the failure path as well.
    KalvorStringRelease(text);
    if (Failed(kBuilderName, ret, "add type attr to ttl element")) return ret;
    // Cleared so that the next create call does not start from the handle just released.
    text = NULL;
    if (Failed(kBuilderName, ret = KalvorStringCreateWithMB(async_flag, &text), "create string for async"))
        return ret;
    ret = KalvorBlockSetChildValueMB(header, "async", "string", &text);
    KalvorStringRelease(text);
    if (Failed(kBuilderName, ret, "set async element")) return ret;
    return SetChildHeaderNamespace(header, "async", "get async element", "set namespace to async element");
}

// hop_count and path_count work independently. With hop_count -1 and two paths, the forwarder gets
// two forward_path children and no hopcount; with hop_count 0 and no paths, it gets only a
// hopcount of 0, since zero is a real value and only negatives mean "none".
int AddForwarder(KalvorBlock* header, int hop_count, char** paths, int path_count) {
    int ret;
    KalvorXMLElm* forwarder = NULL;
    if (Failed(kBuilderName, ret = KalvorBlockAddChildMB(header, "forwarder", &forwarder),
               "add forwarder element"))
        return ret;
    ret = SetHeaderNamespace(forwarder, "set namespace to forwarder element");
    if (ret) return ret;
    if (hop_count >= 0) {
        KalvorXMLElm* hop = NULL;
        ret = AddForwarderChild(forwarder, "hopcount", "add hopcount element",
                                "set namespace to hopcount element", &hop);
        if (ret) return ret;
        if (Failed(kBuilderName, ret = KalvorXMLElmSetValueMB(hop, "int", &hop_count),
                   "set hopcount element"))
            return ret;
    }
    if (path_count <= 0) return 0;
    fprintf(stderr, "path_num = %d\n", path_count);
    // The whole list is printed before the first path is added, so the trace is complete even when
    // a later path fails. paths must hold at least path_count entries.
    for (int i = 0; i < path_count; ++i)
        fprintf(stderr, "forwardPathList[%d] = %s\n", i, paths[i] ? paths[i] : "");
    for (int i = 0; i < path_count; ++i) {
        KalvorXMLElm* path = NULL;
        ret = AddForwarderChild(forwarder, "forward_path", "add forward_path element",
                                "set namespace to forward_path element", &path);
        if (ret) return ret;
        KalvorString* text = NULL;
        if (Failed(kBuilderName, ret = KalvorStringCreateWithMB(paths[i], &text),
                   "create string for forward_path"))
            return ret;
        ret = KalvorXMLElmSetValueMB(path, "string", &text);
        // The string is released whatever the set step returned. If both fail, only the set
        // failure is reported and returned; a release failure alone also ends the call.
        int released = KalvorStringRelease(text);
        if (Failed(kBuilderName, ret, "set forward_path element")) return ret;
        if (Failed(kBuilderName, released, "release string for forward_path")) return released;
    }
    return 0;
}

// The messaging header a request asks for.
struct MessagingHeader {
    // The pointers are borrowed from the arguments of CreateRequestCommon, and the struct has to
    // last only while BuildRequest runs.
    const char* async_flag;
    int hop_count;
    char** forward_paths;
    int path_count;
};

// Adapts AddMessagingHeaderBlock to the RequestHeaderBuilder signature; data must point to a
// MessagingHeader. It adds no report, since the steps it calls make their own.
int AddRequestedHeader(KalvorEnvelope* envelope, const void* data) {
    const MessagingHeader* h = static_cast<const MessagingHeader*>(data);
    return AddMessagingHeaderBlock(envelope, h->async_flag, h->hop_count, h->forward_paths, h->path_count);
}

// What an asynchronous call keeps of the messaging server's answer.
struct AsyncAnswer {
    // Filled by SendAsyncRequest from its own arguments and handed through SendAndParse as the
    // untyped data pointer; nothing in it is owned.
    const char* name;
    FILE* answer_stream;
    char** message_id;
    int* is_fault;
};

// Writes the answer to its stream and reads its message id; each is
// reported under the call's name, and each runs whatever the other did.
int KeepAsyncAnswer(KalvorEnvelope* response, void* data) {
    // If both steps fail, the code of the write is returned. If only the write fails, the message
    // id may still have been stored, so a failure code does not mean that *message_id is unset.
    const AsyncAnswer* answer = static_cast<const AsyncAnswer*>(data);
    int ret = 0;
    int r;
    if (Failed(answer->name, r = WriteMessage(response, NULL, answer->answer_stream),
               "output resopnse message to file"))
        ret = r;
    KalvorBlock* fault = NULL;
    // A failed lookup is passed over here because ParseServerResponse repeats it and reports it.
    // The flag is needed because ParseServerResponse returns 0 for a Fault it could print, which
    // the code alone cannot tell from a normal answer.
    if (KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault) == 0 && fault && answer->is_fault)
        *answer->is_fault = 1;
    if (Failed(answer->name, r = ParseServerResponse(response, answer->message_id),
               "parse server response message") &&
        !ret)
        ret = r;
    return ret;
}

}  // namespace

// The header block is added even when neither async nor forwarder elements follow. On failure it
// stays in the envelope, so the caller should discard the envelope, as BuildRequest does.
int AddMessagingHeaderBlock(KalvorEnvelope* envelope, const char* async_flag, int hop_count,
                            char** forward_paths, int path_count) {
    int ret;
    KalvorBlock* header = NULL;
    if (Failed(kBuilderName, ret = KalvorEnvelopeAddHeaderBlockMB(envelope, kHeaderBlock, &header),
               "add header part"))
        return ret;
    if (Failed(kBuilderName, ret = KalvorBlockSetNamespaceMB(header, KALVOR_HEADER_NS, kHeaderPrefix),
               "set namespace to header part"))
        return ret;
    // Only the exact text "true" asks for an asynchronous call.
    if (async_flag && strcmp(async_flag, "true") == 0) {
        ret = AddAsyncElements(header, async_flag);
        if (ret) return ret;
    }
    // A hop_count of -1 with a path_count of 0 is how a caller asks for no forwarder at all.
    if (hop_count >= 0 || path_count > 0) return AddForwarder(header, hop_count, forward_paths, path_count);
    return 0;
}

int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, const char* async_flag, int hop_count,
                        char** forward_paths, int path_count, KalvorBlock** block) {
    // A local is enough, because BuildRequest calls AddRequestedHeader before it returns.
    const MessagingHeader header = {async_flag, hop_count, forward_paths, path_count};
    return sample_helpers::BuildRequest(envelope, method, ClientSettings().service_namespace,
                                        AddRequestedHeader, &header, block);
}

// Checks for a Fault before it looks at the header, since a Fault answer is only printed and its
// message id is not read.
int ParseServerResponse(KalvorEnvelope* response, char** message_id) {
    static const char* const kName = "ParseServerResponse";
    int ret;
    KalvorBlock* fault = NULL;
    if (Failed(kName, ret = KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault),
               "complete getting body block"))
        return ret;
    if (fault) {
        // Unlike ParseResponseCommon, a failure to print the fault becomes the result here.
        Failed(kName, ret = ParseFaultMessage(fault), "parse fault message");
        return ret;
    }
    KalvorBlock* header = NULL;
    if (Failed(kName, ret = KalvorEnvelopeGetHeaderBlockMB(response, kHeaderBlock, &header),
               "complete getting header block"))
        return ret;
    if (header) {
        ret = sample_helpers::MatchNamespace(kName, header, KALVOR_HEADER_NS, SAMPLE_E_GENERIC,
                                             ReportHelperError);
        if (ret) return ret;
    }
    Failed(kName, ret = GetStringParameter(header, "message_id", message_id), "get message_id");
    return ret;
}

int SendAsyncRequest(const char* name, const char* endpoint, const char* soapaction, const char* charset,
                     KalvorEnvelope* request, FILE* answer_stream, char** message_id, int* is_fault) {
    // Cleared before sending, because KeepAsyncAnswer does not run when the exchange fails and the
    // caller would otherwise read a stale value.
    if (is_fault) *is_fault = 0;
    AsyncAnswer answer = {name, answer_stream, message_id, is_fault};
    // No parse phrase is given, as KeepAsyncAnswer already reports each step under name and a
    // phrase would add a second report.
    return SendAndParse(name, endpoint, soapaction, charset, request, NULL, KeepAsyncAnswer, &answer, NULL);
}

int ResendSavedAnswer(const char* name, FILE* in, const char* endpoint, const char* soapaction,
                      const char* charset, ResponseParser parse, void* data) {
    KalvorEnvelope* request = NULL;
    int ret = ReadMessage(in, charset, &request);
    if (Failed(name, ret, "input request message from file")) {
        // ReadMessage can fail after it has created the envelope, namely when releasing its byte
        // array fails, so the envelope is released here. After a good read, SendAndParse takes
        // over that duty.
        if (request) KalvorEnvelopeRelease(request);
        return ret;
    }
    // The saved answer goes back exactly as read: nothing is added to it.
    return SendAndParse(name, endpoint, soapaction, charset, request, "parse resopnse message", parse, data,
                        NULL);
}
