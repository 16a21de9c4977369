// VolleonService as gSOAP builds it from the service's WSDL, run by the
// tests' stack as a cgi program: the send time and the string echoed.
#include "gsoap_peer.h"
#include "soapVolleonBindingService.h"
#include "VolleonBinding.nsmap"

int VolleonBindingService::Volleon(int TimeSec, int TimeUSec, const std::string& SendString,
                                   ns1__VolleonResponse& answer) {
    answer.ReplyTimeSec = TimeSec;
    answer.ReplyTimeUSec = TimeUSec;
    answer.ReplyString = SendString;
    return SOAP_OK;
}

int main() {
    VolleonBindingService service(gsoap_peer::kMode);
    return service.serve() == SOAP_OK ? 0 : 1;
}
