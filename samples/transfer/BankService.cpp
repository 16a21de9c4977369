// BankService: the bank of the money-transfer sample, registered as
// "A_Bank_Service_for_Transaction". It keeps no balances: a payment or a
// deposit is checked against a fixed account table and answered with a
// result, a comment and a transaction identifier; a transaction action is
// answered with the word that confirms the commit or the rollback.
//
// A request that lacks one of the children a handler reads, or the
// transactionID of a transaction action, is answered with a SOAP Client
// fault that names what is missing.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <optional>
#include <string>

#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorService.h>

#include "BankService.wsdl.h"
#include "SampleHelpers.h"
#include "SampleProgram.h"
#include "Transfer.h"

#ifndef KALVOR_CONNECTION_TYPE
#error "KALVOR_CONNECTION_TYPE must be \"cgi\" or \"stdio\""
#endif

// The valid account identifiers, in lookup order.
static const struct {
    int count;
    char ids[4][20];
} kAccountTable = {4, {"ivalo1234", "tereko2345", "rusma3456", "felda4567"}};

// What differs between a payment and a deposit.
struct TransferKind {
    const char* request_name;
    const char* response_name;
    const char* peer_child;      // "to" or "from"
    const char* id_letters;      // "pt" or "dt"
    const char* success_format;  // account, amount, peer
};

static const TransferKind kPayment = {"PaymentRequest", "PaymentResponse", "to", "pt", "%s sent $%s to %s"};
static const TransferKind kDeposit = {"DepositRequest", "DepositResponse", "from", "dt",
                                      "%s received $%s from %s"};

static bool IsKnownAccount(const std::string& account) {
    for (int i = 0; i < kAccountTable.count; ++i)
        if (account == kAccountTable.ids[i]) return true;
    return false;
}

// printf into a std::string.
static std::string Format(const char* format, const char* a, const char* b, const char* c) {
    int size = snprintf(NULL, 0, format, a, b, c);
    if (size < 0) return std::string();
    std::string out(static_cast<size_t>(size) + 1, '\0');
    snprintf(&out[0], out.size(), format, a, b, c);
    out.resize(static_cast<size_t>(size));
    return out;
}

// Hands env to the handler's response out-parameter when ret is a success;
// returns ret.
static int Answer(int ret, kalvor::Envelope& env, KalvorEnvelope** response) {
    if (ret == KALVOR_OK) *response = env.release();
    return ret;
}

// Answers with a SOAP Client fault whose faultstring is text.
static int AnswerClientFault(const std::string& text, KalvorEnvelope** response) {
    kalvor::Envelope fault;
    return Answer(kalvor::make_fault("Client", text, "", fault), fault, response);
}

// "missing in PaymentRequest: account, to" for the names without a text.
static std::string MissingText(const char* block_name, const char* const* names,
                               const std::optional<std::string>* texts, int count) {
    std::string missing;
    for (int i = 0; i < count; ++i) {
        if (texts[i]) continue;
        if (!missing.empty()) missing += ", ";
        missing += names[i];
    }
    if (missing.empty()) return missing;
    return std::string("missing in ") + block_name + ": " + missing;
}

static int BuildTransferResponse(const TransferKind& kind, const std::string& transaction_id,
                                 const char* result, const std::string& comment, KalvorEnvelope** response) {
    kalvor::Envelope env;
    KalvorBlock* block = NULL;
    KalvorXMLElm* element = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, kalvor::out_ptr(env));
    if (ret == 0) ret = KalvorEnvelopeAddBodyBlockMB(env.get(), kind.response_name, &block);
    if (ret == 0) ret = KalvorBlockSetNamespaceMB(block, BANK_NS, "p");
    if (ret == 0) ret = KalvorBlockAddChildMB(block, "TransactionResult", &element);
    if (ret == 0) ret = kalvor::set_attribute_text(element, "transactionID", transaction_id);
    if (ret == 0) ret = KalvorXMLElmSetNamespaceMB(element, TRANSACTION_NS, "t");
    if (ret == 0) ret = kalvor::set_text(element, result);
    if (ret == 0) ret = kalvor::set_child_text(block, "Comment", comment);
    return Answer(ret, env, response);
}

