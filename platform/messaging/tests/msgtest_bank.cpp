// A bank for the messaging server's transaction tests. Payments and
// deposits succeed, except for accounts that begin with "bad" (FAILED) or
// "fault" (a SOAP fault); TransactionAction answers COMMITED / ROLLBACKED.
// The comment names the transactionRequestID the request came with.
#include <kalvor/KalvorService.h>
#include <kalvor_build_settings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kBankNs = KALVOR_SERVICES_NS("/samples/a_bank_transfer/");
const char* const kTransactionNs = KALVOR_SERVICES_NS("/Transaction/");

std::string text_of(KalvorString* s) {
    char* t = nullptr;
    if (!s || KalvorStringGetStringMBWithAllocator(s, nullptr, nullptr, &t) != KALVOR_OK) return {};
    std::string out = t;
    std::free(t);
    return out;
}

std::string child(KalvorBlock* block, const char* name) {
    KalvorString* s = nullptr;
    KalvorBlockGetChildValueMB(block, name, "string", &s);
    std::string out = text_of(s);
    KalvorStringRelease(s);
    return out;
}

std::string attribute(KalvorXMLElm* elm, const char* name) {
    KalvorXMLAttr* attr = nullptr;
    KalvorString* s = nullptr;
    KalvorXMLElmGetAttributeMB(elm, name, &attr);
    if (attr) KalvorXMLAttrGetValueMB(attr, "string", &s);
    std::string out = text_of(s);
    KalvorStringRelease(s);
    return out;
}

void set_string(KalvorXMLElm* elm, const std::string& value) {
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB(value.c_str(), &s);
    KalvorXMLElmSetValueMB(elm, "string", &s);
    KalvorStringRelease(s);
}

int transfer(KalvorEnvelope* request, KalvorEnvelope** response, const char* method, const char* answer,
             const char* prefix) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, method, &in);
    if (!in) return 1;
    const std::string account = child(in, "account");
    KalvorBlock* out = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, response);
    if (account.rfind("fault", 0) == 0) {
        KalvorEnvelopeAddBodyBlockMB(*response, "Fault", &out);
        KalvorBlockSetNamespaceMB(out, "http://schemas.xmlsoap.org/soap/envelope/", "SOAP-ENV");
        KalvorXMLElm* e = nullptr;
        KalvorXMLElmAddChildMB(out, "faultcode", &e);
        set_string(e, "SOAP-ENV:Server");
        KalvorXMLElmAddChildMB(out, "faultstring", &e);
        set_string(e, "bank fault for " + account);
        return 0;
    }
    KalvorEnvelopeAddBodyBlockMB(*response, answer, &out);
    KalvorBlockSetNamespaceMB(out, kBankNs, "p");
    KalvorXMLElm* result = nullptr;
    KalvorXMLElm* comment = nullptr;
    KalvorXMLElmAddChildMB(out, "TransactionResult", &result);
    KalvorString* id = nullptr;
    KalvorStringCreateWithMB((prefix + account).c_str(), &id);
    KalvorXMLAttr* attr = nullptr;
    KalvorXMLElmAddAttributeMB(result, "transactionID", "string", &id, &attr);
    KalvorStringRelease(id);
    KalvorXMLElmSetNamespaceMB(result, kTransactionNs, "t");
    set_string(result, account.rfind("bad", 0) == 0 ? "FAILED" : "SUCCESS");
    KalvorXMLElmAddChildMB(out, "Comment", &comment);
    set_string(comment, account + " request " + attribute(in, "transactionRequestID"));
    return 0;
}

int payment(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "PaymentRequest", "PaymentResponse", "pt");
}
int deposit(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return transfer(request, response, "DepositRequest", "DepositResponse", "dt");
}

int action(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    KalvorBlock* in = nullptr;
    KalvorEnvelopeGetBodyBlockMB(request, "TransactionAction", &in);
    if (!in) return 1;
    KalvorString* s = nullptr;
    KalvorBlockGetValueMB(in, "string", &s);
    const std::string what = text_of(s);
    KalvorStringRelease(s);
    KalvorBlock* out = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, response);
    KalvorEnvelopeAddBodyBlockMB(*response, "TransactionActionResponse", &out);
    KalvorBlockSetNamespaceMB(out, kTransactionNs, "t");
    KalvorString* id = nullptr;
    KalvorStringCreateWithMB(attribute(in, "transactionID").c_str(), &id);
    KalvorXMLAttr* attr = nullptr;
    KalvorBlockAddAttributeMB(out, "transactionID", "string", &id, &attr);
    KalvorStringRelease(id);
    if (what == "COMMIT") set_string(out, "COMMITED");
    if (what == "ROLLBACK") set_string(out, "ROLLBACKED");
    return 0;
}

}  // namespace

int main() {
    if (KalvorInitialize(nullptr) != KALVOR_OK) return 1;
    KalvorService* service = nullptr;
    int rc = KalvorServiceCreateMB(&service, "MessagingTestBank", KALVOR_CONNECTION_TYPE, 0);
    if (rc == KALVOR_OK) {
        KalvorServiceRegisterMB(service, "PaymentRequest", payment, nullptr);
        KalvorServiceRegisterMB(service, "DepositRequest", deposit, nullptr);
        KalvorServiceRegisterMB(service, "TransactionAction", action, nullptr);
        rc = KalvorServiceRun(service);
        KalvorServiceRelease(service);
    }
    KalvorUltimate();
    return rc == KALVOR_OK ? 0 : 1;
}
