// A client of Salutor that gSOAP generated from its WSDL:
// salutor_client URL Hello NAME.
#include "soapSalutorBindingProxy.h"
#include "SalutorBinding.nsmap"

#include <string>

#include "gsoap_peer.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[2]) != "Hello") return gsoap_peer::usage(argv[0], "Hello NAME");
    SalutorBindingProxy proxy(argv[1], gsoap_peer::kMode);
    std::string reply;
    int rc = proxy.Hello(argv[3], reply);
    if (rc == SOAP_OK) gsoap_peer::print("Reply", reply);
    return gsoap_peer::finish(proxy.soap, rc);
}
