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
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include <kalvor/KalvorClient.h>
#include <kalvor/KalvorService.h>

#include "Transfer.h"
#include "TransferText.h"

#ifndef KALVOR_CONNECTION_TYPE
#error "KALVOR_CONNECTION_TYPE must be \"cgi\" or \"stdio\""
#endif

#define SOAP_ENV_NS "http://schemas.xmlsoap.org/soap/envelope/"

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

static const TransferKind kPayment = {"PaymentRequest", "PaymentResponse", "to", "pt",
                                      "%s sent $%s to %s"};
static const TransferKind kDeposit = {"DepositRequest", "DepositResponse", "from", "dt",
                                      "%s received $%s from %s"};

static bool IsKnownAccount(const char* account) {
    for (int i = 0; i < kAccountTable.count; ++i)
        if (strcmp(account, kAccountTable.ids[i]) == 0) return true;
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

// The string value of the child name of block into *text (malloc'ed);
// NULL when the child is absent or holds no text.
static int ReadChildText(KalvorBlock* block, const char* name, char** text) {
    *text = NULL;
    KalvorString* value = NULL;
    int ret = KalvorBlockGetChildValueMB(block, name, "string", &value);
    if (ret == 0) ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, text);
    if (value) KalvorStringRelease(value);
    return ret;
}

static int ReadAttributeText(KalvorXMLElm* elm, const char* name, char** text) {
    *text = NULL;
    KalvorXMLAttr* attr = NULL;
    int ret = KalvorXMLElmGetAttributeMB(elm, name, &attr);
    if (ret == 0 && !attr) return KALVOR_E_NO_ELEMENT;
    KalvorString* value = NULL;
    if (ret == 0) ret = KalvorXMLAttrGetValueMB(attr, "string", &value);
    if (ret == 0) ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, text);
    if (value) KalvorStringRelease(value);
    return ret;
}


// A response holding a SOAP Client fault with faultstring text.
static int CreateClientFault(KalvorEnvelope** response, const std::string& text) {
    KalvorEnvelope* env = NULL;
    KalvorBlock* fault = NULL;
    KalvorXMLElm* child = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, &env);
    if (ret == 0) ret = KalvorEnvelopeAddBodyBlockMB(env, "Fault", &fault);
    if (ret == 0) ret = KalvorBlockSetNamespaceMB(fault, SOAP_ENV_NS, "SOAP-ENV");
    if (ret == 0) ret = KalvorBlockAddChildMB(fault, "faultcode", &child);
    if (ret == 0) ret = SetStringValue(child, "SOAP-ENV:Client");
    if (ret == 0) ret = KalvorBlockAddChildMB(fault, "faultstring", &child);
    if (ret == 0) ret = SetStringValue(child, text.c_str());
    if (ret) {
        if (env) KalvorEnvelopeRelease(env);
        return ret;
    }
    *response = env;
    return 0;
}

// "missing in PaymentRequest: account, to" for the names whose text is NULL.
static std::string MissingText(const char* block_name, const char* const* names,
                               char* const* texts, int count) {
    std::string missing;
    for (int i = 0; i < count; ++i) {
        if (texts[i]) continue;
        if (!missing.empty()) missing += ", ";
        missing += names[i];
    }
    if (missing.empty()) return missing;
    return std::string("missing in ") + block_name + ": " + missing;
}

static int BuildTransferResponse(const TransferKind& kind, const char* transaction_id,
                                 const char* result, const char* comment,
                                 KalvorEnvelope** response) {
    KalvorEnvelope* env = NULL;
    KalvorBlock* block = NULL;
    KalvorXMLElm* element = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, &env);
    if (ret == 0) ret = KalvorEnvelopeAddBodyBlockMB(env, kind.response_name, &block);
    if (ret == 0) ret = KalvorBlockSetNamespaceMB(block, BANK_NS, "p");
    if (ret == 0) ret = KalvorBlockAddChildMB(block, "TransactionResult", &element);
    if (ret == 0) ret = AddStringAttribute(element, "transactionID", transaction_id);
    if (ret == 0) ret = KalvorXMLElmSetNamespaceMB(element, TRANSACTION_NS, "t");
    if (ret == 0) ret = SetStringValue(element, result);
    if (ret == 0) ret = KalvorBlockAddChildMB(block, "Comment", &element);
    if (ret == 0) ret = SetStringValue(element, comment);
    if (ret) {
        if (env) KalvorEnvelopeRelease(env);
        return ret;
    }
    *response = env;
    return 0;
}

