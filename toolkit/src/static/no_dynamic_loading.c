/* Linked into the fully static programs only (kalvor_fast_start), in place
   of three C library calls that a static glibc can only make by loading
   shared libraries at run time, those of the very glibc it was linked with:
   the linker warns about each, and none of them is ever made here.

   - getaddrinfo, gethostbyname: libxml2's HTTP and FTP clients (nanohttp,
     nanoftp) call them to resolve a host name. The toolkit parses from
     memory with XML_PARSE_NONET and never opens a URL, so those clients stay
     unused; the services reach their peers by numeric address (the dictd
     gateway, for one, takes 127.0.0.1:PORT).
   - dlopen: ICU's loader of plugins (putil), which this ICU is built
     without. The toolkit's own dlopen (libcurl for the HTTP transport) is in
     no static program: one that posts is linked dynamically.

   The linker sends every reference to these names here (-Wl,--wrap), and
   each of them fails as the real call fails when nothing can be found. */
#include <dlfcn.h>
#include <netdb.h>
#include <stddef.h>

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                       struct addrinfo **res);
struct hostent *__wrap_gethostbyname(const char *name);
void *__wrap_dlopen(const char *file, int mode);

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                       struct addrinfo **res) {
    (void)node;
    (void)service;
    (void)hints;
    if (res) {
        *res = NULL;
    }
    return EAI_FAIL;
}

struct hostent *__wrap_gethostbyname(const char *name) {
    (void)name;
    h_errno = NO_RECOVERY;
    return NULL;
}

void *__wrap_dlopen(const char *file, int mode) {
    (void)file;
    (void)mode;
    return NULL;
}
