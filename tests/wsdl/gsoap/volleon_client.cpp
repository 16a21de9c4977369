// A client of VolleonService that gSOAP generated from its WSDL:
// volleon_client URL Volleon SECONDS MICROSECONDS TEXT (TEXT "x*N" sends N
// x's).
#include "soapVolleonBindingProxy.h"
#include "VolleonBinding.nsmap"

#include <cstdlib>
#include <string>

#include "gsoap_peer.h"

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[2]) != "Volleon")
        return gsoap_peer::usage(argv[0], "Volleon SECONDS MICROSECONDS TEXT");
    std::string text = argv[5];
    if (text.rfind("x*", 0) == 0) text = std::string(std::strtoul(text.c_str() + 2, nullptr, 10), 'x');
    VolleonBindingProxy proxy(argv[1], gsoap_peer::kMode);
    ns1__VolleonResponse answer;
    int rc = proxy.Volleon(std::atoi(argv[3]), std::atoi(argv[4]), text, answer);
    if (rc == SOAP_OK) {
        gsoap_peer::print("ReplyTimeSec", answer.ReplyTimeSec);
        gsoap_peer::print("ReplyTimeUSec", answer.ReplyTimeUSec);
        gsoap_peer::print("ReplyString", answer.ReplyString);
        gsoap_peer::print("ReplyString.echoed", std::string(answer.ReplyString == text ? "yes" : "no"));
    }
    return gsoap_peer::finish(proxy.soap, rc);
}
