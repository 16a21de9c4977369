// BazaretClient: the shop's console client. One run performs one method:
//
//   BazaretClient [-s endpoint] [-a soapaction] [-c char_enc]
//                 [-b service_public_key] [-v client_private_key]
//                 GetProductList | GetStockQty code | PlaceOrder code qty
//
// PlaceOrder sends its code and quantity encrypted for the shop and signed
// with the client's key, and opens the answer only after its signature has
// been verified with the shop's key. Everything, results included, is
// printed on standard error.
//
// Exit status: 0 when the method produced its result, 2 when an exchange
// failed (an order's answer that does not verify among them), 3 when the
// shop answered with a fault, 1 when the toolkit could not be set up or the
// command line not taken in.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <optional>
#include <string>

#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorClient.h>
#include <kalvor/KalvorSecurity.h>
#include <SampleHelpers.h>

#include "EncryptParameter.h"
#include "ProductFiles.h"
#include "ShoppingSettings.h"

namespace {

const char* const kDefaultEndpoint = "http://localhost/cgi-bin/soapInterface.cgi";
const char* const kDefaultCharset = "UTF-8";

// How the message helpers behave in this program: the defaults but for
// these. The namespace goes with each call.
const ClientHelperSettings kBazaretClientSettings = [] {
    ClientHelperSettings s = kClientHelperDefaults;
    s.invoke_response_label = "raw response";
    s.param_checks_presence = 0;
    return s;
}();

struct ShoppingClientOptions {
    char* program = NULL;
    char* endpoint = NULL;
    char* soapaction = NULL;
    char* charset = NULL;
    char* service_namespace = NULL;
    char* method = NULL;
    char* code = NULL;
    long qty = 0;
    char* service_public_key = NULL;
    char* client_private_key = NULL;
};

void FreeOptions(ShoppingClientOptions* o) {
    for (char* p : {o->program, o->endpoint, o->soapaction, o->charset, o->service_namespace, o->method,
                    o->code, o->service_public_key, o->client_private_key})
        free(p);
    *o = ShoppingClientOptions();
}

const char* Text(const char* s) { return s ? s : "(null)"; }

// What a method's exchanges came to, worst first: 2, 3, then 0.
enum Outcome { kDone = 0, kExchangeFailed = 2, kFaultAnswer = 3 };

void Note(Outcome* outcome, Outcome what) {
    if (what == kExchangeFailed || (what == kFaultAnswer && *outcome == kDone)) *outcome = what;
}

// ---- Command line --------------------------------------------------------

void Usage(const char* program) {
    fprintf(stderr,
            "Usage: %s [-s endpoint] [-a soapaction] [-c char_enc] method [code] [qty]\n"
            "  -s endpoint    SOAP service endpoint URI\n"
            "  -a soapaction  value of SOAPAction HTTP-Header\n"
            "  -c char_enc    character encoding of request message (default: UTF-8)\n",
            program ? program : "BazaretClient");
}

int ParseArguments(int argc, char** argv, ShoppingClientOptions* o) {
    if (argc > 0 && argv[0]) o->program = strdup(SampleProgramName(argv[0]));

    // Pass one: -s, -a, -c, up to the first argument that is none of them.
    char** pass_one[] = {&o->endpoint, &o->soapaction, &o->charset};
    const char* names[] = {"s", "a", "c"};
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        const char* opt = argv[i] + 1;
        char** chosen = NULL;
        for (int k = 0; k < 3 && !chosen; ++k)
            if (!*pass_one[k] && (*opt == '\0' || strcmp(opt, names[k]) == 0)) chosen = pass_one[k];
        if (!chosen || i + 1 >= argc) break;
        *chosen = strdup(argv[i + 1]);
        if (!*chosen) {
            fprintf(stderr, "memory allocate error\n");
            Usage(o->program);
            return SAMPLE_E_GENERIC;
        }
        i += 2;
    }

    o->service_namespace = strdup(SHOPPING_NS);

