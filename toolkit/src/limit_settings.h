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

// Each gives its variable's value, or the default when the variable is
// unset: KALVOR_OK, or KALVOR_E_BAD_SETTING with the thread's error detail
// naming the variable and what is wrong with it (the out-value untouched).
int max_document_bytes(size_t& bytes);  // KALVOR_MAX_DOCUMENT_BYTES
int max_request_bytes(size_t& bytes);   // KALVOR_MAX_REQUEST_BYTES
int max_response_bytes(size_t& bytes);  // KALVOR_MAX_RESPONSE_BYTES
int connect_timeout_ms(long& ms);       // KALVOR_CONNECT_TIMEOUT_MS
int total_timeout_ms(long& ms);         // KALVOR_TIMEOUT_MS

// Sets a size limit the program chose instead of the default:
// KALVOR_E_INVALID_ARGUMENT for 0.
int set_size_limit(size_t& limit, size_t bytes);

}  // namespace kalvor
