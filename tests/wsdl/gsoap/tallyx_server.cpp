// TallyxService as gSOAP builds it from the service's WSDL, run by the
// tests' stack as a cgi program: the calculator on two doubles, Divide by
// 0 answered with 0 as the WSDL says.
#include "gsoap_peer.h"
#include "soapTallyxBindingService.h"
#include "TallyxBinding.nsmap"

int TallyxBindingService::Add(double A, double B, double& Result) {
    Result = A + B;
    return SOAP_OK;
}

int TallyxBindingService::Subtract(double A, double B, double& Result) {
    Result = A - B;
    return SOAP_OK;
}

int TallyxBindingService::Multiply(double A, double B, double& Result) {
    Result = A * B;
    return SOAP_OK;
}

int TallyxBindingService::Divide(double A, double B, double& Result) {
    Result = B == 0 ? 0 : A / B;
    return SOAP_OK;
}

int main() {
    TallyxBindingService service(gsoap_peer::kMode);
    return service.serve() == SOAP_OK ? 0 : 1;
}
