// A transfer run as one transaction over the banks a request names.
#pragma once

#include "server.h"

#include <string>
#include <vector>

namespace messaging {

// The words of TransactionResponse/Result.
constexpr const char* kCommitted = "COMMITTED";
constexpr const char* kRolledBack = "ROLLED BACK";
constexpr const char* kCommitIncomplete = "COMMIT INCOMPLETE";
constexpr const char* kRollbackIncomplete = "ROLLBACK INCOMPLETE";

// One bank's part of a transaction request, as read from it.
struct RequestedPart {
    std::string request_id;           // the transactionRequestID
    std::string endpoint;             // the bank's URL, one the configuration allows
    KalvorXMLElm* request = nullptr;  // the bank's request element, in the request envelope
    std::string method;               // its local name: PaymentRequest or DepositRequest
};

// Reads a transaction request (first body block TransactionControl): what
// a transfer is, one PaymentRequest and one DepositRequest, each in a
// TransactionBodyBlock of its own, for an endpoint TransactionControl names
// and the configuration allows. Anything else (a TransactionAction, which
// only this server sends, another request, a second payment, a missing
// deposit, ...) is refused: the Client fault is returned, and NULL when
// parts holds the two parts, in the order of the request.
kalvor::Envelope read_transaction_request(const Context& ctx, KalvorEnvelope* request,
                                          std::vector<RequestedPart>& parts);

// Whether a body block starts a transaction (TransactionControl in the
// transaction namespace).
bool is_transaction_request(KalvorBlock* block);

// Sends every TransactionBodyBlock's request to its bank, commits when all
// of them succeed and rolls back otherwise, and answers with the
// TransactionResponse and each bank's answers. Every transaction and its
// decision are in the store before a COMMIT or ROLLBACK goes out.
kalvor::Envelope run_transaction(const Context& ctx, KalvorEnvelope* request);

}  // namespace messaging
