// A client of BankService that gSOAP generated from its WSDL:
//   bank_client URL PaymentRequest ACCOUNT AMOUNT TO
//   bank_client URL DepositRequest ACCOUNT AMOUNT FROM
//   bank_client URL TransactionAction WORD TRANSACTION-ID
#include "soapBankBindingProxy.h"
#include "BankBinding.nsmap"

#include <string>

#include "gsoap_peer.h"

namespace {

const char kArguments[] =
    "PaymentRequest ACCOUNT AMOUNT TO | DepositRequest ACCOUNT AMOUNT FROM | TransactionAction WORD ID";

// A word and its transactionID, as the bank answers them.
void print_word(const char* name, const ns2__Word* word) {
    if (!word) return;
    gsoap_peer::print(name, word->__item);
    gsoap_peer::print("transactionID", word->transactionID ? *word->transactionID : "(none)");
}

void print_answer(const ns1__Answer& answer) {
    print_word("TransactionResult", answer.ns2__TransactionResult);
    gsoap_peer::print("Comment", answer.Comment);
}

// A payment or a deposit: account, amount and the other account (to, from)
// from the command line; call posts it.
template <typename Request, typename Call>
int transfer(char** argv, std::string Request::*other, Call call) {
    Request request;
    request.account = argv[3];
    request.amount = argv[4];
    request.*other = argv[5];
    ns1__Answer answer;
    int rc = call(&request, answer);
    if (rc == SOAP_OK) print_answer(answer);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 5) return gsoap_peer::usage(argv[0], kArguments);
    BankBindingProxy proxy(argv[1], gsoap_peer::kMode);
    const std::string op = argv[2];
    int rc;
    if (op == "PaymentRequest" && argc == 6) {
        rc = transfer(argv, &_ns3__PaymentRequest::to,
                      [&](_ns3__PaymentRequest* r, ns1__Answer& a) { return proxy.PaymentRequest(r, a); });
    } else if (op == "DepositRequest" && argc == 6) {
        rc = transfer(argv, &_ns4__DepositRequest::from,
                      [&](_ns4__DepositRequest* r, ns1__Answer& a) { return proxy.DepositRequest(r, a); });
    } else if (op == "TransactionAction" && argc == 5) {
        _ns2__TransactionAction action;
        std::string id = argv[4];
        action.__item = argv[3];
        action.transactionID = &id;
        ns2__Word answer;
        rc = proxy.TransactionAction(&action, answer);
        if (rc == SOAP_OK) print_word("TransactionActionResponse", &answer);
    } else {
        return gsoap_peer::usage(argv[0], kArguments);
    }
    return gsoap_peer::finish(proxy.soap, rc);
}
