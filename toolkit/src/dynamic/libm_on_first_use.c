/* Linked into the dynamically linked programs that start once per request
   (kalvor_fast_start: the messaging server), in place of the dynamic link
   to libm. The static libraries in them refer to the functions below
   (SQLite's SQL math functions, libxml2's XPath, ICU's number formatting,
   the C++ library's from_chars for floating point), which no request of
   theirs calls on its common paths; loading libm at every start cost about
   0.08 ms of each CGI request.

   Each function loads libm on its first call and forwards to libm's own:
   the same results, errno and floating-point environment. The first call's
   loading leaves errno as it was. A function that a static library starts
   to need and that is missing here makes the linker bring libm back at
   start (a test checks that the messaging server starts without it). */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static void *libm_symbol(const char *name) {
    static void *libm;
    const int saved = errno;
    /* dlopen and dlsym are thread-safe; two threads that race here get the
       same handle and the same address. */
    void *handle = __atomic_load_n(&libm, __ATOMIC_ACQUIRE);
    if (!handle) {
        handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            fprintf(stderr, "cannot load libm.so.6: %s\n", dlerror());
            abort();
        }
        __atomic_store_n(&libm, handle, __ATOMIC_RELEASE);
    }
    void *symbol = dlsym(handle, name);
    if (!symbol) {
        fprintf(stderr, "libm.so.6 has no %s\n", name);
        abort();
    }
    errno = saved;
    return symbol;
}

/* The address of libm's NAME of type TYPE, looked up once. */
#define LIBM(type, name)                                         \
    static type name##_in_libm;                                  \
    type f = __atomic_load_n(&name##_in_libm, __ATOMIC_ACQUIRE); \
    if (!f) {                                                    \
        f = (type)libm_symbol(#name);                            \
        __atomic_store_n(&name##_in_libm, f, __ATOMIC_RELEASE);  \
    }

typedef double (*of_one)(double);
typedef double (*of_two)(double, double);

#define ONE(name)           \
    double name(double x);  \
    double name(double x) { \
        LIBM(of_one, name)  \
        return f(x);        \
    }
#define TWO(name)                     \
    double name(double x, double y);  \
    double name(double x, double y) { \
        LIBM(of_two, name)            \
        return f(x, y);               \
    }

ONE(acos)
ONE(acosh)
ONE(asin)
ONE(asinh)
ONE(atan)
ONE(atanh)
ONE(cos)
ONE(cosh)
ONE(exp)
ONE(floor)
ONE(log)
ONE(log10)
ONE(sin)
ONE(sinh)
ONE(sqrt)
ONE(tan)
ONE(tanh)
ONE(trunc)
TWO(atan2)
TWO(fmod)
TWO(pow)

double frexp(double x, int *exponent);
double frexp(double x, int *exponent) {
    typedef double (*type)(double, int *);
    LIBM(type, frexp)
    return f(x, exponent);
}

double modf(double x, double *whole);
double modf(double x, double *whole) {
    typedef double (*type)(double, double *);
    LIBM(type, modf)
    return f(x, whole);
}

int fegetround(void);
int fegetround(void) {
    typedef int (*type)(void);
    LIBM(type, fegetround)
    return f();
}

int fesetround(int mode);
int fesetround(int mode) {
    typedef int (*type)(int);
    LIBM(type, fesetround)
    return f(mode);
}
