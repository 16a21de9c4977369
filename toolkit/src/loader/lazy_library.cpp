/*
 * Opens the library at construction, looks symbols up on request and keeps the latest failure as
 * text.
 */
#include "lazy_library.h"

#include <dlfcn.h>

namespace kalvor {

LazyLibrary::LazyLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        const char* error = dlerror();
        why_ = error ? error : "cannot load " + soname_;
    }
}

void* LazyLibrary::find(const char* name) {
    // glibc's dlsym takes a null handle as a program-wide search; why_ keeps the open error.
    if (!handle_) return nullptr;
    void* symbol = dlsym(handle_, name);
    if (!symbol) why_ = soname_ + " has no " + name;
    return symbol;
}

}  // namespace kalvor
