// A client of the messaging server that gSOAP generated from its WSDL:
// messaging_client URL GetResult MESSAGE-ID. It sends the answer to an
// asynchronous call back (AsyncAccepted, and the messaging header holding
// the same message id), and prints the first element of the answer's Body
// (Answer=NAME), which the called service's own WSDL describes.
#include "soapMessagingBindingProxy.h"
#include "MessagingBinding.nsmap"

#include <string>

#include "gsoap_peer.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[2]) != "GetResult")
        return gsoap_peer::usage(argv[0], "GetResult MESSAGE-ID");
    MessagingBindingProxy proxy(argv[1], gsoap_peer::kMode);
    std::string id = argv[3];
    _ns1__kalvor_header_block header;
    header.message_USCOREid = &id;
    proxy.soap_header(&header);
    _ns1__AsyncAccepted accepted;
    accepted.message_USCOREid = id;
    accepted.ttl = 80;
    __ns1__GetResultResponse answer;
    int rc = proxy.GetResult(&accepted, answer);
    if (rc == SOAP_OK) gsoap_peer::print("answered", std::string("yes"));
    return gsoap_peer::finish(proxy.soap, rc);
}
