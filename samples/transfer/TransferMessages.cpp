// The transaction request and response of TransferClient.
#include "TransferMessages.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SampleHelpers.h"
#include "Transfer.h"

// By the XML namespace rules a prefix is just a label for its URI. Both request elements can
// therefore share the second prefix although their namespaces are given separately.
static const char* const kTransactionPrefix = "tp";
static const char* const kRequestPrefix = "p";

// Handing NULL to a %s conversion is undefined behaviour, so an absent text is printed as a
// visible word instead.
static const char* TextOrNull(const char* text) { return text ? text : "(null)"; }

// Sets elm's value to text (type "string"; NULL = empty): a toolkit string
// made from the text, set, and released.
static int SetStringValue(KalvorXMLElm* elm, const char* text) {
    // Starts as NULL so that the release below is skipped when no string was made. The release
    // runs whether or not the set succeeded, and the first failing code is returned.
    KalvorString* value = NULL;
    int ret = KalvorStringCreateWithMB(text, &value);
    if (ret == 0) ret = KalvorXMLElmSetValueMB(elm, "string", &value);
    if (value) KalvorStringRelease(value);
    return ret;
}

// Adds the attribute name with the string text to elm, the same way.
static int AddStringAttribute(KalvorXMLElm* elm, const char* name, const char* text) {
    KalvorString* value = NULL;
    // Filled because the call takes an out parameter; nothing here reads or releases it.
    KalvorXMLAttr* attr = NULL;
    int ret = KalvorStringCreateWithMB(text, &value);
    if (ret == 0) ret = KalvorXMLElmAddAttributeMB(elm, name, "string", &value, &attr);
    if (value) KalvorStringRelease(value);
    return ret;
}

// Stores text into *field, freeing what was there.
static void StoreText(char** field, char* text) {
    // Takes ownership of text, which must be malloc'ed or NULL because a later store or clear
    // passes it to free. A first store into a NULL field works too, as free(NULL) does nothing.
    // Storing a field's own pointer back would leave it dangling.
    free(*field);
    *field = text;
}

// Frees what the fields hold, so the struct must be zero-initialized or filled earlier; fields
// with indeterminate values would crash here. The fields end up NULL, which makes a second call
// harmless and lets one struct serve several runs. A new text field in TransferResult must be
// added to this list or it leaks.
void ClearTransferResult(TransferResult* result) {
    char** fields[] = {&result->result,
                       &result->paymentResult,
                       &result->paymentComment,
                       &result->paymentTransactionID,
                       &result->paymentActionResponse,
                       &result->depositResult,
                       &result->depositComment,
                       &result->depositTransactionID,
                       &result->depositActionResponse};
    for (char** field : fields) StoreText(field, NULL);
}

// Reports a failed step under name; true when it failed.
static bool Failed(const char* name, int ret, const char* phrase) {
    // The bool result lets a step be run, reported and tested in one condition. Code 0 prints
    // nothing.
    if (ret) ReportClientError(name, phrase, ret);
    return ret != 0;
}

// One "endpoint" child of TransactionControl (reports under
// "CreateRequestCommon", the phrases naming endpoint1 or endpoint2).
static int AddEndpoint(KalvorBlock* control, const char* request_id, const char* url) {
    static const char* const kName = "CreateRequestCommon";
    // Refilled before each check, whether or not the step failed. With id "1" the longest phrase
    // is "set children:endpoint1 to body part", 35 characters, so it fits.
    char phrase[64];
    KalvorXMLElm* endpoint = NULL;
    int ret = KalvorBlockAddChildMB(control, "endpoint", &endpoint);
    snprintf(phrase, sizeof phrase, "set children:endpoint%s to body part", request_id);
    if (Failed(kName, ret, phrase)) return ret;
    ret = AddStringAttribute(endpoint, "transactionRequestID", request_id);
    snprintf(phrase, sizeof phrase, "set attribute to endpoint%s", request_id);
    if (Failed(kName, ret, phrase)) return ret;
    ret = SetStringValue(endpoint, url);
    snprintf(phrase, sizeof phrase, "set value to endpoint%s", request_id);
    // The last step needs no branch: a failure is reported here, and ret goes back either way.
    Failed(kName, ret, phrase);
    return ret;
}

