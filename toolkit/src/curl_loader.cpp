#include "curl_loader.h"

#include "loader/lazy_library.h"

#include <string>

namespace kalvor {

namespace {

using Loaded = LoadedApi<CurlApi>;

Loaded load() {
    Loaded l;
    // Debian's libcurl4 package; the soname has been stable since 2006.
    LazyLibrary lib("libcurl.so.4");
    CurlApi& a = l.api;
    bool ok =
        lib.resolve("curl_global_init", a.global_init) && lib.resolve("curl_easy_init", a.easy_init) &&
        lib.resolve("curl_easy_setopt", a.easy_setopt) && lib.resolve("curl_easy_perform", a.easy_perform) &&
        lib.resolve("curl_easy_getinfo", a.easy_getinfo) && lib.resolve("curl_easy_reset", a.easy_reset) &&
        lib.resolve("curl_easy_cleanup", a.easy_cleanup) &&
        lib.resolve("curl_easy_strerror", a.easy_strerror) &&
        lib.resolve("curl_slist_append", a.slist_append) &&
        lib.resolve("curl_slist_free_all", a.slist_free_all);
    if (!ok) {
        l.why = lib.why();
        return l;
    }
    // curl_global_cleanup is never called, as other threads may still hold
    // easy handles.
    CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        l.why = std::string("curl_global_init failed: ") + a.easy_strerror(rc);
        return l;
    }
    l.ok = true;
    return l;
}

}  // namespace

const CurlApi* curl_api(const char** why) {
    // A function-local static: built on the first call, under the
    // compiler's thread-safe guard, and never at process start.
    static const Loaded loaded = load();
    return loaded.get(why);
}

}  // namespace kalvor
