// A small service for the messaging server's tests. It answers in its own
// namespace whatever namespace the request came in:
//   Add(A, B)       -> AddResponse/Result = A + B
//   Fail            -> a Server fault "failing as asked"
//   Sleep(seconds)  -> SleepResponse, after sleeping
//   Inspect         -> InspectResponse: what of the messaging header reached
//                      the service (header yes/no, hopcount or -1, paths)
#include <kalvor/KalvorService.h>
#include <kalvor_build_settings.h>

#include <unistd.h>

#include <string>

namespace {

const char* const kNs = KALVOR_SERVICES_NS("/messaging-test/");
const char* const kHeaderNs = KALVOR_HEADER_NS;

KalvorBlock* response_block(KalvorEnvelope** response, const char* name) {
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, response) != KALVOR_OK) return nullptr;
    if (KalvorEnvelopeAddBodyBlockMB(*response, name, &block) != KALVOR_OK ||
        KalvorBlockSetNamespaceMB(block, kNs, "t") != KALVOR_OK)
        return nullptr;
    return block;
}

void set_text(KalvorXMLElm* elm, const char* name, const char* text) {
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB(text, &s);
    KalvorXMLElmSetChildValueMB(elm, name, "string", &s);
    KalvorStringRelease(s);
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
    KalvorBlock* fault = response_block(response, "Fault");
    if (!fault) return 1;
    set_text(fault, "faultcode", "SOAP-ENV:Server");
    set_text(fault, "faultstring", "failing as asked");
    return 0;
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
    int same = 0;
    if (header) KalvorBlockIsSameNamespaceMB(header, kHeaderNs, &same);
    int hopcount = -1, paths = 0;
    KalvorXMLElm* forwarder = nullptr;
    if (header) KalvorBlockGetChildMB(header, "forwarder", &forwarder);
    if (forwarder) {
        KalvorXMLElmGetChildValueMB(forwarder, "hopcount", "int", &hopcount);
        for (KalvorXMLElm* c = nullptr; KalvorXMLElmGetNextChild(forwarder, &c) == KALVOR_OK && c;) {
            KalvorString* name = nullptr;
            int cmp = 1;
            KalvorXMLElmGetName(c, &name);
            KalvorStringCompareMB(name, "forward_path", &cmp);
            KalvorStringRelease(name);
            if (cmp == 0) ++paths;
        }
    }
    KalvorBlock* out = response_block(response, "InspectResponse");
    if (!out) return 1;
    set_text(out, "header", header && same ? "yes" : "no");
    KalvorBlockSetChildValueMB(out, "hopcount", "int", &hopcount);
    KalvorBlockSetChildValueMB(out, "paths", "int", &paths);
    return 0;
}

}  // namespace

int main() {
    if (KalvorInitialize(nullptr) != KALVOR_OK) return 1;
    KalvorService* service = nullptr;
    int rc = KalvorServiceCreateMB(&service, "MessagingTestService", KALVOR_CONNECTION_TYPE, 0);
    if (rc == KALVOR_OK) {
        KalvorServiceRegisterMB(service, "Add", add, nullptr);
        KalvorServiceRegisterMB(service, "Fail", fail, nullptr);
        KalvorServiceRegisterMB(service, "Sleep", sleep_for, nullptr);
        KalvorServiceRegisterMB(service, "Inspect", inspect, nullptr);
        rc = KalvorServiceRun(service);
        KalvorServiceRelease(service);
    }
    KalvorUltimate();
    return rc == KALVOR_OK ? 0 : 1;
}