// The common part of a transaction request: the messaging header block for
// an asynchronous call, and the TransactionControl block.
static int CreateRequestCommon(KalvorEnvelope* envelope, const char* async_flag, const char* bank_a_endpoint,
                               const char* bank_b_endpoint) {
    static const char* const kName = "CreateRequestCommon";
    int ret;
    // Just the exact text "true" adds the header block; "false", as the synchronous call passes,
    // or NULL goes straight to the control block.
    if (async_flag && strcmp(async_flag, "true") == 0) {
        // A failure here is returned without a report at this level; CreateTransferRequest then
        // reports the whole common part as failed.
        ret = AddMessagingHeaderBlock(envelope, async_flag, -1, NULL, 0);
        if (ret) return ret;
    }
    KalvorBlock* control = NULL;
    // The code is assigned inside the argument so that the return below can pass it on. The same
    // pattern is used for the steps that follow.
    if (Failed(kName, ret = KalvorEnvelopeAddBodyBlockMB(envelope, "TransactionControl", &control),
               "add body part"))
        return ret;
    if (Failed(kName, ret = KalvorBlockSetNamespaceMB(control, TRANSACTION_NS, kTransactionPrefix),
               "set namespace to body part"))
        return ret;
    // The ids tie the message together: "1" is the payment at bank A and "2" the deposit at bank
    // B. The same values stand in kPayment and kDeposit, and ReadBodyBlock sorts the answers by
    // them, so they must be changed together.
    ret = AddEndpoint(control, "1", bank_a_endpoint);
    if (!ret) ret = AddEndpoint(control, "2", bank_b_endpoint);
    return ret;
}

// What differs between the payment block and the deposit block.
struct RequestBlockKind {
    const char* name;     // report name
    const char* request;  // "PaymentRequest" or "DepositRequest"
    // Must equal the id that CreateRequestCommon gave to this bank's endpoint.
    const char* request_id;
    const char* ns_uri;
    // Names the child element that holds the other account, seen from this bank.
    const char* peer;  // "to" or "from"
};

static int AddRequestChild(const char* name, KalvorXMLElm* request, const char* child_name,
                           const char* text) {
    // A longer child name would just be cut off in the report, since snprintf keeps within the
    // buffer; the element itself gets the full name.
    char phrase[64];
    KalvorXMLElm* child = NULL;
    int ret = KalvorXMLElmAddChildMB(request, child_name, &child);
    snprintf(phrase, sizeof phrase, "set child:%s to request element", child_name);
    if (Failed(name, ret, phrase)) return ret;
    ret = SetStringValue(child, text);
    snprintf(phrase, sizeof phrase, "set value to %s", child_name);
    Failed(name, ret, phrase);
    return ret;
}

// Builds a TransactionBodyBlock in the transaction's namespace and, inside it, the bank's request
// element in that bank's own namespace, with account, amount and peer added in that order. The
// block hangs in the envelope from the first step on, so a later failure leaves it there half
// built, and the caller has to drop the whole envelope.
static int CreateTransactionBlock(const RequestBlockKind& kind, KalvorEnvelope* envelope, const char* account,
                                  const char* amount, const char* peer) {
    const char* name = kind.name;
    int ret;
    KalvorBlock* block = NULL;
    if (Failed(name, ret = KalvorEnvelopeAddBodyBlockMB(envelope, "TransactionBodyBlock", &block),
               "add body part"))
        return ret;
    if (Failed(name, ret = KalvorBlockSetNamespaceMB(block, TRANSACTION_NS, kTransactionPrefix),
               "set namespace to body part"))
        return ret;
    if (Failed(name, ret = AddStringAttribute(block, "transactionRequestID", kind.request_id),
               "set attribute to body"))
        return ret;
    char phrase[64];
    snprintf(phrase, sizeof phrase, "set child:%s to body part", kind.request);
    KalvorXMLElm* request = NULL;
    if (Failed(name, ret = KalvorBlockAddChildMB(block, kind.request, &request), phrase)) return ret;
    if (Failed(name, ret = KalvorXMLElmSetNamespaceMB(request, kind.ns_uri, kRequestPrefix),
               "set namespace to request element"))
        return ret;
    // Each child is added only if the one before it succeeded, so ret keeps the first failure.
    ret = AddRequestChild(name, request, "account", account);
    if (!ret) ret = AddRequestChild(name, request, "amount", amount);
    if (!ret) ret = AddRequestChild(name, request, kind.peer, peer);
    return ret;
}

