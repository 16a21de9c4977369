// A small service for the messaging server's tests. It answers in its own
// namespace whatever namespace the request came in:
//   Add(A, B)       -> AddResponse/Result = A + B
//   Fail            -> a Server fault "failing as asked"
//   Sleep(seconds)  -> SleepResponse, after sleeping
//   Inspect         -> InspectResponse: what of the messaging header reached
//                      the service (header yes/no, hopcount or -1, paths)
//   Echo            -> EchoResponse holding a copy of every body block of
//                      the request, as it reached the service
//   Grow(bytes)     -> GrowResponse/data: that many bytes (at most 16 MiB),
//                      an answer far larger than its request
#include "test_service.h"

#include <kalvor_build_settings.h>

#include <unistd.h>

namespace {

const char* const kNs = KALVOR_SERVICES_NS("/messaging-test/");

KalvorBlock* response_block(KalvorEnvelope** response, const char* name) {
    return msgtest::response_block(response, name, kNs, "t");
}

KalvorBlock* request_block(KalvorEnvelope* request, const char* name) {
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, name, &block);
    return block;
}

int add(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    double a = 0, b = 0;
    KalvorBlock* in = request_block(request, "Add");
    if (!in || KalvorBlockGetChildValueMB(in, "A", "double", &a) != KALVOR_OK ||
        KalvorBlockGetChildValueMB(in, "B", "double", &b) != KALVOR_OK)
        return 1;
    KalvorBlock* out = response_block(response, "AddResponse");
    double sum = a + b;
    return out && KalvorBlockSetChildValueMB(out, "Result", "double", &sum) == KALVOR_OK ? 0 : 1;
}

int fail(KalvorEnvelope*, KalvorEnvelope** response, void*) {
    return msgtest::fault_response(response, "failing as asked");
}

int sleep_for(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    int seconds = 0;
    KalvorBlock* in = request_block(request, "Sleep");
    if (in) KalvorBlockGetChildValueMB(in, "seconds", "int", &seconds);
    if (seconds > 0 && seconds < 60) sleep(static_cast<unsigned>(seconds));
    return response_block(response, "SleepResponse") ? 0 : 1;
}

int inspect(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* header = nullptr;
    KalvorEnvelopeGetHeaderBlockMB(request, "kalvor-header-block", &header);
    int hopcount = -1, paths = 0;
    KalvorXMLElm* forwarder = nullptr;
    if (header) KalvorBlockGetChildMB(header, "forwarder", &forwarder);
    if (forwarder) {
        KalvorXMLElmGetChildValueMB(forwarder, "hopcount", "int", &hopcount);
        for (KalvorXMLElm* c = nullptr; KalvorXMLElmGetNextChild(forwarder, &c) == KALVOR_OK && c;)
            if (kalvor::local_name(c) == "forward_path") ++paths;
    }
    KalvorBlock* out = response_block(response, "InspectResponse");
    if (!out) return 1;
    kalvor::set_child_text(out, "header",
                           header && kalvor::in_namespace(header, KALVOR_HEADER_NS) ? "yes" : "no");
    KalvorBlockSetChildValueMB(out, "hopcount", "int", &hopcount);
    KalvorBlockSetChildValueMB(out, "paths", "int", &paths);
    return 0;
}

int echo(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* out = response_block(response, "EchoResponse");
    if (!out) return 1;
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(request, &b) == KALVOR_OK && b;) {
        KalvorXMLElm* copy = nullptr;
        if (KalvorXMLElmAppendCopy(out, b, &copy) != KALVOR_OK) return 1;
    }
    return 0;
}

int grow(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    int bytes = 0;
    KalvorBlock* in = request_block(request, "Grow");
    if (in) KalvorBlockGetChildValueMB(in, "bytes", "int", &bytes);
    KalvorBlock* out = response_block(response, "GrowResponse");
    if (!out) return 1;
    kalvor::set_child_text(out, "data", std::string(bytes > 0 && bytes <= (16 << 20) ? bytes : 0, 'x'));
    return 0;
}

}  // namespace

int main() {
    return msgtest::run_service("MessagingTestService", KALVOR_CONNECTION_TYPE,
                                {{"Add", add},
                                 {"Fail", fail},
                                 {"Sleep", sleep_for},
                                 {"Inspect", inspect},
                                 {"Echo", echo},
                                 {"Grow", grow}});
}
