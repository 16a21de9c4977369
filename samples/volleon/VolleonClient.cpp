// VolleonClient: measures SOAP round-trip times against VolleonService the
// way ping measures ICMP ones, and prints ping-style statistics at the end,
// also when interrupted.
#include <kalvor/KalvorClient.h>

#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "Volleon.h"
#include "VolleonStats.h"

namespace {

// The largest filler in bytes, itself still accepted: both 1M and 1024K pass.
const long kMaxFillerSize = 1048576;
// Made by SendRequest itself rather than returned from a library call; main tests for it before it
// asks the library for an error text.
const int kTimeOutCode = 0x10000000;

// Used as a printf format with the program name as its one argument, so a literal percent sign
// added here would have to be doubled.
const char* const kUsage =
    "Usage: %s [-h] [-s size[K|M]] [-c count [-i wait]] [-v] [-o] [URL | host]\n"
    "Options:\n"
    "  -h         display this information\n"
    "  -s size    size of string data to send [[K|M]byte] (default: 0) \n"
    "  -c count   number of times for continuous transmissions (default: 1)\n"
    "  -i wait    interval time for continuous transmissions [msec] (default: 0)\n"
    "  -v         verbose mode.  display SOAP message\n"
    "  -o         via Kalvor server (http://host/cgi-bin/soapInterface.cgi)\n"
    "URL :  Volleon end-point (default: http://localhost/cgi-bin/VolleonService.cgi)\n"
    "host : end-point addressed by hostname (default: localhot)\n"
    "       -> http://host/cgi-bin/{VolleonService.cgi,soapInterface.cgi}\n";

// The command line's outcome, starting from the defaults. filler is owned here and freed by main
// after the last request; positional points into argv and is not freed.
struct Settings {
    char* filler = nullptr;  // malloc'ed, or none
    long filler_size = 0;
    int count = 1;
    int wait_ms = 0;
    bool verbose = false;
    bool via_server = false;
    long timeout_ms = 10000;
    const char* positional = nullptr;
};

// Seconds and microseconds as 32-bit values, because they travel to the service and back as "int"
// children.
struct ClockValue {
    int32_t sec;
    int32_t usec;
};

// Process-wide, read by the exit-time printer and the signal handler.
VolleonStats g_stats;
// Filled by ChooseEndpoint when only a host is given; a longer result is cut to fit.
char g_built_endpoint[256];
// The transport's own words for its last time-out or refused certificate.
char g_failure_detail[256];
// Points to the buffer above or into argv. Both last until the process ends, which the exit-time
// printer and the signal handler depend on.
const char* g_endpoint = g_built_endpoint;
// Set once the statistics have been claimed for printing; only ever set
// with the interrupt and termination signals blocked or from their handler.
volatile sig_atomic_t g_stats_printed = 0;

ClockValue ReadClock() {
    // Only differences are used, so a clock that never steps back is best.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are cut down to whole microseconds: 2 s and 1500999 ns become {2, 1500}.
    return {static_cast<int32_t>(static_cast<uint32_t>(ts.tv_sec)), static_cast<int32_t>(ts.tv_nsec / 1000)};
}

// A signal that arrives while blocked stays pending and is delivered once unblocked, so a stop
// request is put off, not lost.
void SetStopSignalsBlocked(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void PrintStatisticsAtExit() {
    // Blocking comes before the test of the flag. Otherwise a signal between the test and the
    // assignment would print the statistics a second time. The signals stay blocked, so the output
    // cannot be cut short by the handler.
    SetStopSignalsBlocked(true);
    if (g_stats_printed) return;
    g_stats_printed = 1;
    // The statistics bypass stdio, so text still in its buffer has to go out first to keep the
    // order.
    fflush(stdout);
    VolleonStatsWrite(1, &g_stats, g_endpoint);
}

// Ends the program at once, dropping any request in flight. Only write(2)
// and _exit: the signal may have arrived in the middle of a printf.
void OnStopSignal(int) {
    if (g_stats_printed) return;
    g_stats_printed = 1;
    VolleonStatsWrite(1, &g_stats, g_endpoint);
    // Skips the atexit functions and the stdio flush, neither of which may run inside a signal
    // handler; that is why the statistics are written just above.
    _exit(0);
}

// Each handler run masks both signals, so a SIGTERM during the output for a SIGINT waits instead
// of breaking in.
void InstallStopHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---- Command line --------------------------------------------------------

// -s: a decimal size with an optional K, M or G unit. Returns 0, or the exit
// status after reporting an invalid value.
int SetFiller(const char* text, Settings& settings) {
    // Works on a copy, so the unit letter can be taken off while text stays whole for the error
    // message.
    std::string digits(text);
    long unit = 1;
    switch (digits.empty() ? '\0' : digits.back()) {
    case 'K':
    case 'k': unit = 1024; break;
    case 'M':
    case 'm': unit = 1048576; break;
    case 'G':
    case 'g': unit = 1073741824; break;
    default: break;
    }
    if (unit != 1) digits.pop_back();
    long size = atol(digits.c_str());
    // Dividing the limit instead of multiplying the size avoids overflow. With M the bound is 1,
    // so 2M is refused; with G the quotient is 0, so no positive size passes.
    if (size > kMaxFillerSize / unit) {
        printf("Invalid Value: VolleonData must be under %ld bytes\n", kMaxFillerSize);
        return 1;
    }
    // A negative size slips past the upper bound, so it has to be caught before it is multiplied
    // and converted to size_t.
    if (size < 0) {
        printf("Invalid Value:[-s size] size >= 0\n");
        return 1;
    }
    size *= unit;
    // One byte more than the size for the terminator, so -s 0 still gives a valid empty string.
    char* filler = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (!filler) {
        printf("System Limit Over Value: %s size string cannot create\n", text);
        return 1;
    }
    memset(filler, 'P', static_cast<size_t>(size));
    filler[size] = '\0';
    // With -s given twice the last one wins, and the earlier buffer is freed here.
    free(settings.filler);
    settings.filler = filler;
    settings.filler_size = size;
    return 0;
}

// Returns -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, Settings& settings) {
    // The first argument without a dash is the endpoint and ends the scan, so options have to come
    // before it.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            settings.positional = arg;
            break;
        }
        // A lone "-" gives the terminator as its letter, which falls to the usage error below.
        char letter = arg[1];
        const char* value = nullptr;
        if (letter == 's' || letter == 'c' || letter == 'i' || letter == 't') {
            // The value may be attached or separate: "-s1K" and "-s 1K" mean the same. The
            // separate form moves i past the value so that it is not read as an option.
            if (arg[2] != '\0')
                value = arg + 2;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                letter = '\0';  // no value left: a usage error
        }
        switch (letter) {
        case 'h': printf(kUsage, argv[0]); return 0;
        case 's':
            if (SetFiller(value, settings) != 0) return 1;
            break;
        case 'c':
            // atoi gives 0 for text without digits, so "-c abc" is refused by the same check as
            // "-c 0".
            settings.count = atoi(value);
            if (settings.count < 1) {
                printf("Invalid Value:[-c count] count >= 1\n");
                return 1;
            }
            break;
        case 'i':
            settings.wait_ms = atoi(value);
            if (settings.wait_ms < 0) {
                printf("Invalid Value:[-i wait] wait >= 0\n");
                return 1;
            }
            break;
        case 't':
            settings.timeout_ms = atol(value);
            if (settings.timeout_ms < 0) {
                printf("Invalid Value:[-t timeout] timeout >= 0\n");
                return 1;
            }
            break;
        case 'v': settings.verbose = true; break;
        case 'o': settings.via_server = true; break;
        default: fprintf(stderr, kUsage, argv[0]); return 1;
        }
    }
    return -1;
}

