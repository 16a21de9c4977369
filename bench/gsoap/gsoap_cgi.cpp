// gSOAP's Volleon service as a CGI program: one request on standard input,
// its answer on standard output.
#include "soapH.h"

int main() {
    struct soap* soap = soap_new();
    int rc = soap_serve(soap);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return rc == SOAP_OK ? 0 : 1;
}
