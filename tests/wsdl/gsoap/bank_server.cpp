// BankService as gSOAP builds it from the service's WSDL, run by the tests'
// stack as a cgi program that the messaging server runs transfers against:
// the accounts of the WSDL's table, a transaction identifier of "pt" or
// "dt", the account and the time, and COMMITED or ROLLBACKED for the
// decision. A request without the attributes the WSDL says the messaging
// server sends (the transactionRequestID and globalTransactionID of a
// payment or deposit, the transactionID and globalTransactionID of an
// action) is refused with a Client fault naming them.
#include "gsoap_peer.h"
#include "soapBankBindingService.h"
#include "BankBinding.nsmap"

#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

bool known(const std::string& account) {
    for (const char* id : {"ivalo1234", "tereko2345", "rusma3456", "felda4567"})
        if (account == id) return true;
    return false;
}

// The Client fault for what request lacks; SOAP_OK when it lacks nothing.
int refuse_without(struct soap* soap, const char* request,
                   std::initializer_list<std::pair<const char*, const std::string*>> attributes) {
    std::string missing;
    for (const auto& [name, value] : attributes)
        if (!value) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (missing.empty()) return SOAP_OK;
    return soap_sender_fault(soap, ("missing in " + std::string(request) + ": " + missing).c_str(), nullptr);
}

// The answer to a payment or deposit of account, made in soap.
int answer(struct soap* soap, const char* letters, const std::string& account, const std::string& comment,
           ns1__Answer& out) {
    out.ns2__TransactionResult = soap_new_ns2__Word(soap);
    out.ns2__TransactionResult->__item = known(account) ? "SUCCESS" : "FAILED";
    out.ns2__TransactionResult->transactionID = soap_new_std__string(soap);
    *out.ns2__TransactionResult->transactionID = letters + account + std::to_string(std::time(nullptr));
    out.Comment = known(account) ? comment : "Service Failed invalid account: " + account;
    return SOAP_OK;
}

// The fault for a payment or deposit that is missing or lacks its
// attributes; SOAP_OK for one that has them.
template <typename Request>
int refused(struct soap* soap, const char* name, const Request* r) {
    if (!r) return soap_sender_fault(soap, (std::string("no ") + name).c_str(), nullptr);
    return refuse_without(
        soap, name,
        {{"transactionRequestID", r->transactionRequestID}, {"globalTransactionID", r->globalTransactionID}});
}

}  // namespace

int BankBindingService::PaymentRequest(_ns3__PaymentRequest* r, ns1__Answer& out) {
    if (int rc = refused(soap, "PaymentRequest", r)) return rc;
    return answer(soap, "pt", r->account, r->account + " sent $" + r->amount + " to " + r->to, out);
}

int BankBindingService::DepositRequest(_ns4__DepositRequest* r, ns1__Answer& out) {
    if (int rc = refused(soap, "DepositRequest", r)) return rc;
    return answer(soap, "dt", r->account, r->account + " received $" + r->amount + " from " + r->from, out);
}

int BankBindingService::TransactionAction(_ns2__TransactionAction* action, ns2__Word& out) {
    if (!action) return soap_senderfault("no TransactionAction", nullptr);
    if (int rc = refuse_without(
            soap, "TransactionAction",
            {{"transactionID", action->transactionID}, {"globalTransactionID", action->globalTransactionID}}))
        return rc;
    out.transactionID = soap_new_std__string(soap);
    *out.transactionID = *action->transactionID;
    out.__item = action->__item == "COMMIT" ? "COMMITED" : action->__item == "ROLLBACK" ? "ROLLBACKED" : "";
    return SOAP_OK;
}

int main() {
    BankBindingService service(gsoap_peer::kMode);
    return service.serve() == SOAP_OK ? 0 : 1;
}
