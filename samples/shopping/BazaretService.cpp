// BazaretService: the shop "Marketorium". Answers the product count, a
// product's details and a product's stock from its catalogue and stock
// files, and takes orders that arrive signed by the client with their
// parameters encrypted for the shop; the order's answer leaves encrypted for
// the client and signed by the shop, and only then is the stock file
// rewritten.
//
// The stdio build logs to its log file, the cgi build to standard error;
// what the order's encryption hides goes to the log file alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <kalvor/KalvorClient.h>
#include <kalvor/KalvorSecurity.h>
#include <kalvor/KalvorService.h>
#include <SampleHelpers.h>

#include "BazaretService.wsdl.h"
#include "BazaretServiceSettings.h"
#include "EncryptParameter.h"
#include "OrderNonces.h"
#include "ProductFiles.h"
#include "ShoppingSettings.h"

#ifndef KALVOR_CONNECTION_TYPE
#define KALVOR_CONNECTION_TYPE "stdio"
#endif

namespace {

struct ShoppingContext {
    char nameSpace[256];
    char privKeyName[256];  // the shop's private key (line 1 of the key-name file)
    char pubKeyName[256];   // the client's public key (line 2)
};

FILE* g_log = stderr;
FILE* g_own_log = NULL;  // the shop's log file; NULL when it cannot be opened

void LogCount(const char* name) {
    fprintf(g_log, "%s: %s=%d\n", name, "productStockCount", productStockCount);
    fflush(g_log);
}

// Why a security call failed, for whoever reads the log.
void LogSecurityDetail(const char* name) {
    const char* detail = NULL;
    if (KalvorSecGetLastErrorDetail(&detail) == KALVOR_OK && detail && *detail)
        LogServiceValue(name, "security detail", detail);
}

void Dump(KalvorEnvelope* envelope, const char* label) {
    WriteLabeledMessage(envelope, NULL, label, g_log);
    fflush(g_log);
}

// A message whose content the wire carries encrypted (the decrypted order,
// an answer before its encryption): only the shop's own log file shows it,
// never standard error, which is the web server's log (or the messaging
// server's) and readable by whoever reads that.
void DumpHidden(KalvorEnvelope* envelope, const char* label) {
    // The stdio build's log is its report stream too, opened for its one
    // request; the others', opened when the process started, may have been
    // moved aside by another process since.
    if (g_own_log != g_log) g_own_log = ReopenServiceLog(g_own_log, SHOPPING_LOG_FILE);
    if (!g_own_log) {
        LogServiceLine(label, "not shown: the shop's log file cannot be opened");
        return;
    }
    WriteLabeledMessage(envelope, NULL, label, g_own_log);
    fflush(g_own_log);
    if (g_own_log != g_log) LogServiceLine(label, "shown in the shop's log file only");
}

// The code of the shop's answers to a request it refuses, and the SOAP 1.1
// code of a failure on the shop's side (a file it cannot read or write).
const char* const kRefused = "SOAP-ENV:service";
const char* const kShopFailed = "SOAP-ENV:Server";

// A fault in place of whatever response was built before.
int Fault(KalvorEnvelope** response, const ShoppingContext* ctx, const char* faultstring,
          const char* faultcode = kRefused) {
    if (*response) {
        KalvorEnvelopeRelease(*response);
        *response = NULL;
    }
    return CreateFaultMessage(response, ctx->nameSpace, faultcode, faultstring, NULL, NULL);
}

// A fault that goes out as it is, neither encrypted nor signed.
int PlainFault(KalvorEnvelope** response, const ShoppingContext* ctx, const char* faultstring,
               const char* faultcode = kRefused) {
    int ret = Fault(response, ctx, faultstring, faultcode);
    if (!ret) Dump(*response, "fault response");
    return ret;
}

ProductStock* FindStock(const char* code) {
    for (int i = 0; i < productStockCount; ++i)
        if (strcmp(productStockList[i].code, code) == 0) return &productStockList[i];
    return NULL;
}

// The stock for one handler, loaded and locked until the handler returns,
// whatever path it leaves by, so that another process's order cannot slip
// in between loading and saving. Status() is 0, or the failure, already
// reported under the handler's name (ProductFileFault() says which file and
// why).
class HeldStock {
public:
    explicit HeldStock(const char* name) {
        if (LockProductStock()) {
            ReportServiceError(name, "lock product stock", 1);
            status_ = 1;
            return;
        }
        locked_ = true;
        status_ = LoadProductStock();
        if (status_) ReportServiceError(name, "load product stock", status_);
    }
    ~HeldStock() {
        if (locked_) UnlockProductStock();
    }
    HeldStock(const HeldStock&) = delete;
    HeldStock& operator=(const HeldStock&) = delete;
    int Status() const { return status_; }

private:
    bool locked_ = false;
    int status_ = 0;
};

int GetProductCount(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    static const char* const kName = "GetProductCount";
    ShoppingContext* ctx = static_cast<ShoppingContext*>(data);
    KalvorBlock* block = NULL;
    if (ParseRequestCommon(request, kName, &block, ctx->nameSpace))
        return Fault(response, ctx, "cannont parse common part of GetProductCount request");
    int ret = CreateResponseCommon(response, "GetProductCountResponse", &block, ctx->nameSpace);
    if (ret) {
        ReportServiceError(kName, "create common part of response", ret);
        return ret;
    }
    int count = productSpecCount;
    ret = KalvorBlockSetChildValueMB(block, "count", "int", &count);
    if (ret) ReportServiceError(kName, "set parameter: count", ret);
    return ret;
}

int GetProductSpec(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    static const char* const kName = "GetProductSpec";
    ShoppingContext* ctx = static_cast<ShoppingContext*>(data);
    KalvorBlock* block = NULL;
    if (ParseRequestCommon(request, kName, &block, ctx->nameSpace))
        return Fault(response, ctx, "cannont parse common part of GetProductSpec request");
    int index = -1;
    if (KalvorBlockGetChildValueMB(block, "index", "int", &index))
        return Fault(response, ctx, "cannont get index parameter");
    if (index < 0 || index >= productSpecCount) return Fault(response, ctx, "index parameter out of range");
    const ProductSpec& spec = productSpecList[index];

    static const char* const kCreate[] = {"create string: manufacturer", "create string: name",
                                          "create string: code"};
    static const char* const kSet[] = {"set parameter: manufacturer", "set parameter: name",
                                       "set parameter: code"};
    static const char* const kChild[] = {"manufacturer", "name", "code"};
    const char* texts[] = {spec.manufacturer, spec.name, spec.code};
    KalvorString* values[3] = {NULL, NULL, NULL};
    int ret = 0;
    for (int i = 0; i < 3 && !ret; ++i) {
        ret = KalvorStringCreateWithMB(texts[i], &values[i]);
        if (ret) ReportServiceError(kName, kCreate[i], ret);
    }
    if (!ret) {
        ret = CreateResponseCommon(response, "GetProductSpecResponse", &block, ctx->nameSpace);
        if (ret) ReportServiceError(kName, "create common part of response", ret);
    }
    for (int i = 0; i < 3 && !ret; ++i) {
        ret = KalvorBlockSetChildValueMB(block, kChild[i], "string", &values[i]);
        if (ret) ReportServiceError(kName, kSet[i], ret);
    }
    if (!ret) {
        int price = spec.price;
        ret = KalvorBlockSetChildValueMB(block, "price", "int", &price);
        if (ret) ReportServiceError(kName, "set parameter: price", ret);
    }
    for (KalvorString* v : values)
        if (v) KalvorStringRelease(v);
    return ret;
}

int GetStockQty(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    static const char* const kName = "GetStockQty";
    ShoppingContext* ctx = static_cast<ShoppingContext*>(data);
    HeldStock held(kName);
    if (held.Status()) return Fault(response, ctx, ProductFileFault(), kShopFailed);
    LogCount(kName);

    KalvorBlock* block = NULL;
    if (ParseRequestCommon(request, kName, &block, ctx->nameSpace))
        return Fault(response, ctx, "cannont parse common part of GetStockQty request");
    char* code = NULL;
    if (GetStringParameter(block, "code", &code)) {
        free(code);
        return Fault(response, ctx, "cannont get code parameter");
    }
    ProductStock* stock = FindStock(code);
    free(code);
    if (!stock) return Fault(response, ctx, "invalid code parameter");

    int ret = CreateResponseCommon(response, "GetStockQtyResponse", &block, ctx->nameSpace);
    if (ret) {
        ReportServiceError(kName, "create common part of response", ret);
        return ret;
    }
    int qty = stock->qty;
    ret = KalvorBlockSetChildValueMB(block, "qty", "int", &qty);
    if (ret) {
        ReportServiceError(kName, "set parameter: qty", ret);
        return ret;
    }
    ret = SaveProductStock();
    if (ret) {
        ReportServiceError(kName, "save product stock", ret);
        return Fault(response, ctx, ProductFileFault(), kShopFailed);
    }
    return 0;
}

// The answer to an order that was placed: the confirmation, marked for
// encryption.
int CreateConfirmation(KalvorEnvelope** response, const ShoppingContext* ctx) {
    static const char* const kName = "PlaceOrder";
    KalvorString* text = NULL;
    int ret = KalvorStringCreateWithMB("order successfully placed", &text);
    if (ret) {
        ReportServiceError(kName, "create string: confirmation", ret);
        return ret;
    }
    KalvorBlock* block = NULL;
    ret = CreateResponseCommon(response, "PlaceOrderResponse", &block, ctx->nameSpace);
    if (ret) ReportServiceError(kName, "create common part of response", ret);
    if (!ret) {
        ret = KalvorBlockSetChildValueMB(block, "confirmation", "string", &text);
        if (ret) ReportServiceError(kName, "set parameter: confirmation", ret);
    }
    KalvorStringRelease(text);
    if (!ret) {
        ret = EncryptParameter(*response, "PlaceOrderResponse", "confirmation");
        if (ret) ReportServiceError(kName, "encrypt parameter: confirmation", ret);
    }
    return ret;
}

// Checks the verified order's nonce and time and records the nonce: NULL
// when the order may be taken, else the faultstring of its refusal. *ret is
// set to a code when the store cannot be used (logged; no answer then).
const char* CheckFreshness(KalvorEnvelope* request, char* nonce, int* ret) {
    static const char* const kName = "PlaceOrder";
    *ret = 0;
    long long created = 0;
    if (KalvorSecGetNonce(request, nonce, KALVOR_SEC_NONCE_SIZE, &created)) {
        LogSecurityDetail(kName);
        return "missing order nonce or timestamp";
    }
    const long long now = static_cast<long long>(time(NULL));
    if (created < now - SHOPPING_ORDER_WINDOW || created > now + SHOPPING_ORDER_WINDOW)
        return "order timestamp outside the accepted window";
    switch (RecordOrderNonce(SHOPPING_NONCE_FILE, nonce, created, now, SHOPPING_ORDER_WINDOW,
                             SHOPPING_NONCE_CAPACITY)) {
    case NonceCheck::kNew: return NULL;
    case NonceCheck::kSeen: return "replayed order: nonce already seen";
    case NonceCheck::kFull:
        ReportServiceError(kName, "record order nonce: the store is full", 1);
        *ret = 1;
        return NULL;
    case NonceCheck::kFailed: break;
    }
    ReportServiceError(kName, "record order nonce", 1);
    *ret = 1;
    return NULL;
}

int PlaceOrder(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    static const char* const kName = "PlaceOrder";
    ShoppingContext* ctx = static_cast<ShoppingContext*>(data);
    HeldStock held(kName);
    if (held.Status()) return PlainFault(response, ctx, ProductFileFault(), kShopFailed);
    LogCount(kName);
    Dump(request, "raw request");

    // Only a request that the client signed, unchanged, is opened.
    int ret = KalvorSecVerifySignWithFile(request, ctx->pubKeyName);
    if (ret) {
        LogSecurityDetail(kName);
        ReportServiceError(kName, "verify signature on request message", ret);
        return ret;
    }
    // A signed order is taken once, and only while it is recent.
    char nonce[KALVOR_SEC_NONCE_SIZE];
    const char* refusal = CheckFreshness(request, nonce, &ret);
    if (ret) return ret;
    if (refusal) return PlainFault(response, ctx, refusal);

    ret = KalvorSecDecWithFile(request, ctx->privKeyName);
    if (ret) {
        LogSecurityDetail(kName);
        ReportServiceError(kName, "decrypt request message", ret);
        return ret;
    }
    DumpHidden(request, "decrypted request");

    KalvorBlock* block = NULL;
    if (ParseRequestCommon(request, kName, &block, ctx->nameSpace)) {
        LogServiceValue(kName, "nameSpace", ctx->nameSpace);
        return PlainFault(response, ctx, "cannont parse common part of PlaceOrder request");
    }
    char* code = NULL;
    if (GetStringParameter(block, "code", &code)) {
        free(code);
        return PlainFault(response, ctx, "cannont get code parameter");
    }
    int qty = -1;
    if (KalvorBlockGetChildValueMB(block, "qty", "int", &qty)) {
        free(code);
        return PlainFault(response, ctx, "cannont get qty parameter");
    }
    ProductStock* stock = FindStock(code);
    free(code);

    const char* problem = NULL;
    if (!stock)
        problem = "invalid code parameter";
    else if (qty < 1 || qty > stock->qty)
        problem = "qty parameter out of range";
    if (problem) {
        // Answered protected like an order, and the stock stays as it is.
        ret = Fault(response, ctx, problem);
        if (ret) return ret;
        DumpHidden(*response, "fault response");
    } else {
        stock->qty -= qty;
        ret = CreateConfirmation(response, ctx);
        if (ret) return ret;
        DumpHidden(*response, "raw response");
    }

    ret = KalvorSecEncWithFile(*response, ctx->pubKeyName);
    if (ret) {
        LogSecurityDetail(kName);
        ReportServiceError(kName, "encrypt envelope with public key", ret);
        return ret;
    }
    Dump(*response, "encrypted response");
    // The answer names the order it answers: the client takes no other.
    ret = KalvorSecAddNonce(*response, nonce);
    if (ret) {
        LogSecurityDetail(kName);
        ReportServiceError(kName, "add nonce to response message", ret);
        return ret;
    }
    ret = KalvorSecAddSignWithFile(*response, SHOPPING_SIGN_METHOD, ctx->privKeyName, NULL);
    if (ret) {
        LogSecurityDetail(kName);
        ReportServiceError(kName, "add signature on response message", ret);
        return ret;
    }
    Dump(*response, "signed response");

    // The order is placed only when the stock file holds it: otherwise the
    // signed confirmation gives way to a fault that says why.
    ret = SaveProductStock();
    if (ret) {
        ReportServiceError(kName, "save product stock", ret);
        return PlainFault(response, ctx, ProductFileFault(), kShopFailed);
    }
    return 0;
}

// One line of the key-name file into field (256 bytes) without its line
// break: 0, or 1 when there is no line or it does not fit.
int ReadKeyName(FILE* f, char* field) {
    if (!fgets(field, 256, f)) return 1;
    size_t n = strlen(field);
    if (n > 0 && field[n - 1] == '\n') {
        field[--n] = '\0';
        if (n > 0 && field[n - 1] == '\r') field[--n] = '\0';
        return 0;
    }
    // A name cut at the field's end would name another file.
    if (n == 255) {
        int c = fgetc(f);
        if (c != EOF) return 1;
    }
    return 0;
}

}  // namespace