// Must run before g_endpoint is first printed or used for a request.
void ChooseEndpoint(const Settings& settings) {
    const char* target = settings.positional ? settings.positional : "localhost";
    if (strchr(target, '/')) {
        g_endpoint = target;
        return;
    }
    snprintf(g_built_endpoint, sizeof g_built_endpoint, "http://%s/%s", target,
             settings.via_server ? "cgi-bin/soapInterface.cgi" : "cgi-bin/VolleonService.cgi");
}

// ---- One request ---------------------------------------------------------

void DumpEnvelope(const char* label, KalvorEnvelope* env) {
    // Writes to standard error, which keeps the envelopes apart from the timing lines on standard
    // output.
    KalvorByteArray* bytes = nullptr;
    if (KalvorByteArrayCreate(&bytes) != 0) return;
    const void* begin = nullptr;
    size_t size = 0;
    fprintf(stderr, "\n=== %s envelope begin ===\n", label);
    if (KalvorEnvelopeGetCharEncodingString(env, nullptr, bytes) == 0 &&
        KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size) == 0 && size > 0)
        fwrite(begin, 1, size, stderr);
    fprintf(stderr, "=== %s envelope  end  ===\n", label);
    KalvorByteArrayRelease(bytes);
}

// Builds the Volleon request; on failure reports it and returns the code.
int BuildRequest(ClockValue sent, const char* filler, KalvorEnvelope** request) {
    // Kept in a local until everything has succeeded: each failure below releases the envelope and
    // leaves *request untouched. On success it belongs to the caller.
    KalvorEnvelope* env = nullptr;
    int rc = KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    if (rc != 0) {
        fprintf(stderr, "Cannot create SOAP Envelope\nKalvor Error Code: 0x%04x\n", rc);
        return rc;
    }
    KalvorBlock* block = nullptr;
    rc = KalvorEnvelopeAddBodyBlockMB(env, "Volleon", &block);
    if (rc != 0) {
        fprintf(stderr, "Cannot add body request block\nKalvor Error Code: 0x%04x\n", rc);
        KalvorEnvelopeRelease(env);
        return rc;
    }
    rc = KalvorBlockSetNamespaceMB(block, VOLLEON_NS, "m");
    if (rc != 0) {
        fprintf(stderr, "Cannot set namespace to request block\nKalvor Error Code: 0x%04x\n", rc);
        KalvorEnvelopeRelease(env);
        return rc;
    }
    KalvorString* text = nullptr;
    rc = KalvorStringCreateWithMB(filler, &text);
    if (rc != 0) {
        fprintf(stderr, "Cannot create Kalvor String\nKalvor Error Code: 0x%04x\n", rc);
        KalvorEnvelopeRelease(env);
        return rc;
    }
    int sec = sent.sec;
    int usec = sent.usec;
    // The chain stops at the first child that cannot be set and remembers its name, so the string
    // is released in one place and one message serves all three.
    const char* failed = nullptr;
    if ((rc = KalvorBlockSetChildValueMB(block, "TimeSec", "int", &sec)) != 0)
        failed = "TimeSec";
    else if ((rc = KalvorBlockSetChildValueMB(block, "TimeUSec", "int", &usec)) != 0)
        failed = "TimeUSec";
    else if ((rc = KalvorBlockSetChildValueMB(block, "SendString", "string", &text)) != 0)
        failed = "SendString";
    KalvorStringRelease(text);
    if (failed) {
        fprintf(stderr, "Cannot set request parameter %s\nKalvor Error Code: 0x%04x\n", failed, rc);
        KalvorEnvelopeRelease(env);
        return rc;
    }
    *request = env;
    return 0;
}