// A payment or a deposit: only "account" is checked against the table.
static int Transfer(const TransferKind& kind, KalvorEnvelope* request, KalvorEnvelope** response) {
    KalvorBlock* block = NULL;
    if (KalvorEnvelopeGetBodyBlockMB(request, kind.request_name, &block) != 0 || !block) return 0;

    const char* const names[3] = {"account", "amount", kind.peer_child};
    std::optional<std::string> texts[3];
    for (int i = 0; i < 3; ++i) texts[i] = kalvor::child_text(block, names[i]);
    std::string missing = MissingText(kind.request_name, names, texts, 3);
    if (!missing.empty()) return AnswerClientFault(missing, response);

    const std::string& account = *texts[0];
    const bool known = IsKnownAccount(account);
    std::string comment =
        known ? Format(kind.success_format, account.c_str(), texts[1]->c_str(), texts[2]->c_str())
              : Format("Service Failed invalid account: %s", account.c_str(), NULL, NULL);
    // The whole time() value: identifiers stay right past 2038.
    std::string transaction_id =
        kind.id_letters + account + std::to_string(static_cast<long long>(time(NULL)));
    return BuildTransferResponse(kind, transaction_id, known ? "SUCCESS" : "FAILED", comment, response);
}

static int PaymentRequest(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return Transfer(kPayment, request, response);
}

static int DepositRequest(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return Transfer(kDeposit, request, response);
}

// Confirms a commit or a rollback; nothing is kept, so nothing is undone.
static int TransactionAction(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* block = NULL;
    if (KalvorEnvelopeGetBodyBlockMB(request, "TransactionAction", &block) != 0 || !block) return 0;

    std::optional<std::string> transaction_id = kalvor::attribute_text(block, "transactionID");
    if (!transaction_id) return AnswerClientFault("missing in TransactionAction: transactionID", response);
    // The stdio build's standard output carries the response: the line goes
    // to standard error in both builds, the id's control characters escaped
    // so that it cannot write a line of its own into the web server's log.
    LogServiceLine("transactionID", transaction_id->c_str());

    kalvor::Envelope env;
    KalvorBlock* answer = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, kalvor::out_ptr(env));
    if (ret == 0) ret = KalvorEnvelopeAddBodyBlockMB(env.get(), "TransactionActionResponse", &answer);
    if (ret == 0) ret = KalvorBlockSetNamespaceMB(answer, TRANSACTION_NS, "t");
    if (ret == 0) ret = kalvor::set_attribute_text(answer, "transactionID", *transaction_id);

    // The action word is the block's own value. Only the exact words count:
    // any other, or none, is answered without a value.
    const std::optional<std::string> action = kalvor::text_of(block);
    if (ret == 0 && action == "COMMIT")
        ret = kalvor::set_text(answer, "COMMITED");
    else if (ret == 0 && action == "ROLLBACK")
        ret = kalvor::set_text(answer, "ROLLBACKED");
    return Answer(ret, env, response);
}

int main(void) {
    int ret = KalvorInitialize(NULL);
    if (ret) return SampleExitStatus(ret);
    KalvorService* service = NULL;
    ret = KalvorServiceCreateMB(&service, "A_Bank_Service_for_Transaction", KALVOR_CONNECTION_TYPE, 0);
    if (ret == 0) {
        KalvorServiceSetWSDL(service, kServiceWsdl);
        ret = KalvorServiceRegisterMB(service, "PaymentRequest", PaymentRequest, NULL);
        if (ret == 0) ret = KalvorServiceRegisterMB(service, "DepositRequest", DepositRequest, NULL);
        if (ret == 0) ret = KalvorServiceRegisterMB(service, "TransactionAction", TransactionAction, NULL);
        if (ret == 0) ret = KalvorServiceRun(service);
    }
    KalvorServiceRelease(service);
    KalvorUltimate();
    return SampleExitStatus(ret);
}
