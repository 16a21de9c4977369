/* Linked into the fully static programs only (kalvor_fast_start), in place
   of four C library calls that a static glibc can only make by loading
   shared libraries at run time, those of the very glibc it was linked with:
   the linker warns about most of them, and a static program must not make
   them.

   - getaddrinfo, gethostbyname: libxml2's HTTP and FTP clients (nanohttp,
     nanoftp) call them to resolve a host name. The toolkit parses from
     memory with XML_PARSE_NONET and never opens a URL, so those clients stay
     unused; the services reach their peers by numeric address (the dictd
     gateway, for one, takes 127.0.0.1:PORT).
   - getaddrinfo_a: the HTTP transport's lookup of a host name. A static
     program posts only to numeric addresses, which the transport connects
     to without a lookup (KalvorTransportPostsDirectly says which URLs).
   - dlopen: ICU's loader of plugins (putil), which this ICU is built
     without, and the toolkit's own loading of libcurl (https, proxies) and
     the messaging server's of libpq, which a static program leaves to a
     dynamically linked one.

   The linker sends every reference to these names here (-Wl,--wrap), and
   each of them fails as the real call fails when nothing can be found. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stddef.h>

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                       struct addrinfo **res);
struct hostent *__wrap_gethostbyname(const char *name);
int __wrap_getaddrinfo_a(int mode, struct gaicb *list[], int count, struct sigevent *sig);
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

int __wrap_getaddrinfo_a(int mode, struct gaicb *list[], int count, struct sigevent *sig) {
    (void)mode;
    (void)list;
    (void)count;
    (void)sig;
    errno = ENOSYS;
    return EAI_SYSTEM;
}

void *__wrap_dlopen(const char *file, int mode) {
    (void)file;
    (void)mode;
    return NULL;
}
