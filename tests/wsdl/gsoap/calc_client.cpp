// A client of a calculator (TallyxService, DeferixService) that gSOAP
// generated from its WSDL: calc_client URL OPERATION A B. The build names
// the proxy class the WSDL gave (CALC_PROXY, in CALC_PROXY_HEADER, with
// its namespace table CALC_NSMAP).
#include CALC_PROXY_HEADER
#include CALC_NSMAP

#include <cstdlib>
#include <string>

#include "gsoap_peer.h"

int main(int argc, char** argv) {
    if (argc != 5) return gsoap_peer::usage(argv[0], "Add|Subtract|Multiply|Divide A B");
    CALC_PROXY proxy(argv[1], gsoap_peer::kMode);
    const std::string op = argv[2];
    const double a = std::strtod(argv[3], nullptr), b = std::strtod(argv[4], nullptr);
    double result = 0;
    int rc;
    if (op == "Add")
        rc = proxy.Add(a, b, result);
    else if (op == "Subtract")
        rc = proxy.Subtract(a, b, result);
    else if (op == "Multiply")
        rc = proxy.Multiply(a, b, result);
    else if (op == "Divide")
        rc = proxy.Divide(a, b, result);
    else
        return gsoap_peer::usage(argv[0], "Add|Subtract|Multiply|Divide A B");
    if (rc == SOAP_OK) gsoap_peer::print("Result", result);
    return gsoap_peer::finish(proxy.soap, rc);
}
