#include "pq_api.h"

#include <lazy_library.h>

namespace messaging {

namespace {

struct Loaded {
    PqApi api;
    std::string why;
    bool ok = false;
};

Loaded load() {
    Loaded l;
    // Debian's libpq5 package; the soname has not changed since PostgreSQL 8.0.
    kalvor::LazyLibrary lib("libpq.so.5");
#define MESSAGING_PQ_RESOLVE(name) lib.resolve(#name, l.api.name)&&
    l.ok = MESSAGING_PQ_FUNCTIONS(MESSAGING_PQ_RESOLVE) true;
#undef MESSAGING_PQ_RESOLVE
    l.why = lib.why();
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
