// A client of BazaretService that gSOAP generated from its WSDL:
//   bazaret_client URL GetProductCount | GetProductSpec INDEX |
//                      GetStockQty CODE | PlaceOrder CODE QTY
// It signs and encrypts nothing: its PlaceOrder goes without the Security
// header block the WSDL binds, as a peer without the shop's keys sends it.
#include "soapBazaretBindingProxy.h"
#include "BazaretBinding.nsmap"

#include <cstdlib>
#include <string>

#include "gsoap_peer.h"

namespace {

const char kArguments[] = "GetProductCount | GetProductSpec INDEX | GetStockQty CODE | PlaceOrder CODE QTY";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return gsoap_peer::usage(argv[0], kArguments);
    BazaretBindingProxy proxy(argv[1], gsoap_peer::kMode);
    const std::string op = argv[2];
    int rc;
    if (op == "GetProductCount" && argc == 3) {
        int count = 0;
        rc = proxy.GetProductCount(count);
        if (rc == SOAP_OK) gsoap_peer::print("count", count);
    } else if (op == "GetProductSpec" && argc == 4) {
        ns1__GetProductSpecResponse spec;
        rc = proxy.GetProductSpec(std::atoi(argv[3]), spec);
        if (rc == SOAP_OK) {
            gsoap_peer::print("manufacturer", spec.manufacturer);
            gsoap_peer::print("name", spec.name);
            gsoap_peer::print("code", spec.code);
            gsoap_peer::print("price", spec.price);
        }
    } else if (op == "GetStockQty" && argc == 4) {
        int qty = 0;
        rc = proxy.GetStockQty(argv[3], qty);
        if (rc == SOAP_OK) gsoap_peer::print("qty", qty);
    } else if (op == "PlaceOrder" && argc == 5) {
        std::string confirmation;
        rc = proxy.PlaceOrder(argv[3], std::atoi(argv[4]), confirmation);
        if (rc == SOAP_OK) gsoap_peer::print("confirmation", confirmation);
    } else {
        return gsoap_peer::usage(argv[0], kArguments);
    }
    return gsoap_peer::finish(proxy.soap, rc);
}
