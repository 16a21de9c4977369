// gSOAP's Volleon service, the peer of VolleonService in bench/all/run: the
// operation that wsdl2h and soapcpp2 generate from VolleonService.wsdl
// answers the send time and the string unchanged, as VolleonService does.
// Each of gsoap_cgi.cpp, gsoap_fcgi.cpp and gsoap_standalone.cpp serves it
// in one of gSOAP's ways.
#include "VolleonBinding.nsmap"
#include "soapH.h"

#include <utility>

int ns1__Volleon(struct soap*, int TimeSec, int TimeUSec, std::string SendString,
                 struct ns1__VolleonResponse& response) {
    response.ReplyTimeSec = TimeSec;
    response.ReplyTimeUSec = TimeUSec;
    response.ReplyString = std::move(SendString);
    return SOAP_OK;
}