    // Pass two: -b and -v; every other option is passed over with its value.
    i = 1;
    while (i < argc && argv[i][0] == '-') {
        if (i + 1 >= argc) {
            i = argc;
            break;
        }
        const char* opt = argv[i] + 1;
        if (strcmp(opt, "b") == 0 && !o->service_public_key)
            o->service_public_key = strdup(argv[i + 1]);
        else if (strcmp(opt, "v") == 0 && !o->client_private_key)
            o->client_private_key = strdup(argv[i + 1]);
        i += 2;
    }
    if (i < argc) o->method = strdup(argv[i++]);
    if (i < argc) o->code = strdup(argv[i++]);
    if (i < argc) o->qty = strtol(argv[i++], NULL, 10);

    if (!o->endpoint) o->endpoint = strdup(kDefaultEndpoint);
    if (!o->charset) {
        o->charset = strdup(kDefaultCharset);
        if (!o->charset) {
            fprintf(stderr, "memory allocate error\n");
            Usage(o->program);
            return SAMPLE_E_GENERIC;
        }
    }
    return 0;
}

void PrintSettings(const ShoppingClientOptions* o) {
    fprintf(stderr,
            "SOAPEndpoint: %s\nSOAPAction: %s\ncharacter encoding: %s\nnamespace: %s\n"
            "service's public key file: %s\nclient's private key file: %s\nmethod: %s\n"
            "code: %s\nqty: %ld\n",
            Text(o->endpoint), Text(o->soapaction), Text(o->charset), Text(o->service_namespace),
            Text(o->service_public_key), Text(o->client_private_key), Text(o->method), Text(o->code), o->qty);
}

// ---- One exchange --------------------------------------------------------

// One plain exchange of a method: the options, the method's own data, and
// whether the shop answered with a fault.
struct ShopCall {
    const ShoppingClientOptions* o;
    void* data;
    int is_fault;
};

typedef int (*RequestBuilder)(const ShopCall* call, KalvorEnvelope** request);

// Builds, sends and reads one plain exchange, reporting under name; parse
// gets the ShopCall. Returns non-zero only when the request could not be
// built or released (the caller stops then); what else went wrong is left
// in *outcome.
int Exchange(const char* name, ShopCall* call, RequestBuilder build, ResponseParser parse, Outcome* outcome) {
    const ShoppingClientOptions* o = call->o;
    KalvorEnvelope* request = NULL;
    int ret = build(call, &request);
    if (ret) {
        ReportClientError(name, "create request message", ret);
        Note(outcome, kExchangeFailed);
        return ret;
    }
    int released = 0;
    ret = SendAndParse(name, o->endpoint, o->soapaction, o->charset, request, "parse response message", parse,
                       call, &released);
    if (ret)
        Note(outcome, kExchangeFailed);
    else if (call->is_fault)
        Note(outcome, kFaultAnswer);
    return released;
}

// ---- GetProductCount and GetProductSpec ------------------------------------

int CreateGetProductCountRequest(const ShopCall* call, KalvorEnvelope** request) {
    KalvorBlock* block = NULL;
    int ret = CreateRequestCommon(request, "GetProductCount", &block, call->o->service_namespace);
    if (ret) ReportClientError("CreateGetProductCountRequest", "create request", ret);
    return ret;
}

int ParseGetProductCountResponse(KalvorEnvelope* response, void* data) {
    static const char* const kName = "ParseGetProductCountResponse";
    ShopCall* call = static_cast<ShopCall*>(data);
    long* count = static_cast<long*>(call->data);
    KalvorBlock* block = NULL;
    int ret = ParseResponseCommon(response, "GetProductCountResponse", &block, call->o->service_namespace,
                                  &call->is_fault);
    if (ret) {
        ReportClientError(kName, "parse common part of response", ret);
        return ret;
    }
    if (call->is_fault) return 0;
    int value = -1;
    ret = KalvorBlockGetChildValueMB(block, "count", "int", &value);
    if (ret) {
        ReportClientError(kName, "get parameter: count", ret);
        return ret;
    }
    *count = value;
    return 0;
}

struct SpecRequest {
    int index;
    ProductSpec* record;
};

int CreateGetProductSpecRequest(const ShopCall* call, KalvorEnvelope** request) {
    static const char* const kName = "CreateGetProductSpecRequest";
    SpecRequest* r = static_cast<SpecRequest*>(call->data);
    KalvorBlock* block = NULL;
    int ret = CreateRequestCommon(request, "GetProductSpec", &block, call->o->service_namespace);
    if (ret) {
        ReportClientError(kName, "create common part of request", ret);
        return ret;
    }
    ret = KalvorBlockSetChildValueMB(block, "index", "int", &r->index);
    if (ret) {
        ReportClientError(kName, "set parameter: index", ret);
        KalvorEnvelopeRelease(*request);
        *request = NULL;
    }
    return ret;
}

