#include "curl_loader.h"

#include <dlfcn.h>

#include <string>

namespace kalvor {

namespace {

// Debian's libcurl4 package; the soname has been stable since 2006.
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string why;
};

template <typename F>
bool resolve(void* lib, const char* name, F& fn, std::string& why) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        why = std::string(kLibrary) + " has no " + name;
        return false;
    }
    fn = reinterpret_cast<F>(sym);
    return true;
}

Loaded load() {
    Loaded l;
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // A statically linked program's dlopen fails without a reason.
        const char* err = dlerror();
        l.why = err ? err : std::string("cannot load ") + kLibrary + ": this program is linked statically";
        return l;
    }
    CurlApi& a = l.api;
    bool ok = resolve(lib, "curl_global_init", a.global_init, l.why) &&
              resolve(lib, "curl_easy_init", a.easy_init, l.why) &&
              resolve(lib, "curl_easy_setopt", a.easy_setopt, l.why) &&
              resolve(lib, "curl_easy_perform", a.easy_perform, l.why) &&
              resolve(lib, "curl_easy_getinfo", a.easy_getinfo, l.why) &&
              resolve(lib, "curl_easy_reset", a.easy_reset, l.why) &&
              resolve(lib, "curl_easy_cleanup", a.easy_cleanup, l.why) &&
              resolve(lib, "curl_easy_strerror", a.easy_strerror, l.why) &&
              resolve(lib, "curl_slist_append", a.slist_append, l.why) &&
              resolve(lib, "curl_slist_free_all", a.slist_free_all, l.why);
    if (!ok) {
        dlclose(lib);
        return l;
    }
    // The library stays loaded for the life of the process: curl_global_cleanup
    // is never called, as other threads may still hold easy handles.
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
    if (!loaded.ok) {
        if (why) *why = loaded.why.c_str();
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace kalvor
