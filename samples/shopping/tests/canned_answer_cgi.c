/* Answers every POST with the content of one file the tests write: an
   answer the shop signed for an earlier order, played back to a client. */
#include <stdio.h>

int main(void) {
    char buf[65536];
    /* The request is read to its end first, so that the web server never
       meets a closed pipe while it writes the body. */
    while (fread(buf, 1, sizeof buf, stdin) > 0) {}
    FILE *f = fopen(CANNED_ANSWER_FILE, "rb");
    if (!f) {
        fputs("Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno canned answer\n", stdout);
        return 0;
    }
    fputs("Content-Type: text/xml; charset=utf-8\r\n\r\n", stdout);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
    fclose(f);
    return 0;
}
