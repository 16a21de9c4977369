// gSOAP's Volleon service as a FastCGI backend on libfcgi: its input and
// output callbacks read and write the request's streams, as gSOAP's own
// FastCGI build does through libfcgi's stdio.
#include "soapH.h"

#include <fcgiapp.h>

namespace {

FCGX_Stream* g_in = nullptr;
FCGX_Stream* g_out = nullptr;

size_t receive(struct soap*, char* buf, size_t len) {
    const int n = FCGX_GetStr(buf, len > (1u << 30) ? (1 << 30) : static_cast<int>(len), g_in);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

int send(struct soap*, const char* s, size_t n) {
    return FCGX_PutStr(s, static_cast<int>(n), g_out) == static_cast<int>(n) ? SOAP_OK : SOAP_EOF;
}

}  // namespace

int main() {
    struct soap* soap = soap_new();
    FCGX_ParamArray env;
    FCGX_Stream* err;
    while (FCGX_Accept(&g_in, &g_out, &err, &env) >= 0) {
        soap->frecv = receive;
        soap->fsend = send;
        soap_serve(soap);
        soap_destroy(soap);
        soap_end(soap);
    }
    soap_free(soap);
    return 0;
}
