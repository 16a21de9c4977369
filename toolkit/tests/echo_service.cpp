// A service for the runner's tests, run as `echo_service cgi|stdio`.
// Methods: Echo (answers EchoResponse with the request's Text and its
// length), Fail (builds an envelope, then fails), Nothing (succeeds without
// a response), Refuse (answers with its own Client fault), and two that run
// away: Spin (burns CPU time for ever) and Hoard (takes memory 16 MiB at a
// time, up to 1 GiB, then answers HoardResponse). It understands one header
// entry, Understood in the namespace urn:kalvor-test:header.
// It reports KalvorServiceRun's result as "run=0x..." and its detail as
// "detail=..." on standard error, and "libcurl mapped" when the HTTP library
// was loaded.
#include <kalvor/KalvorService.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A handler's last step: the envelope it built becomes the response when
// every step succeeded, else it is dropped and the first failure returned.
int hand_over(int rc, KalvorEnvelope* env, KalvorEnvelope** response) {
    if (rc != KALVOR_OK) {
        if (env) KalvorEnvelopeRelease(env);
        return rc;
    }
    *response = env;
    return 0;
}

int echo(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* in = nullptr;
    KalvorString* text = nullptr;
    int rc = KalvorEnvelopeGetBodyBlockMB(request, "Echo", &in);
    if (rc == KALVOR_OK) rc = KalvorBlockGetChildValueMB(in, "Text", "string", &text);
    size_t length = 0;
    if (rc == KALVOR_OK) rc = KalvorStringGetLengthMB(text, &length);
    KalvorEnvelope* env = nullptr;
    if (rc == KALVOR_OK) rc = KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    KalvorBlock* out = nullptr;
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(env, "EchoResponse", &out);
    if (rc == KALVOR_OK) rc = KalvorBlockSetChildValueMB(out, "Text", "string", &text);
    int n = static_cast<int>(length);
    if (rc == KALVOR_OK) rc = KalvorBlockSetChildValueMB(out, "Length", "int", &n);
    if (text) KalvorStringRelease(text);
    return hand_over(rc, env, response);
}

int fail(KalvorEnvelope*, KalvorEnvelope** response, void*) {
    KalvorEnvelopeCreateMB(nullptr, nullptr, response);  // left for the runner to drop
    return 1;
}

int nothing(KalvorEnvelope*, KalvorEnvelope**, void*) { return 0; }

int refuse(KalvorEnvelope*, KalvorEnvelope** response, void*) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* fault = nullptr;
    KalvorString* s = nullptr;
    int rc = KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(env, "Fault", &fault);
    if (rc == KALVOR_OK)
        rc = KalvorBlockSetNamespaceMB(fault, "http://schemas.xmlsoap.org/soap/envelope/", "SOAP-ENV");
    if (rc == KALVOR_OK) rc = KalvorStringCreateWithMB("SOAP-ENV:Client", &s);
    if (rc == KALVOR_OK) rc = KalvorBlockSetChildValueMB(fault, "faultcode", "string", &s);
    if (rc == KALVOR_OK) rc = KalvorStringSetStringMB(s, "refused by the handler");
    if (rc == KALVOR_OK) rc = KalvorBlockSetChildValueMB(fault, "faultstring", "string", &s);
    if (s) KalvorStringRelease(s);
    return hand_over(rc, env, response);
}

int spin(KalvorEnvelope*, KalvorEnvelope**, void*) {
    for (volatile unsigned long n = 0;; n = n + 1) {}
}

int hoard(KalvorEnvelope*, KalvorEnvelope** response, void*) {
    constexpr size_t kPiece = 16u << 20;
    std::vector<std::unique_ptr<char[]>> pieces;
    for (size_t taken = 0; taken < (size_t{1} << 30); taken += kPiece) {
        pieces.emplace_back(new char[kPiece]);
        std::memset(pieces.back().get(), 1, kPiece);  // touched, so that it is really taken
    }
    KalvorBlock* block = nullptr;
    int rc = KalvorEnvelopeCreateMB(nullptr, nullptr, response);
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(*response, "HoardResponse", &block);
    return rc;
}

bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s cgi|stdio\n", argv[0]);
        return 2;
    }
    KalvorInitialize(nullptr);
    KalvorService* service = nullptr;
    int rc = KalvorServiceCreateMB(&service, "EchoService", argv[1], 0);
    if (rc != KALVOR_OK) {
        std::fprintf(stderr, "create=0x%x\n", rc);
        return 1;
    }
    KalvorServiceAddUnderstoodHeader(service, "urn:kalvor-test:header", "Understood");
    KalvorServiceRegisterMB(service, "Echo", echo, nullptr);
    KalvorServiceRegisterMB(service, "Fail", fail, nullptr);
    KalvorServiceRegisterMB(service, "Nothing", nothing, nullptr);
    KalvorServiceRegisterMB(service, "Refuse", refuse, nullptr);
    KalvorServiceRegisterMB(service, "Spin", spin, nullptr);
    KalvorServiceRegisterMB(service, "Hoard", hoard, nullptr);
    rc = KalvorServiceRun(service);
    const char* detail = nullptr;
    KalvorGetLastErrorDetail(&detail);
    std::fprintf(stderr, "detail=%s\n", detail);
    KalvorServiceRelease(service);
    if (libcurl_mapped()) std::fprintf(stderr, "libcurl mapped\n");
    std::fprintf(stderr, "run=0x%x\n", rc);
    KalvorUltimate();
    return 0;
}