int main() {
    static const char* const kName = "main";
    const bool stdio_build = strcmp(KALVOR_CONNECTION_TYPE, "stdio") == 0;
    g_own_log = OpenServiceLog(SHOPPING_LOG_FILE);
    if (stdio_build && g_own_log) g_log = g_own_log;  // else standard error
    ServiceHelperSettings settings = kBazaretServiceSettings;
    settings.report_stream = g_log;
    SetServiceHelperSettings(&settings);
    SetClientHelperSettings(&kBazaretServiceCopySettings);
    LogServiceLine(kName, "[secure version] start logging...");

    // A shop without its catalogue does not open: a cgi or stdio run ends
    // without an answer, whose client the web server or the relay tells so;
    // a FastCGI backend, which loads the catalogue once for all its
    // requests, ends before it takes any.
    int ret = LoadProductSpec();
    if (ret) {
        ReportServiceError(kName, "load product spec", ret);
        return ret;
    }
    static ShoppingContext ctx;

    snprintf(ctx.nameSpace, sizeof ctx.nameSpace, "%s", SHOPPING_NS);
    FILE* keys = fopen(SHOPPING_KEYS_FILE, "r");
    if (!keys) {
        ReportServiceError(kName, "open security key name file", 1);
        return 1;
    }
    if (ReadKeyName(keys, ctx.privKeyName)) {
        fclose(keys);
        ReportServiceError(kName, "read private key of service", 1);
        return 1;
    }
    if (ReadKeyName(keys, ctx.pubKeyName)) {
        fclose(keys);
        ReportServiceError(kName, "read public key of client", 1);
        return 1;
    }
    fclose(keys);
    LogServiceValue(kName, "privKeyName", ctx.privKeyName);
    LogServiceValue(kName, "pubKeyName ", ctx.pubKeyName);

    ret = KalvorInitialize(NULL);
    if (ret) {
        ReportServiceError(kName, "initialize service", ret);
        return SampleExitStatus(ret);
    }
    KalvorService* service = NULL;
    ret = KalvorServiceCreateMB(&service, "Marketorium", KALVOR_CONNECTION_TYPE, 0);
    if (ret) {
        ReportServiceError(kName, "create", ret);
        KalvorUltimate();
        if (g_own_log) fclose(g_own_log);
        return SampleExitStatus(ret);
    }

    static const struct {
        const char* method;
        KalvorServiceHandler handler;
        const char* phrase;
    } kMethods[] = {
        {"GetProductCount", GetProductCount, "register GetProductCount method"},
        {"GetProductSpec", GetProductSpec, "register GetProductSpec method"},
        {"GetStockQty", GetStockQty, "register GetStockQty method"},
        {"PlaceOrder", PlaceOrder, "register PlaceOrder(Sec) method"},
    };
    ret = KalvorServiceSetWSDL(service, kServiceWsdl);
    if (ret) ReportServiceError(kName, "set WSDL", ret);
    // PlaceOrder's signature and nonce travel in the Security header block,
    // which a peer may mark mustUnderstand; the shop reads it.
    ret = KalvorServiceAddUnderstoodHeader(service, SHOPPING_SECURITY_NS, "Security");
    if (ret) ReportServiceError(kName, "understand the Security header", ret);
    bool can_run = true;
    for (const auto& m : kMethods) {
        ret = KalvorServiceRegisterMB(service, m.method, m.handler, &ctx);
        if (ret) {
            ReportServiceError(kName, m.phrase, ret);
            if (m.handler == PlaceOrder) can_run = false;
        }
    }
    if (can_run) {
        ret = KalvorServiceRun(service);
        if (ret) ReportServiceError(kName, "run service", ret);
    }
    ret = KalvorServiceRelease(service);
    if (ret) ReportServiceError(kName, "release", ret);
    KalvorUltimate();
    FreeProductSpecList();
    FreeProductStockList();
    if (g_own_log) fclose(g_own_log);
    return SampleExitStatus(ret);
}
