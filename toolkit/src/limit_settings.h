// The toolkit's limits: their defaults, and the environment variables that
// change them (limit_settings.cpp). Each variable is read where its limit is
// used, so that a bad value fails that call and never silently lifts the
// limit.
#pragma once

#include <cstddef>

namespace kalvor {

// Deep enough for any SOAP message; shallow enough that recursive walks over
// the tree (ours and libxml2's) stay far from the stack's end.
constexpr int kMaxDepth = 512;

// libxml2 checks a start tag's attributes against each other, and its
// namespace declarations against those in scope, in quadratic time; these
// keep that cost a small constant per byte. No SOAP peer comes near them.
constexpr size_t kMaxAttributes = 256;         // on one start tag, namespace declarations aside
constexpr size_t kMaxNamespacesInScope = 256;  // declared on an element and its ancestors

// Each gives its variable's value, or the default when the variable is
// unset: KALVOR_OK, or KALVOR_E_BAD_SETTING with the thread's error detail
// naming the variable and what is wrong with it (the out-value untouched).
int max_document_bytes(size_t& bytes);  // KALVOR_MAX_DOCUMENT_BYTES
// KALVOR_MAX_DOCUMENT_NODES; its default follows the document limit
// (KALVOR_MAX_DOCUMENT_BYTES / 32, at least 65536), read here as well.
int max_document_nodes(size_t& nodes);
int max_request_bytes(size_t& bytes);   // KALVOR_MAX_REQUEST_BYTES
int max_response_bytes(size_t& bytes);  // KALVOR_MAX_RESPONSE_BYTES
int connect_timeout_ms(long& ms);       // KALVOR_CONNECT_TIMEOUT_MS
int total_timeout_ms(long& ms);         // KALVOR_TIMEOUT_MS
// What a service process may use, set by KalvorServiceRun.
int max_cpu_seconds(unsigned long& seconds);  // KALVOR_MAX_CPU_SECONDS
int max_address_space_bytes(size_t& bytes);   // KALVOR_MAX_ADDRESS_SPACE_BYTES
// The "standalone" connection's server, read once as it starts. The port
// has no default (unset, it is KALVOR_E_BAD_SETTING too); 0 is any free one.
int standalone_port(unsigned& port);                // KALVOR_STANDALONE_PORT
int standalone_workers(unsigned& workers);          // KALVOR_STANDALONE_WORKERS
int standalone_connections(unsigned& connections);  // KALVOR_STANDALONE_CONNECTIONS, per worker
int standalone_idle_seconds(unsigned& seconds);     // KALVOR_STANDALONE_IDLE_SECONDS

// A setting that is text (a file, a user name, a password): nullptr when
// the variable is unset, else its value. KALVOR_E_BAD_SETTING, with the
// variable named in the detail, when it is set but empty or holds a
// control character; the detail never quotes the value, which may be a
// secret.
int text_setting(const char* variable, const char*& value);

// Sets a size limit the program chose instead of the default:
// KALVOR_E_INVALID_ARGUMENT for 0.
int set_size_limit(size_t& limit, size_t bytes);

}  // namespace kalvor
