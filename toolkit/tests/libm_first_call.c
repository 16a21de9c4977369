/* A program of the C library alone, linked with the toolkit's math functions
   loaded on first use: prints whether libm was mapped before and after a
   first call, the call's result and errno after it (EINTR before it). */
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

double asinh(double x);

static int note_libm(struct dl_phdr_info *info, size_t size, void *mapped) {
    (void)size;
    if (strstr(info->dlpi_name, "/libm.so")) *(int *)mapped = 1;
    return 0;
}

int main(void) {
    int before = 0, after = 0;
    dl_iterate_phdr(note_libm, &before);
    double (*volatile f)(double) = asinh;
    errno = EINTR;
    const double result = f(0.5);
    const int error = errno;
    dl_iterate_phdr(note_libm, &after);
    printf("before=%d after=%d result=%.6f errno_kept=%d\n", before, after, result, error == EINTR);
    return 0;
}