// A payment or a deposit: only "account" is checked against the table.
static int Transfer(const TransferKind& kind, KalvorEnvelope* request,
                    KalvorEnvelope** response) {
    KalvorBlock* block = NULL;
    if (KalvorEnvelopeGetBodyBlockMB(request, kind.request_name, &block) != 0 || !block) return 0;

    const char* const names[3] = {"account", "amount", kind.peer_child};
    char* texts[3] = {NULL, NULL, NULL};
    for (int i = 0; i < 3; ++i) ReadChildText(block, names[i], &texts[i]);
    const char* account = texts[0];
    const char* amount = texts[1];
    const char* peer = texts[2];

    int ret;
    std::string missing = MissingText(kind.request_name, names, texts, 3);
    if (!missing.empty()) {
        ret = CreateClientFault(response, missing);
    } else {
        const bool known = IsKnownAccount(account);
        std::string comment = known ? Format(kind.success_format, account, amount, peer)
                                    : Format("Service Failed invalid account: %s", account, NULL, NULL);
        // The whole time() value: identifiers stay right past 2038.
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(time(NULL)));
        std::string transaction_id = std::string(kind.id_letters) + account + seconds;
        ret = BuildTransferResponse(kind, transaction_id.c_str(), known ? "SUCCESS" : "FAILED",
                                    comment.c_str(), response);
    }
    for (char* text : texts) free(text);
    return ret;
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

    char* transaction_id = NULL;
    if (ReadAttributeText(block, "transactionID", &transaction_id) != 0 || !transaction_id)
        return CreateClientFault(response, "missing in TransactionAction: transactionID");
    // The stdio build's standard output carries the response: the line goes
    // to standard error in both builds.
    fprintf(stderr, "%s: %s\n", "transactionID", transaction_id);

    KalvorEnvelope* env = NULL;
    KalvorBlock* answer = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, &env);
    if (ret == 0) ret = KalvorEnvelopeAddBodyBlockMB(env, "TransactionActionResponse", &answer);
    if (ret == 0) ret = KalvorBlockSetNamespaceMB(answer, TRANSACTION_NS, "t");
    if (ret == 0) ret = AddStringAttribute(answer, "transactionID", transaction_id);
    free(transaction_id);

    // The action word is the block's own value; none is answered without one.
    char* action = NULL;
    if (ret == 0) {
        KalvorString* value = NULL;
        if (KalvorBlockGetValueMB(block, "string", &value) == 0)
            KalvorStringGetStringMBWithAllocator(value, NULL, NULL, &action);
        if (value) KalvorStringRelease(value);
    }
    // Only the exact words count: any other is answered without a value.
    if (ret == 0 && action) {
        if (strcmp(action, "COMMIT") == 0)
            ret = SetStringValue(answer, "COMMITED");
        else if (strcmp(action, "ROLLBACK") == 0)
            ret = SetStringValue(answer, "ROLLBACKED");
    }
    free(action);
    if (ret) {
        if (env) KalvorEnvelopeRelease(env);
        return ret;
    }
    *response = env;
    return 0;
}

int main(void) {
    int ret = KalvorInitialize(NULL);
    if (ret) return (ret & 0xff) == 0 ? 1 : ret;
    KalvorService* service = NULL;
    ret = KalvorServiceCreateMB(&service, "A_Bank_Service_for_Transaction", KALVOR_CONNECTION_TYPE, 0);
    if (ret == 0) {
        ret = KalvorServiceRegisterMB(service, "PaymentRequest", PaymentRequest, NULL);
        if (ret == 0) ret = KalvorServiceRegisterMB(service, "DepositRequest", DepositRequest, NULL);
        if (ret == 0)
            ret = KalvorServiceRegisterMB(service, "TransactionAction", TransactionAction, NULL);
        if (ret == 0) ret = KalvorServiceRun(service);
    }
    KalvorServiceRelease(service);
    KalvorUltimate();
    // An exit status keeps only the low byte: never let a failure read as 0.
    return ret != 0 && (ret & 0xff) == 0 ? 1 : ret;
}
