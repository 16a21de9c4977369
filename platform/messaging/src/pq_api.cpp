#include "pq_api.h"

#include <dlfcn.h>

namespace messaging {

namespace {

// Debian's libpq5 package; the soname has not changed since PostgreSQL 8.0.
constexpr const char* kLibrary = "libpq.so.5";

struct Loaded {
    PqApi api;
    std::string why;
    bool ok = false;
};

Loaded load() {
    Loaded l;
    // Kept for the life of the process: connections may outlive any one store.
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* error = dlerror();
        l.why = error ? error : std::string("cannot load ") + kLibrary;
        return l;
    }
#define MESSAGING_PQ_RESOLVE(name)                                       \
    l.api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    if (!l.api.name) {                                                   \
        l.why = std::string(kLibrary) + " has no " #name;                \
        return l;                                                        \
    }
    MESSAGING_PQ_FUNCTIONS(MESSAGING_PQ_RESOLVE)
#undef MESSAGING_PQ_RESOLVE
    l.ok = true;
    return l;
}

// Built on the first call, under the compiler's thread-safe guard.
const Loaded& loaded() {
    static const Loaded l = load();
    return l;
}

}  // namespace

const PqApi* load_pq(std::string& why) {
    if (loaded().ok) return &loaded().api;
    why = loaded().why;
    return nullptr;
}

const PqApi& pq() { return loaded().api; }

}  // namespace messaging