static int CreateTransactionPaymentBlock(KalvorEnvelope* envelope, const char* account, const char* amount,
                                         const char* to) {
    // The initializers follow the member order of RequestBlockKind: report name, request element,
    // id, namespace, peer element.
    static const RequestBlockKind kPayment = {"CreateTransactionPaymentBlock", "PaymentRequest", "1",
                                              BANK_A_REQUEST_NS, "to"};
    return CreateTransactionBlock(kPayment, envelope, account, amount, to);
}

static int CreateTransactionDepositBlock(KalvorEnvelope* envelope, const char* account, const char* amount,
                                         const char* from) {
    static const RequestBlockKind kDeposit = {"CreateTransactionDepositBlock", "DepositRequest", "2",
                                              BANK_B_REQUEST_NS, "from"};
    return CreateTransactionBlock(kDeposit, envelope, account, amount, from);
}

// On success the caller owns *envelope and must release it or pass it on for sending. On failure
// *envelope is NULL, because the half-built message stays in env and is released here.
int CreateTransferRequest(const char* bank_a_endpoint, const char* bank_b_endpoint, const char* account_from,
                          const char* account_to, const char* amount, const char* async_flag,
                          KalvorEnvelope** envelope) {
    static const char* const kName = "CreateTransferRequest";
    if (!envelope) return SAMPLE_E_GENERIC;
    *envelope = NULL;
    KalvorEnvelope* env = NULL;
    int ret = KalvorEnvelopeCreateMB("1.1", NULL, &env);
    // Reported twice, under the inner step's name and then under this function's. This gives the
    // same two-level trail as a failure inside CreateRequestCommon, although the envelope is
    // created here.
    if (ret) {
        ReportClientError("CreateRequestCommon", "create envelope", ret);
        ReportClientError(kName, "create common part of request", ret);
        return ret;
    }
    ret = CreateRequestCommon(env, async_flag, bank_a_endpoint, bank_b_endpoint);
    if (Failed(kName, ret, "create common part of request")) {
        KalvorEnvelopeRelease(env);
        return ret;
    }
    ret = CreateTransactionPaymentBlock(env, account_from, amount, account_to);
    if (!Failed(kName, ret, "set paymentBlock")) {
        // The two accounts swap places for the deposit. Moving 500 from 111 to 222 gives a payment
        // block with account 111, amount 500, to 222, and a deposit block with account 222, amount
        // 500, from 111.
        ret = CreateTransactionDepositBlock(env, account_to, amount, account_from);
        Failed(kName, ret, "set depositBlock");
    }
    // Catches a failure of either block: when the payment block fails, the deposit is skipped and
    // ret still holds the payment's code.
    if (ret) {
        KalvorEnvelopeRelease(env);
        return ret;
    }
    *envelope = env;
    return 0;
}

// Call it after CreateTransferRequest, since it looks up the TransactionControl block made there.
// It does not release the envelope on failure; that stays with the caller.
int SetClientTransactionID(KalvorEnvelope* envelope, const char* id) {
    static const char* const kName = "SetClientTransactionID";
    KalvorBlock* control = NULL;
    int ret = KalvorEnvelopeGetBodyBlockMB(envelope, "TransactionControl", &control);
    // A lookup that returns 0 but finds no block is turned into an error, so that the attribute is
    // not added to a NULL element.
    if (!ret && !control) ret = SAMPLE_E_GENERIC;
    if (Failed(kName, ret, "get TransactionControl")) return ret;
    ret = AddStringAttribute(control, "clientTransactionID", id);
    Failed(kName, ret, "set clientTransactionID");
    return ret;
}

// ---- The response ------------------------------------------------------------

int IsPendingResult(const char* result) { return result && strstr(result, " PENDING (transaction ") != NULL; }

// One bank's fields of the TransferResult, and its names in the response.
struct Side {
    // These four point at fields inside the caller's TransferResult, so one reading routine can
    // fill either bank's half. A Side must not outlive that result.
    char** result;
    char** comment;
    char** transaction_id;
    char** action_response;
    const char* response_name;   // "PaymentResponse" or "DepositResponse"
    const char* missing_phrase;  // no response or fault in its block
    const char* action_phrase;
};

// Shared by the helpers below, so their errors are reported under the public function's name.
static const char* const kParseName = "ParseTransactionResponse";

