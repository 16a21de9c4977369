/* The FastCGI floor: a persistent program on libfcgi that answers a POST
   with its own body and nothing else, so that a FastCGI service's round
   trip can be held against the cost of the web server and the FastCGI
   protocol alone. One buffer serves every request; a body above MAX_BODY
   is refused with 413 and never read into memory. */
#include <fcgiapp.h>
#include <stdlib.h>
#include <string.h>

#define MAX_BODY (16L << 20)

static void refuse(FCGX_Stream *out, const char *status) {
    FCGX_FPrintF(out, "Status: %s\r\nContent-Type: text/plain\r\n\r\n%s\n", status, status);
}

int main(void) {
    FCGX_Stream *in, *out, *err;
    FCGX_ParamArray envp;
    char *body = NULL;
    size_t capacity = 0;

    while (FCGX_Accept(&in, &out, &err, &envp) >= 0) {
        const char *length_text = FCGX_GetParam("CONTENT_LENGTH", envp);
        char *end = NULL;
        long length = length_text ? strtol(length_text, &end, 10) : 0;
        if (length_text && (end == length_text || *end != '\0' || length < 0)) {
            refuse(out, "400 Bad Request");
            continue;
        }
        if (length > MAX_BODY) {
            refuse(out, "413 Payload Too Large");
            continue;
        }
        if ((size_t)length > capacity) {
            char *grown = realloc(body, (size_t)length);
            if (!grown) {
                refuse(out, "500 Internal Server Error");
                continue;
            }
            body = grown;
            capacity = (size_t)length;
        }
        int got = length > 0 ? FCGX_GetStr(body, (int)length, in) : 0;
        const char *type = FCGX_GetParam("CONTENT_TYPE", envp);
        FCGX_FPrintF(out, "Content-Type: %s\r\nContent-Length: %d\r\n\r\n",
                     type && *type ? type : "text/xml; charset=utf-8", got);
        if (got > 0) FCGX_PutStr(body, got, out);
    }
    free(body);
    return 0;
}
