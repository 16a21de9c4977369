// A shared library opened on first use, for the programs that must start
// without it. Debian's libcurl and libpq each bring two or three dozen
// libraries more (TLS, Kerberos, LDAP, IDN): linked, libcurl would cost a
// client about 4.7 ms of its start and libpq every messaging request about
// 3.9 ms, though few of them post over https or keep their store in
// PostgreSQL. Where the library is used, its header is included for its
// types only.
#pragma once

#include <string>

namespace kalvor {

class LazyLibrary {
public:
    // Opens soname, for the life of the process: what it gives out may be
    // in use until the end.
    explicit LazyLibrary(const char* soname);

    // Points fn at the library's function name: false, with why() saying
    // what is missing, when the library could not be opened or has no such
    // function.
    template <typename F>
    bool resolve(const char* name, F& fn) {
        void* symbol = find(name);
        fn = reinterpret_cast<F>(symbol);
        return symbol != nullptr;
    }

    const std::string& why() const { return why_; }

private:
    void* find(const char* name);

    std::string soname_;
    void* handle_;
    std::string why_;
};

// A library's table of functions, filled once by a loader: ok, or why not.
template <typename Api>
struct LoadedApi {
    Api api{};
    bool ok = false;
    std::string why;

    // The table, or nullptr when it could not be loaded (then *why, when
    // given, says what went wrong).
    const Api* get(const char** why_out) const {
        if (!ok) {
            if (why_out) *why_out = why.c_str();
            return nullptr;
        }
        return &api;
    }
};

}  // namespace kalvor