// Posts the request. 0 with *response NULL means no answer came back in
// time to count.
int SendRequest(KalvorEnvelope* request, ClockValue sent, long timeout_ms, KalvorEnvelope** response) {
    // Each call uses a new transport, and a failed step skips the later ones, so rc holds the
    // first error.
    KalvorTransport* transport = nullptr;
    int rc = KalvorTransportCreate(&transport);
    if (rc == 0) rc = KalvorTransportSetURL(transport, g_endpoint);
    if (rc == 0) rc = KalvorTransportInvoke(transport, request, response);
    const char* detail = nullptr;
    // The detail is copied out before the transport is released, because main prints it only after
    // this function has returned.
    if (KalvorErrorDetailNamesCause(rc) && KalvorTransportGetLastErrorDetail(transport, &detail) == 0 &&
        detail)
        snprintf(g_failure_detail, sizeof g_failure_detail, "%s", detail);
    KalvorTransportRelease(transport);
    if (rc == 0 && !*response) {
        ClockValue now = ReadClock();
        // The limit is needed in microseconds: 10000 ms become 10000000. A value too large to
        // multiply is clamped to the maximum instead of overflowing.
        int64_t limit = timeout_ms > INT64_MAX / 1000 ? INT64_MAX : static_cast<int64_t>(timeout_ms) * 1000;
        if (VolleonRoundTrip(now.sec, now.usec, sent.sec, sent.usec) > limit) {
            printf("Time Out : Can't Connect Kalvor Server \n");
            rc = kTimeOutCode;
        }
    }
    return rc;
}