// The value of the attribute name of elm as malloc'ed text; *text stays
// NULL when elm has no such attribute.
static int GetAttributeText(KalvorXMLElm* elm, const char* name, char** text, const char* attr_phrase,
                            const char* value_phrase) {
    *text = NULL;
    KalvorXMLAttr* attr = NULL;
    int ret = KalvorXMLElmGetAttributeMB(elm, name, &attr);
    if (Failed(kParseName, ret, attr_phrase)) return ret;
    // A missing attribute is no error: the caller gets 0 with *text NULL and has to test for both.
    if (!attr) return 0;
    KalvorString* value = NULL;
    ret = KalvorXMLAttrGetValueMB(attr, "string", &value);
    if (!ret) ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, text);
    if (value) KalvorStringRelease(value);
    Failed(kParseName, ret, value_phrase);
    return ret;
}

// A child's text into *field; a failure is reported and leaves the field as
// it was.
static int ReadIntoField(KalvorXMLElm* elm, const char* child, char** field, const char* phrase) {
    // Read into a local first, so that the field's old text is replaced only once the new one is
    // there. When the read succeeds but yields no text, the field also keeps its value.
    char* text = NULL;
    int ret = GetStringParameter(elm, child, &text);
    if (Failed(kParseName, ret, phrase)) {
        free(text);
        return ret;
    }
    if (text) StoreText(field, text);
    return 0;
}

// The bank's PaymentResponse or DepositResponse. Returns the code of the
// transaction identifier's read.
static int ReadBankResponse(KalvorXMLElm* response, const Side& side) {
    // These two reads report their own failures, but their codes are not passed on; a bank answer
    // without a readable comment can still return 0.
    ReadIntoField(response, "TransactionResult", side.result, "get payment resultstring");
    ReadIntoField(response, "Comment", side.comment, "get payment commentstring");
    // The element is fetched again, apart from its text, because the transaction id is an
    // attribute on it.
    KalvorXMLElm* element = NULL;
    int ret = KalvorXMLElmGetChildMB(response, "TransactionResult", &element);
    if (!ret && !element) ret = SAMPLE_E_GENERIC;
    if (Failed(kParseName, ret, "get payment result element")) return ret;
    char* id = NULL;
    KalvorXMLAttr* attr = NULL;
    ret = KalvorXMLElmGetAttributeMB(element, "transactionID", &attr);
    // Here a missing attribute counts as an error, unlike in GetAttributeText.
    if (!ret && !attr) ret = SAMPLE_E_GENERIC;
    if (Failed(kParseName, ret, "get transaction ID attribute")) return ret;
    KalvorString* value = NULL;
    ret = KalvorXMLAttrGetValueMB(attr, "string", &value);
    if (!ret) ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, &id);
    if (value) KalvorStringRelease(value);
    if (Failed(kParseName, ret, "get transaction ID value")) {
        free(id);
        return ret;
    }
    // Ownership of id passes to the result; on the failure path above it is freed instead.
    StoreText(side.transaction_id, id);
    return 0;
}

// Outcome of one body block of the walk.
enum BlockStep { kNextBlock, kStopWalk };