int ParseGetProductSpecResponse(KalvorEnvelope* response, void* data) {
    static const char* const kName = "ParseGetProductSpecResponse";
    ShopCall* call = static_cast<ShopCall*>(data);
    SpecRequest* r = static_cast<SpecRequest*>(call->data);
    KalvorBlock* block = NULL;
    int ret = ParseResponseCommon(response, "GetProductSpecResponse", &block, call->o->service_namespace,
                                  &call->is_fault);
    if (ret) {
        ReportClientError(kName, "parse common part of response", ret);
        return ret;
    }
    if (call->is_fault) return 0;

    static const char* const kChild[] = {"manufacturer", "name", "code"};
    static const char* const kPhrase[] = {"get parameter: manufacturer", "get parameter: name",
                                          "get parameter: code"};
    char* texts[3] = {NULL, NULL, NULL};
    for (int i = 0; i < 3 && !ret; ++i) {
        ret = GetStringParameter(block, kChild[i], &texts[i]);
        if (ret) ReportClientError(kName, kPhrase[i], ret);
    }
    int price = -1;
    if (!ret) {
        ret = KalvorBlockGetChildValueMB(block, "price", "int", &price);
        if (ret) ReportClientError(kName, "get parameter: price", ret);
    }
    if (!ret) {
        fprintf(stderr,
                "\nGetProductSpecResponse:\n    manufacturer=%s\n    name=%s\n    code=%s\n"
                "    price=%ld\n\n",
                Text(texts[0]), Text(texts[1]), Text(texts[2]), static_cast<long>(price));
        if (!texts[0] || !texts[1] || !texts[2] || price == -1) {
            ret = SAMPLE_E_GENERIC;
            ReportClientError(kName, "get all of parameters", ret);
        }
    }
    if (!ret) {
        // The record takes the texts over.
        r->record->manufacturer = texts[0];
        r->record->name = texts[1];
        r->record->code = texts[2];
        r->record->price = price;
        return 0;
    }
    for (char* t : texts) free(t);
    return ret;
}

void FreeProductList(ProductSpec* list, long count) {
    for (long i = 0; i < count; ++i) {
        free(list[i].manufacturer);
        free(list[i].name);
        free(list[i].code);
    }
    free(list);
}

Outcome GetProductList(const ShoppingClientOptions* o) {
    Outcome outcome = kDone;
    long count = -1;
    ShopCall count_call = {o, &count, 0};
    if (Exchange("GetProductCount", &count_call, CreateGetProductCountRequest, ParseGetProductCountResponse,
                 &outcome) ||
        count < 0) {
        if (outcome == kDone) outcome = kExchangeFailed;
        return outcome;
    }
    fprintf(stderr, "GetProductList: count = %ld\n", count);

    ProductSpec* list = count > 0 ? static_cast<ProductSpec*>(calloc(count, sizeof(ProductSpec))) : NULL;
    if (count > 0 && !list) {
        ReportClientError("GetProductList", "alloc memory", SAMPLE_E_GENERIC);
        return kExchangeFailed;
    }
    for (long i = 0; i < count; ++i) {
        SpecRequest r = {static_cast<int>(i), &list[i]};
        ShopCall spec_call = {o, &r, 0};
        if (Exchange("GetProductSpec", &spec_call, CreateGetProductSpecRequest, ParseGetProductSpecResponse,
                     &outcome)) {
            // A request that cannot be built will not be built for the next one.
            FreeProductList(list, count);
            return outcome;
        }
    }
    if (count > 0) {
        fprintf(stderr, "GetProductListResponse:\n(Manufacturer), (Name), (Code), (Price)\n");
        for (long i = 0; i < count; ++i)
            fprintf(stderr, "%s, %s, %s, %ld\n", Text(list[i].manufacturer), Text(list[i].name),
                    Text(list[i].code), static_cast<long>(list[i].price));
        fprintf(stderr, "\n");
    }
    FreeProductList(list, count);
    return outcome;
}

