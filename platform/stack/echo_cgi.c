/* The cheapest possible CGI program: answers a POST with its own body.
   The stack test checks with it that bodies pass the web server intact, and
   the benchmarks measure the services' round trips against it. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char *length_text = getenv("CONTENT_LENGTH");
    char *end = NULL;
    long length = length_text ? strtol(length_text, &end, 10) : 0;
    if (!length_text || end == length_text || *end != '\0' || length < 0) {
        length = 0;
    }

    char *body = malloc(length > 0 ? (size_t)length : 1);
    if (!body) {
        fputs("Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\nout of memory\n", stdout);
        return 1;
    }
    size_t got = fread(body, 1, (size_t)length, stdin);

    const char *type = getenv("CONTENT_TYPE");
    printf("Content-Type: %s\r\nContent-Length: %zu\r\n\r\n",
           type && *type ? type : "text/xml; charset=utf-8", got);
    fwrite(body, 1, got, stdout);
    free(body);
    return 0;
}