// Sorts one block in two steps: its request id picks the bank, then its name tells whether it
// carries the bank's answer or the outcome of the action. The walk stops when the id, the name or
// a fault cannot be read; other outcomes let it go on to the next block.
static BlockStep ReadBodyBlock(KalvorBlock* block, TransferResult* result, int* code) {
    char* request_id = NULL;
    int ret = GetAttributeText(block, "transactionRequestID", &request_id, "get request ID attribute",
                               "get request ID attribute");
    if (ret) {
        *code = ret;
        free(request_id);
        return kStopWalk;
    }
    // A block without an id belongs to neither bank and is passed over with *code unchanged.
    if (!request_id) return kNextBlock;

    // The initializers go by position. Reordering the members of Side would compile and silently
    // put, say, the comment into the result field, as the four pointers have the same type.
    const Side payment = {
        &result->paymentResult,         &result->paymentComment, &result->paymentTransactionID,
        &result->paymentActionResponse, "PaymentResponse",       "get Response Block from Bank Service A",
        "get payment action result"};
    const Side deposit = {
        &result->depositResult,         &result->depositComment, &result->depositTransactionID,
        &result->depositActionResponse, "DepositResponse",       "get Response Block from Bank Service B",
        "get deposit action result"};
    // An id such as "3" matches neither bank and gives NULL, so its block is skipped without an
    // error.
    const Side* side = strcmp(request_id, "1") == 0   ? &payment
                       : strcmp(request_id, "2") == 0 ? &deposit
                                                      : NULL;
    // The choice is made, so the id can be freed before the early return below.
    free(request_id);
    if (!side) return kNextBlock;

    KalvorString* name = NULL;
    ret = KalvorBlockGetName(block, &name);
    char* block_name = NULL;
    if (!ret) ret = KalvorStringGetStringMBWithAllocator(name, NULL, NULL, &block_name);
    if (name) KalvorStringRelease(name);
    if (Failed(kParseName, ret, "get bodyblock name")) {
        *code = ret;
        free(block_name);
        return kStopWalk;
    }

    BlockStep step = kNextBlock;
    if (strcmp(block_name, "TransactionBodyBlock") == 0) {
        KalvorXMLElm* answer = NULL;
        // Whether the child exists is judged by the pointer, which therefore starts as NULL. A
        // Fault is looked for only when the bank's normal response is absent.
        KalvorBlockGetChildMB(block, side->response_name, &answer);
        KalvorXMLElm* fault = NULL;
        if (!answer) KalvorBlockGetChildMB(block, "Fault", &fault);
        if (answer) {
            *code = ReadBankResponse(answer, *side);
        } else if (fault) {
            // The bank's fault shows through the side's fields.
            ret = ParseFaultMessage(fault, side->transaction_id, side->result, side->action_response,
                                    side->comment);
            // An unreadable fault ends the walk, but block_name is still freed below because step
            // is set instead of returning at once.
            if (Failed(kParseName, ret, "parse fault message")) {
                *code = ret;
                step = kStopWalk;
            }
        } else {
            ReportClientError(kParseName, side->missing_phrase, SAMPLE_E_GENERIC);
        }
    } else if (strcmp(block_name, "TransactionActionResponseBodyBlock") == 0) {
        *code = ReadIntoField(block, "TransactionActionResponse", side->action_response, side->action_phrase);
    } else {
        // An unknown block name sets an error code but leaves step at kNextBlock, so the blocks
        // after it are still read.
        fprintf(stderr, "%s: %s\n", "Invalid block name", block_name);
        *code = SAMPLE_E_GENERIC;
    }
    free(block_name);
    return step;
}

// Goes to stderr and is reached only when the walk ran to its end; fields that no block filled
// show as "(null)".
static void PrintSummary(const TransferResult* r) {
    fprintf(stderr,
            "\nResponse: paymentResult = %s\nResponse: paymentComment = %s\n"
            "Response: paymentTransactionID = %s\nResponse: paymentActionResponse = %s\n"
            "\nResponse: depositResult = %s\nResponse: depositComment = %s\n"
            "Response: depositTransactionID = %s\nResponse: depositActionResponse = %s\n",
            TextOrNull(r->paymentResult), TextOrNull(r->paymentComment), TextOrNull(r->paymentTransactionID),
            TextOrNull(r->paymentActionResponse), TextOrNull(r->depositResult), TextOrNull(r->depositComment),
            TextOrNull(r->depositTransactionID), TextOrNull(r->depositActionResponse));
}

// Reads the common part first, then the overall result, then the banks' blocks one at a time.
// Fields are replaced as they are read, so after an error the result may be partly filled; the
// caller clears it before the call and after use.
int ParseTransactionResponse(KalvorEnvelope* response, TransferResult* result) {
    KalvorBlock* block = NULL;
    int is_fault = 0;
    int ret = ParseResponseCommon(response, "TransactionResponse", &block, &is_fault);
    if (Failed(kParseName, ret, "parse common part of response")) return ret;
    if (is_fault) {
        // A fault answer was read successfully, hence the 0. The caller tells it apart by this
        // text: OutcomeStatus finds that "Fault" is not "COMMITTED" and returns
        // kStatusNotCommitted.
        StoreText(&result->result, strdup("Fault"));
        return 0;
    }
    char* text = NULL;
    ret = GetStringParameter(block, "Result", &text);
    if (Failed(kParseName, ret, "get resultstring")) {
        free(text);
        return ret;
    }
    // Stored even when text is NULL; OutcomeStatus takes a NULL result as a failed exchange.
    StoreText(&result->result, text);
    fprintf(stderr, "\nResponse: result = %s\n", TextOrNull(result->result));

    int code = 0;
    KalvorBlock* next = NULL;
    // The last block is handed back in next to ask for the one after it, so next must keep its
    // value between rounds. A non-zero return or a NULL block ends the loop.
    while (KalvorEnvelopeGetNextBodyBlock(response, &next) == 0 && next) {
        // Stopping early skips the summary, but the fields read so far stay in result.
        if (ReadBodyBlock(next, result, &code) == kStopWalk) return code;
    }
    PrintSummary(result);
    return code;
}
