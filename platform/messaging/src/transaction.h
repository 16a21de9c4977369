// A transfer run as one transaction over the banks a request names.
#pragma once

#include "server.h"
#include "transaction_settle.h"

#include <string>
#include <vector>

namespace messaging {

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

// The client's own id of a transfer, the optional attribute
// clientTransactionID of TransactionControl ("" when there is none): 1 to
// 64 letters, digits, '.', '_', ':' or '-'. A Client fault when it is
// unusable, else NULL.
kalvor::Envelope read_client_transaction_id(const Context& ctx, KalvorEnvelope* request, std::string& id);

// Whether a body block starts a transaction (TransactionControl in the
// transaction namespace).
bool is_transaction_request(KalvorBlock* block);

// Sends every TransactionBodyBlock's request to its bank, commits when all
// of them succeed and rolls back otherwise, and answers with the
// TransactionResponse and each bank's answers. Each bank's answer is in the
// store as soon as it came, the decision before a COMMIT or ROLLBACK goes
// out. A request whose clientTransactionID the store knows is not run
// again: it is answered with how that transaction stands (after the
// decision is sent again to the banks that have not confirmed it).
kalvor::Envelope run_transaction(const Context& ctx, KalvorEnvelope* request);

// The answer of the asynchronous transfer message_id as it stands now, when
// its stored answer (stored) said it was not settled yet and the
// transaction has moved on since; "" when the stored answer still holds.
std::string current_transfer_answer(const Context& ctx, const std::string& message_id,
                                    const std::string& stored);

// After a request has been answered: settles, within a small budget, the
// transactions older than the configured recovery age that are not settled.
void settle_due_transactions(const Context& ctx);

}  // namespace messaging
