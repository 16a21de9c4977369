/*
 * Looks up libmicrohttpd's functions by name at run time and hands out one read-only table of
 * pointers for the whole process, through which the worker's event loop calls the library.
 */
#include "service_standalone_mhd.h"

#include "loader/lazy_library.h"

#include <string>

namespace kalvor {

namespace {

using Loaded = LoadedApi<MhdApi>;

Loaded load() {
    Loaded l;
    // Debian's libmicrohttpd12 package.
    LazyLibrary lib("libmicrohttpd.so.12");
    MhdApi& a = l.api;
    // The chain stops at the first name that does not resolve, so ok is true only when every
    // pointer here was found. A function added to MhdApi needs its own lookup here, or ok could be
    // true with that pointer never filled in.
    l.ok = lib.resolve("MHD_start_daemon", a.start_daemon) && lib.resolve("MHD_stop_daemon", a.stop_daemon) &&
           lib.resolve("MHD_get_daemon_info", a.get_daemon_info) &&
           lib.resolve("MHD_get_timeout", a.get_timeout) && lib.resolve("MHD_run", a.run) &&
           lib.resolve("MHD_add_connection", a.add_connection) &&
           lib.resolve("MHD_lookup_connection_value", a.lookup_connection_value) &&
           lib.resolve("MHD_get_connection_values", a.get_connection_values) &&
           lib.resolve("MHD_get_connection_info", a.get_connection_info) &&
           lib.resolve("MHD_create_response_from_buffer_with_free_callback_cls",
                       a.create_response_from_buffer_with_free_callback_cls) &&
           lib.resolve("MHD_add_response_header", a.add_response_header) &&
           lib.resolve("MHD_queue_response", a.queue_response) &&
           lib.resolve("MHD_destroy_response", a.destroy_response) &&
           lib.resolve("MHD_is_feature_supported", a.is_feature_supported);
    if (!l.ok) l.why = lib.why();
    return l;
}

}  // namespace

// A failed load is kept just as a good one is: later calls give the same result and do not try
// again until the process restarts.
const MhdApi* mhd_api(const char** why) {
    // Built on the first call, under the compiler's thread-safe guard.
    static const Loaded loaded = load();
    return loaded.get(why);
}

}  // namespace kalvor