// ---- GetStockQty -------------------------------------------------------------

int CreateGetStockQtyRequest(const ShopCall* call, KalvorEnvelope** request) {
    static const char* const kName = "CreateGetStockQtyRequest";
    KalvorBlock* block = NULL;
    int ret = CreateRequestCommon(request, "GetStockQty", &block, call->o->service_namespace);
    if (ret) {
        ReportClientError(kName, "create common part of request", ret);
        return ret;
    }
    KalvorString* code = NULL;
    ret = KalvorStringCreateWithMB(call->o->code, &code);
    if (ret) ReportClientError(kName, "create string for code", ret);
    if (!ret) {
        ret = KalvorBlockSetChildValueMB(block, "code", "string", &code);
        if (ret) ReportClientError(kName, "set parameter: code", ret);
    }
    if (code) KalvorStringRelease(code);
    if (ret) {
        KalvorEnvelopeRelease(*request);
        *request = NULL;
    }
    return ret;
}

int ParseGetStockQtyResponse(KalvorEnvelope* response, void* data) {
    static const char* const kName = "ParseGetStockQtyResponse";
    ShopCall* call = static_cast<ShopCall*>(data);
    long* qty = static_cast<long*>(call->data);
    KalvorBlock* block = NULL;
    int ret = ParseResponseCommon(response, "GetStockQtyResponse", &block, call->o->service_namespace,
                                  &call->is_fault);
    if (ret) {
        ReportClientError(kName, "parse common part of response", ret);
        return ret;
    }
    if (call->is_fault) return 0;
    int value = -1;
    ret = KalvorBlockGetChildValueMB(block, "qty", "int", &value);
    if (ret) {
        ReportClientError(kName, "get parameter: qty", ret);
        return ret;
    }
    *qty = value;
    return 0;
}

Outcome GetStockQty(const ShoppingClientOptions* o) {
    Outcome outcome = kDone;
    long qty = -1;
    ShopCall call = {o, &qty, 0};
    Exchange("GetStockQty", &call, CreateGetStockQtyRequest, ParseGetStockQtyResponse, &outcome);
    fprintf(stderr, "\nGetStockQtyResponse: qty=%ld\n\n", qty);
    return outcome;
}

// ---- PlaceOrder ----------------------------------------------------------------

int CreatePlaceOrderRequest(const ShoppingClientOptions* o, KalvorEnvelope** request) {
    static const char* const kName = "CreatePlaceOrderRequest";
    KalvorBlock* block = NULL;
    int ret = CreateRequestCommon(request, "PlaceOrder", &block, o->service_namespace);
    if (ret) {
        ReportClientError(kName, "create common part of request", ret);
        return ret;
    }
    KalvorString* code = NULL;
    ret = KalvorStringCreateWithMB(o->code, &code);
    if (ret) ReportClientError(kName, "create string for code", ret);
    if (!ret) {
        ret = KalvorBlockSetChildValueMB(block, "code", "string", &code);
        if (ret) ReportClientError(kName, "set parameter: code", ret);
    }
    if (code) KalvorStringRelease(code);
    if (!ret) {
        // A quantity beyond the int the message carries stays out of range.
        int qty = o->qty > INT_MAX ? INT_MAX : o->qty < INT_MIN ? INT_MIN : static_cast<int>(o->qty);
        ret = KalvorBlockSetChildValueMB(block, "qty", "int", &qty);
        if (ret) ReportClientError(kName, "set parameter: qty", ret);
    }
    if (ret) {
        KalvorEnvelopeRelease(*request);
        *request = NULL;
    }
    return ret;
}

int ParsePlaceOrderResponse(KalvorEnvelope* response, const ShoppingClientOptions* o, char** confirmation,
                            int* is_fault) {
    static const char* const kName = "ParsePlaceOrderResponse";
    KalvorBlock* block = NULL;
    int ret = ParseResponseCommon(response, "PlaceOrderResponse", &block, o->service_namespace, is_fault);
    if (ret) {
        ReportClientError(kName, "parse common part of response", ret);
        return ret;
    }
    const char* child = *is_fault ? "faultstring" : "confirmation";
    ret = GetStringParameter(block, child, confirmation);
    if (ret)
        ReportClientError(kName, *is_fault ? "get parameter: faultstring" : "get parameter: confirmation",
                          ret);
    return ret;
}