// Prints one of the fault's string children, or that it is missing.
void PrintFaultString(KalvorBlock* fault, const char* name, KalvorString* value) {
    char* text = nullptr;
    // The && order matters: the conversion runs only once the child has been read, so text is set
    // when it is printed and freed.
    if (KalvorBlockGetChildValueMB(fault, name, "string", &value) == 0 &&
        KalvorStringGetStringMBWithAllocator(value, nullptr, nullptr, &text) == 0) {
        printf("%s: %s\n", name, text);
        free(text);
    } else {
        printf("%s not found\n", name);
    }
}

void PrintFault(KalvorBlock* fault) {
    printf("\nFault\n");
    KalvorString* value = nullptr;
    if (KalvorStringCreate(&value) != 0) return;
    PrintFaultString(fault, "faultcode", value);
    PrintFaultString(fault, "faultstring", value);

    // detail comes in two shapes: child elements are printed as XML one after another, while a
    // detail without children is printed as plain text.
    KalvorXMLElm* detail = nullptr;
    KalvorXMLElm* child = nullptr;
    if (KalvorBlockGetChildMB(fault, "detail", &detail) != 0 || !detail) {
        printf("%s not found\n", "detail");
    } else if (KalvorXMLElmGetNextChild(detail, &child) == 0 && child) {
        printf("%s:\n", "detail");
        // child serves as the cursor: the current element goes in and the next comes out, and NULL
        // ends the loop.
        while (child) {
            KalvorByteArray* bytes = nullptr;
            const void* begin = nullptr;
            size_t size = 0;
            if (KalvorByteArrayCreate(&bytes) != 0) break;
            if (KalvorXMLElmGetCharEncodingString(child, nullptr, bytes) == 0 &&
                KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size) == 0 && size > 0)
                fwrite(begin, 1, size, stdout);
            KalvorByteArrayRelease(bytes);
            if (KalvorXMLElmGetNextChild(detail, &child) != 0) break;
        }
    } else {
        char* text = nullptr;
        if (KalvorXMLElmGetValueMB(detail, "string", &value) == 0 &&
            KalvorStringGetStringMBWithAllocator(value, nullptr, nullptr, &text) == 0) {
            printf("%s: %s\n", "detail", text);
            free(text);
        } else {
            printf("%s not found\n", "detail");
        }
    }
    KalvorStringRelease(value);
}

// Reads the echoed send time. Returns 0 for an answer; a fault is printed
// and is no answer.
int ReadResponse(KalvorEnvelope* response, ClockValue* echoed) {
    // Looked for first, and judged by the pointer rather than by the return code, since an
    // ordinary answer holds no Fault block.
    KalvorBlock* fault = nullptr;
    KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault);
    if (fault) {
        PrintFault(fault);
        return 1;
    }
    KalvorBlock* block = nullptr;
    int rc = KalvorEnvelopeGetBodyBlockMB(response, "VolleonResponse", &block);
    if (rc != 0 || !block) return 1;
    int sec = 0, usec = 0;
    if ((rc = KalvorBlockGetChildValueMB(block, "ReplyTimeSec", "int", &sec)) != 0) return rc;
    if ((rc = KalvorBlockGetChildValueMB(block, "ReplyTimeUSec", "int", &usec)) != 0) return rc;
    KalvorString* reply = nullptr;
    // The echoed text is converted and then dropped. main reads the clock after this function, so
    // the conversion counts towards the round trip. An absent string is tolerated, but one that
    // fails to convert spoils the answer.
    if (KalvorBlockGetChildValueMB(block, "ReplyString", "string", &reply) == 0 && reply) {
        char* text = nullptr;
        rc = KalvorStringGetStringMBWithAllocator(reply, nullptr, nullptr, &text);
        free(text);
    }
    KalvorStringRelease(reply);
    if (rc != 0) return rc;
    // Set only when every step has succeeded, so after any other return the caller must not use
    // *echoed.
    echoed->sec = sec;
    echoed->usec = usec;
    return 0;
}

