// Library life. Nothing heavy happens here: every CGI request is a new
// process, so the HTTP and crypto libraries are set up on first use instead.
#include "error.h"

#include <libxml/parser.h>

extern "C" int KalvorInitialize(const void* reserved) {
    return kalvor::guarded([&] {
        if (reserved) return KALVOR_E_INVALID_ARGUMENT;
        xmlInitParser();
        return KALVOR_OK;
    });
}

// Handles may still be alive (their owners release them), so libxml2's
// global state is left in place rather than cleaned up under them.
extern "C" int KalvorUltimate(void) {
    return kalvor::guarded([] { return KALVOR_OK; });
}
