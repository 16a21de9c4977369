// fcgi_probe: a test service that shows what a persistent process carries
// from one request to the next. Report answers with the process id, the
// number of requests it has seen, the X-Probe header, the heap in use and
// the text of its own Note child; Fail builds a large answer and fails,
// Throw throws, Crash aborts the process, Burn spends 0.6 s of CPU time and
// Spin never ends. Its CPU budget is 1 s per request.
#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorService.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

long g_requests = 0;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int answer(KalvorEnvelope** response, const std::string& note) {
    const char* header = std::getenv("HTTP_X_PROBE");
    const std::string text = "pid=" + std::to_string(getpid()) + " requests=" + std::to_string(g_requests) +
                             " header=" + (header ? header : "(none)") +
                             " heap=" + std::to_string(mallinfo2().uordblks) + " note=" + note;
    KalvorEnvelope* out = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* value = nullptr;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, &out) ||
        KalvorEnvelopeAddBodyBlockMB(out, "ReportResponse", &block) ||
        KalvorStringCreateWithMB(text.c_str(), &value) ||
        KalvorBlockSetChildValueMB(block, "Text", "string", &value))
        return 1;
    KalvorStringRelease(value);
    *response = out;
    return 0;
}

int handle(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    ++g_requests;
    const std::string method = static_cast<const char*>(data);
    KalvorBlock* block = kalvor::first_body_block(request);
    std::string note = kalvor::child_text(block, "Note").value_or("");
    if (method == "Crash") std::abort();
    if (method == "Throw") throw std::runtime_error("thrown");
    if (method == "Fail") {
        answer(response, std::string(1 << 20, 'F'));  // built, then disowned by the failure
        return 1;
    }
    if (method == "Burn") {
        const double until = cpu_seconds() + 0.6;
        while (cpu_seconds() < until) {}
    }
    if (method == "Spin")
        for (volatile long i = 0;; i = i + 1) {}
    return answer(response, note);
}

}  // namespace

int main() {
    setenv("KALVOR_MAX_CPU_SECONDS", "1", 1);
    KalvorInitialize(nullptr);
    KalvorService* service = nullptr;
    KalvorServiceCreateMB(&service, "fcgi_probe", KALVOR_CONNECTION_TYPE, 0);
    static const char* const kMethods[] = {"Report", "Fail", "Throw", "Crash", "Burn", "Spin"};
    for (const char* m : kMethods) KalvorServiceRegisterMB(service, m, handle, const_cast<char*>(m));
    int rc = KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return rc == 0 ? 0 : 1;
}