void PrintSecurityDetail(const char* name) {
    const char* detail = NULL;
    if (KalvorSecGetLastErrorDetail(&detail) == KALVOR_OK && detail && *detail)
        fprintf(stderr, "%s: %s\n", name, detail);
}

const char* const kPlaceOrder = "PlaceOrder";

// Marks the order's parameters for encryption, encrypts the request for the
// shop, gives it a fresh nonce (kept in nonce, KALVOR_SEC_NONCE_SIZE bytes)
// and signs it, dumping each stage (reports under "PlaceOrder").
int ProtectPlaceOrderRequest(const ShoppingClientOptions* o, KalvorEnvelope* request, char* nonce) {
    const char* cs = o->charset;
    int ret = EncryptParameter(request, "PlaceOrder", "code");
    if (ret) {
        ReportClientError(kPlaceOrder, "encrypt parameter: code", ret);
        return ret;
    }
    ret = EncryptParameter(request, "PlaceOrder", "qty");
    if (ret) {
        ReportClientError(kPlaceOrder, "encrypt parameter: qty", ret);
        return ret;
    }
    ret = WriteLabeledMessage(request, cs, "raw request (client)", stderr);
    if (ret) {
        ReportClientError(kPlaceOrder, "write labeled message", ret);
        return ret;
    }

    // Encrypt for the shop, then sign; the shop verifies, then decrypts.
    ret = KalvorSecEncWithFile(request, o->service_public_key);
    WriteLabeledMessage(request, cs, "encrypted request (client)", stderr);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        ReportClientError(kPlaceOrder, "encrypt envelope", ret);
        return ret;
    }
    // The shop takes an order once; the answer carries the same nonce.
    long long created = 0;
    ret = KalvorSecAddNonce(request, NULL);
    if (!ret) ret = KalvorSecGetNonce(request, nonce, KALVOR_SEC_NONCE_SIZE, &created);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        ReportClientError(kPlaceOrder, "add nonce", ret);
        return ret;
    }
    ret = KalvorSecAddSignWithFile(request, SHOPPING_SIGN_METHOD, o->client_private_key, NULL);
    WriteLabeledMessage(request, cs, "signed request (client)", stderr);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        ReportClientError(kPlaceOrder, "add signature", ret);
        return ret;
    }
    return 0;
}

// What PlaceOrder reads from the shop's answer.
struct PlaceOrderAnswer {
    const ShoppingClientOptions* o;
    char* confirmation;  // the confirmation or fault text, or NULL
    int is_fault;
    char nonce[KALVOR_SEC_NONCE_SIZE];  // the order's
};

// 0 when the verified answer carries the order's nonce: an answer the shop
// signed for another order (an old one played back) is not this order's.
int MatchNonce(KalvorEnvelope* response, const char* ours) {
    char theirs[KALVOR_SEC_NONCE_SIZE];
    long long created = 0;
    int ret = KalvorSecGetNonce(response, theirs, sizeof theirs, &created);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        return ret;
    }
    if (strcmp(theirs, ours) != 0) {
        fprintf(stderr, "%s: the answer is for another order (nonce %s, not %s)\n", kPlaceOrder, theirs,
                ours);
        return SAMPLE_E_GENERIC;
    }
    return 0;
}

// The faultstring of an answer that did not verify, on a line of its own
// that says so. Anybody on the way can write an unsigned fault (a proxy
// that passed the order on and kept the shop's confirmation back), so its
// text is shown escaped and never as the order's outcome: the shop's own
// faults about an order it could not open or take (its stock files, a
// relay's word that it ended without answering) reach the user this way.
void PrintUnverifiedFault(KalvorEnvelope* response) {
    KalvorBlock* fault = NULL;
    if (KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault) != KALVOR_OK || !fault) return;
    std::optional<std::string> text = kalvor::child_text(fault, "faultstring");
    if (text) WriteEscapedLine(stderr, "PlaceOrder: fault text, not verified", text->c_str());
}

