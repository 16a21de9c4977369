// Default limits and their environment overrides.
#include "limit_settings.h"

#include "error.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kalvor {

namespace {

// Large strings are normal in SOAP messages; the DOM costs some 35 bytes of
// memory per byte of markup-dense input, which bounds what is sane to parse.
constexpr unsigned long long kDefaultMaxBytes = 64ull << 20;
constexpr unsigned long long kMaxMs = INT32_MAX;
// A node of libxml2's tree costs some 120 to 250 bytes: one node per 32
// bytes of the largest document keeps its tree within about 8 times that
// size (the smallest nodes, "<a/>", take 4 bytes each). Small limits still
// leave room for any ordinary message.
constexpr size_t kBytesPerNode = 32;
constexpr size_t kMinNodes = 65536;
// A service answers one request: half a minute of CPU is far beyond any
// honest one. The address space leaves room for the largest document's
// tree (about 8 times its size), its text and the answer.
constexpr unsigned long long kDefaultCpuSeconds = 30;
constexpr unsigned long long kDefaultAddressSpace = 2ull << 30;

struct Setting {
    const char* variable;
    const char* unit;
    unsigned long long fallback;
    unsigned long long max;
    bool required = false;  // no fallback: unset is not valid either
};

constexpr Setting kDocumentBytes{"KALVOR_MAX_DOCUMENT_BYTES", "bytes", kDefaultMaxBytes, SIZE_MAX};
constexpr Setting kRequestBytes{"KALVOR_MAX_REQUEST_BYTES", "bytes", kDefaultMaxBytes, SIZE_MAX};
constexpr Setting kResponseBytes{"KALVOR_MAX_RESPONSE_BYTES", "bytes", kDefaultMaxBytes, SIZE_MAX};
constexpr Setting kConnectMs{"KALVOR_CONNECT_TIMEOUT_MS", "milliseconds", 10000, kMaxMs};
constexpr Setting kTotalMs{"KALVOR_TIMEOUT_MS", "milliseconds", 120000, kMaxMs};
constexpr Setting kDocumentNodes{"KALVOR_MAX_DOCUMENT_NODES", "nodes", 0, SIZE_MAX};  // 0: from the bytes
constexpr Setting kCpuSeconds{"KALVOR_MAX_CPU_SECONDS", "seconds", kDefaultCpuSeconds, INT32_MAX};
constexpr Setting kAddressSpace{"KALVOR_MAX_ADDRESS_SPACE_BYTES", "bytes", kDefaultAddressSpace, SIZE_MAX};
// A standalone server: as many single-threaded workers as a small machine
// has cores; connections a worker holds open (each costs it up to its
// buffer of 128 KiB); how long a connection may say nothing, whether in a
// request or kept alive between two, before it is closed.
constexpr Setting kStandalonePort{"KALVOR_STANDALONE_PORT", "", 0, 65535, true};
constexpr Setting kStandaloneWorkers{"KALVOR_STANDALONE_WORKERS", "workers", 4, 256};
constexpr Setting kStandaloneConnections{"KALVOR_STANDALONE_CONNECTIONS", "connections", 64, 65536};
constexpr Setting kStandaloneIdle{"KALVOR_STANDALONE_IDLE_SECONDS", "seconds", 30, 86400};

std::string quoted(const char* text) { return "\"" + printable_text(text, 40) + "\""; }

// Why text is not a number from 1 to max, or nullptr when it is one
// (then in value).
const char* parse(const char* text, unsigned long long max, unsigned long long& value) {
    if (!*text) return "is set but empty";
    if (*text == '-') return "is negative";
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return "is not a whole number in decimal digits";
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (v > (max - digit) / 10) return "is too large";
        v = v * 10 + digit;
    }
    if (v == 0) return "is 0";
    value = v;
    return nullptr;
}

// What s takes, for a detail; a setting without a unit is a port.
std::string expected(const Setting& s) {
    const std::string range = " from 1 to " + std::to_string(s.max) + " is expected";
    return *s.unit ? "a whole number of " + std::string(s.unit) + range
                   : "a port from 0 (any free one) to " + std::to_string(s.max) + " is expected";
}

int read(const Setting& s, unsigned long long& value) {
    const char* text = std::getenv(s.variable);
    if (!text) {
        value = s.fallback;
        if (!s.required) return KALVOR_OK;
        return fail(KALVOR_E_BAD_SETTING, std::string(s.variable) + " is not set: " + expected(s));
    }
    const char* why = parse(text, s.max, value);
    if (!why) return KALVOR_OK;
    return fail(KALVOR_E_BAD_SETTING,
                std::string(s.variable) + "=" + quoted(text) + " " + why + ": " + expected(s));
}

template <typename T>
int read_as(const Setting& s, T& out) {
    unsigned long long v;
    int rc = read(s, v);
    if (rc == KALVOR_OK) out = static_cast<T>(v);  // s.max keeps it in range
    return rc;
}

}  // namespace

int max_document_bytes(size_t& bytes) { return read_as(kDocumentBytes, bytes); }
int max_request_bytes(size_t& bytes) { return read_as(kRequestBytes, bytes); }
int max_response_bytes(size_t& bytes) { return read_as(kResponseBytes, bytes); }
int max_document_nodes(size_t& nodes) {
    size_t n = 0;
    if (int rc = read_as(kDocumentNodes, n)) return rc;
    if (n == 0) {
        size_t bytes;
        if (int rc = max_document_bytes(bytes)) return rc;
        n = bytes / kBytesPerNode < kMinNodes ? kMinNodes : bytes / kBytesPerNode;
    }
    nodes = n;
    return KALVOR_OK;
}
int connect_timeout_ms(long& ms) { return read_as(kConnectMs, ms); }
int total_timeout_ms(long& ms) { return read_as(kTotalMs, ms); }
int max_cpu_seconds(unsigned long& seconds) { return read_as(kCpuSeconds, seconds); }
int max_address_space_bytes(size_t& bytes) { return read_as(kAddressSpace, bytes); }
int standalone_port(unsigned& port) {
    const char* text = std::getenv(kStandalonePort.variable);
    if (text && std::strcmp(text, "0") == 0) {
        port = 0;
        return KALVOR_OK;
    }
    return read_as(kStandalonePort, port);
}
int standalone_workers(unsigned& workers) { return read_as(kStandaloneWorkers, workers); }
int standalone_connections(unsigned& connections) { return read_as(kStandaloneConnections, connections); }
int standalone_idle_seconds(unsigned& seconds) { return read_as(kStandaloneIdle, seconds); }

int text_setting(const char* variable, const char*& value) {
    const char* text = std::getenv(variable);
    value = nullptr;
    if (!text) return KALVOR_OK;
    if (!*text) return fail(KALVOR_E_BAD_SETTING, std::string(variable) + " is set but empty");
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return fail(KALVOR_E_BAD_SETTING, std::string(variable) + " holds a control character");
    value = text;
    return KALVOR_OK;
}

int set_size_limit(size_t& limit, size_t bytes) {
    if (bytes == 0) return KALVOR_E_INVALID_ARGUMENT;
    limit = bytes;
    return KALVOR_OK;
}

}  // namespace kalvor
