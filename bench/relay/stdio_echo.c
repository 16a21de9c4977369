/* The service of the relay benchmark: reads its whole standard input, as a
   stdio service reads its request, then writes it back to standard output. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    size_t size = 0, capacity = 65536;
    char *text = malloc(capacity);
    char buf[65536];
    size_t n;
    while (text && (n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        if (size + n > capacity) {
            capacity = 2 * (size + n);
            text = realloc(text, capacity);
            if (!text) return 1;
        }
        memcpy(text + size, buf, n);
        size += n;
    }
    return text && fwrite(text, 1, size, stdout) == size ? 0 : 1;
}