// Verifies the shop's signature on its answer, checks that it answers this
// order and decrypts it (reports under "PlaceOrder").
int OpenSignedAnswer(KalvorEnvelope* response, const PlaceOrderAnswer* answer) {
    const ShoppingClientOptions* o = answer->o;
    // An answer is opened only when the shop signed it and nobody changed it.
    int ret = KalvorSecVerifySignWithFile(response, o->service_public_key);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        ReportClientError(kPlaceOrder, "verify signature", ret);
        PrintUnverifiedFault(response);
        return ret;
    }
    fprintf(stderr, "%s: %s\n", kPlaceOrder, "Service's signature successfully verified");
    ret = MatchNonce(response, answer->nonce);
    if (ret) {
        ReportClientError(kPlaceOrder, "match nonce of response", ret);
        return ret;
    }
    ret = KalvorSecDecWithFile(response, o->client_private_key);
    if (ret) {
        PrintSecurityDetail(kPlaceOrder);
        ReportClientError(kPlaceOrder, "decrypt request message", ret);
        return ret;
    }
    fprintf(stderr, "%s: %s\n", kPlaceOrder, "Encrypted message successfully decrypted");
    ret = WriteLabeledMessage(response, o->charset, "decrypted response (client)", stderr);
    if (ret) ReportClientError(kPlaceOrder, "write labeled message", ret);
    return ret;
}

// Reads the shop's answer: dumps it, opens it and reads the confirmation
// or fault text (reports under "PlaceOrder").
int OpenPlaceOrderResponse(KalvorEnvelope* response, void* data) {
    PlaceOrderAnswer* answer = static_cast<PlaceOrderAnswer*>(data);
    const ShoppingClientOptions* o = answer->o;
    int ret = WriteLabeledMessage(response, o->charset, "raw response (client)", stderr);
    if (ret) {
        ReportClientError(kPlaceOrder, "write labeled message", ret);
        return ret;
    }
    ret = OpenSignedAnswer(response, answer);
    if (ret) return ret;
    ret = ParsePlaceOrderResponse(response, o, &answer->confirmation, &answer->is_fault);
    if (ret) ReportClientError(kPlaceOrder, "parse resopnse message", ret);
    return ret;
}

Outcome PlaceOrder(const ShoppingClientOptions* o) {
    PlaceOrderAnswer answer = {o, NULL, 0, ""};
    KalvorEnvelope* request = NULL;
    int ret = CreatePlaceOrderRequest(o, &request);
    if (ret) {
        ReportClientError(kPlaceOrder, "create request message", ret);
    } else if ((ret = ProtectPlaceOrderRequest(o, request, answer.nonce)) != 0) {
        ReleaseRequestEnvelope(kPlaceOrder, request);
    } else {
        ret = SendAndParse(kPlaceOrder, o->endpoint, o->soapaction, o->charset, request, NULL,
                           OpenPlaceOrderResponse, &answer, NULL);
    }
    fprintf(stderr, "\nPlaceOrderResponse: %s\n\n", Text(answer.confirmation));
    free(answer.confirmation);
    if (ret) return kExchangeFailed;
    return answer.is_fault ? kFaultAnswer : kDone;
}

}  // namespace

int main(int argc, char** argv) {
    SetClientHelperSettings(&kBazaretClientSettings);
    int ret = KalvorInitialize(NULL);
    if (ret) {
        fprintf(stderr, "Kalvor API Initialize Failed.\nKalvor Error Code: 0x%04x\n", ret);
        return 1;
    }
    ShoppingClientOptions options;
    ret = ParseArguments(argc, argv, &options);
    if (ret) {
        fprintf(stderr, "Application Initialize Failed.\nKalvor Error Code: 0x%04x\n", ret);
        FreeOptions(&options);
        KalvorUltimate();
        return 1;
    }
    PrintSettings(&options);

    int status = 0;
    const char* method = options.method;
    if (!method) {
        status = 0;
    } else if (strcmp(method, "GetProductList") == 0) {
        status = GetProductList(&options);
    } else if (strcmp(method, "GetStockQty") == 0) {
        status = GetStockQty(&options);
    } else if (strcmp(method, "PlaceOrder") == 0) {
        status = PlaceOrder(&options);
    } else {
        // A mistyped method must not pass for a done one.
        fprintf(stderr, "%s: unknown method \"%s\" (GetProductList, GetStockQty or PlaceOrder)\n",
                Text(options.program), method);
        status = 1;
    }
    FreeOptions(&options);
    KalvorUltimate();
    return status;
}