void SleepMs(int ms) {
    // 1500 ms become 1 s and 500000000 ns, which keeps the nanoseconds below one second as
    // nanosleep requires.
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in its second argument, so the next round
    // sleeps just the remainder.
    while (nanosleep(&left, &left) != 0) {}
}

}  // namespace

int main(int argc, char** argv) {
    // Whole lines reach standard output before the signal handler may write
    // the statistics there behind stdio's back.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Settings settings;
    int status = ParseCommandLine(argc, argv, settings);
    // Covers -h with 0 and bad options with 1. No statistics follow, because the exit function is
    // not registered yet.
    if (status >= 0) return status;
    ChooseEndpoint(settings);

    // Every round trip builds and reads envelopes of the same size: keeping
    // freed large blocks in the heap lets the next one reuse their pages
    // instead of faulting fresh ones in.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);

    int rc = KalvorInitialize(nullptr);
    if (rc != 0) {
        fprintf(stderr, "KALVOR API Initialize Failed\nKALVOR Error CODE:0x%04x\n", rc);
        return 1;
    }
    printf("VOLLEON %s : %d byte string.\n", g_endpoint, static_cast<int>(settings.filler_size));

    // The counters are cleared before anything that prints them is in place. From here on every
    // exit() prints the statistics, the one after a failed BuildRequest included.
    VolleonStatsReset(&g_stats);
    atexit(PrintStatisticsAtExit);
    InstallStopHandlers();

    for (;;) {
        // Taken before the envelope is built, so building the request is part of the measured
        // time.
        ClockValue sent = ReadClock();
        KalvorEnvelope* request = nullptr;
        if (BuildRequest(sent, settings.filler, &request) != 0) exit(1);
        if (settings.verbose) DumpEnvelope("request", request);

        KalvorEnvelope* response = nullptr;
        rc = SendRequest(request, sent, settings.timeout_ms, &response);
        // Counted whatever the outcome, so a failed request shows up as loss.
        ++g_stats.transmitted;

        if (rc != 0) {
            // The reason is chosen in order: this program's own time-out, then the transport's
            // words if the code has such a detail and one was saved, then the library's general
            // text.
            fprintf(stderr, "invoke failed\nKalvor Error Code: 0x%04x (%s)\n", rc,
                    rc == kTimeOutCode                                       ? "time-out"
                    : KalvorErrorDetailNamesCause(rc) && g_failure_detail[0] ? g_failure_detail
                                                                             : KalvorGetErrorString(rc));
        } else if (response) {
            if (settings.verbose) DumpEnvelope("response", response);
            ClockValue echoed;
            // A fault or an unreadable answer adds nothing to received and therefore counts as
            // lost.
            if (ReadResponse(response, &echoed) == 0) {
                ClockValue now = ReadClock();
                // Measured from the time the service echoed, not from the local copy in sent.
                int64_t t = VolleonRoundTrip(now.sec, now.usec, echoed.sec, echoed.usec);
                // VolleonFormatMsec assumes a buffer of exactly this size.
                char msec[32];
                VolleonFormatMsec(t, msec);
                // transmitted has already been raised, so the first request prints as 0.
                printf("volleon-seq=%i time=%s msec\n", g_stats.transmitted - 1, msec);
                // Without the block the handler could print figures in which received is already
                // raised but the minimum, maximum and sums are not.
                SetStopSignalsBlocked(true);
                VolleonStatsAddAnswer(&g_stats, t);
                SetStopSignalsBlocked(false);
            }
        }
        KalvorEnvelopeRelease(response);
        KalvorEnvelopeRelease(request);

        // Tested after the request, so there is no pause after the last one, and a count of 1
        // never sleeps.
        if (g_stats.transmitted >= settings.count) break;
        if (settings.wait_ms > 0) SleepMs(settings.wait_ms);
    }

    // From here on a signal only waits: the statistics follow at exit.
    SetStopSignalsBlocked(true);
    free(settings.filler);
    KalvorUltimate();
    // 0 if at least one answer came back, 2 if none did; the exit function then prints the
    // statistics.
    exit(g_stats.received > 0 ? 0 : 2);
}
