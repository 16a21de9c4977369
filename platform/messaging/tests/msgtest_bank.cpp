// A bank for the messaging server's transaction tests. Payments and
// deposits succeed, except for accounts that begin with "bad" (FAILED) or
// "fault" (a SOAP fault); TransactionAction answers COMMITED / ROLLBACKED.
// The comment names the transactionRequestID the request came with.
#include "test_service.h"

#include <kalvor_build_settings.h>

#include <string>

namespace {

const char* const kBankNs = KALVOR_SERVICES_NS("/samples/a_bank_transfer/");
const char* const kTransactionNs = KALVOR_TRANSACTION_NS;

// Shared by both handlers, which differ only in the block names and the id prefix. Nothing is
// stored, so the same request gets the same answer each time. A non-zero return means no answer
// was built.
int transfer(KalvorEnvelope* request, KalvorEnvelope** response, const char* method, const char* answer,
             const char* prefix) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, method, &in);
    if (!in) return 1;
    const std::string account = kalvor::child_text(in, "account").value_or(std::string());
    // Tested before the normal answer block is made, so the response holds the fault alone.
    if (account.rfind("fault", 0) == 0) return msgtest::fault_response(response, "bank fault for " + account);
    KalvorBlock* out = msgtest::response_block(response, answer, kBankNs, "p");
    if (!out) return 1;
    KalvorXMLElm* result = nullptr;
    KalvorXMLElmAddChildMB(out, "TransactionResult", &result);
    // The id is derived from the account, so a test can predict it: a deposit to "bad1" answers
    // "dtbad1" with FAILED. A refused transfer has an id too.
    kalvor::set_attribute_text(result, "transactionID", prefix + account);
    KalvorXMLElmSetNamespaceMB(result, kTransactionNs, "t");
    kalvor::set_text(result, account.rfind("bad", 0) == 0 ? "FAILED" : "SUCCESS");
    // Read from the request block itself; without the attribute the comment ends after "request ".
    const std::string request_id = kalvor::attribute_text(in, "transactionRequestID").value_or(std::string());
    kalvor::set_child_text(out, "Comment", account + " request " + request_id);
    return 0;
}

int payment(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "PaymentRequest", "PaymentResponse", "pt");
}
int deposit(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "DepositRequest", "DepositResponse", "dt");
}

// Echoes the transactionID without checking that such a payment or deposit was ever made, since
// this bank remembers none.
int action(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, "TransactionAction", &in);
    if (!in) return 1;
    const std::string what = kalvor::text_of(in).value_or(std::string());
    KalvorBlock* out = msgtest::response_block(response, "TransactionActionResponse", kTransactionNs, "t");
    if (!out) return 1;
    kalvor::set_attribute_text(out, "transactionID",
                               kalvor::attribute_text(in, "transactionID").value_or(""));
    // The match is exact; other text leaves the answer block without a word.
    if (what == "COMMIT") kalvor::set_text(out, "COMMITED");
    if (what == "ROLLBACK") kalvor::set_text(out, "ROLLBACKED");
    return 0;
}

}  // namespace

int main() {
    // These names repeat the strings the handlers look up in the body, so both places must change
    // together.
    return msgtest::run_service(
        "MessagingTestBank", KALVOR_CONNECTION_TYPE,
        {{"PaymentRequest", payment}, {"DepositRequest", deposit}, {"TransactionAction", action}});
}
