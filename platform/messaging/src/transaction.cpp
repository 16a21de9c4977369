#include "transaction.h"

#include "log.h"
#include "store.h"

#include <kalvor_build_settings.h>

#include <vector>

namespace messaging {

namespace {

const char* const kTransactionNs = KALVOR_TRANSACTION_NS;

// What a transaction may ask a bank for: a transfer is one of each.
struct RequestKind {
    const char* name;
    const char* ns;
};
const RequestKind kRequestKinds[] = {{"PaymentRequest", KALVOR_PAYMENT_REQUEST_NS},
                                     {"DepositRequest", KALVOR_DEPOSIT_REQUEST_NS}};

struct Part : RequestedPart {
    explicit Part(RequestedPart requested) : RequestedPart(std::move(requested)) {}
    bool success = false;
    bool has_result = false;  // the bank answered with a TransactionResult
    std::string bank_result;
    std::string bank_transaction_id;
    kalvor::Envelope answer;  // its first body block goes into the TransactionBodyBlock
    bool action_sent = false;
    bool confirmed = false;
    std::string action_answer;
    kalvor::Envelope action;  // its first body block goes into the TransactionActionResponseBodyBlock
};

// The bank's answer when it has a body block to carry, else a fault saying so.
kalvor::Envelope carried(const Context& ctx, kalvor::Envelope answer, const std::string& endpoint) {
    if (kalvor::first_body_block(answer.get())) return answer;
    return server_fault(ctx, "the answer of " + endpoint + " could not be carried over");
}

// The bank's request: a copy of its request element as the body block of an
// envelope of its own, with the transactionRequestID added.
int bank_request(const Part& part, kalvor::Envelope& out) {
    KalvorBlock* block = nullptr;
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockCopy(out.get(), part.request, &block);
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", part.request_id);
    return rc;
}

void send_request(const Context& ctx, Part& part) {
    kalvor::Envelope env;
    if (int rc = bank_request(part, env); rc != KALVOR_OK) {
        part.answer = server_fault(
            ctx, "cannot build the request for " + part.endpoint + ": " + KalvorGetErrorString(rc));
        return;
    }
    PostResult r = post(part.endpoint, part.method.c_str(), env.get());
    if (r.code != KALVOR_OK) {
        part.answer = server_fault(ctx, "the bank at " + part.endpoint + " did not answer: " + r.detail);
        return;
    }
    part.answer = carried(ctx, std::move(r.response), part.endpoint);
    KalvorBlock* answer = kalvor::first_body_block(part.answer.get());
    if (kalvor::local_name(answer) == "Fault") return;
    KalvorXMLElm* result = nullptr;
    if (KalvorXMLElmGetChildMB(answer, "TransactionResult", &result) != KALVOR_OK || !result) return;
    part.has_result = true;
    part.bank_result = kalvor::text_of(result).value_or(std::string());
    part.bank_transaction_id = kalvor::attribute_text(result, "transactionID").value_or(std::string());
    part.success = part.bank_result == "SUCCESS";
}

// The TransactionAction that tells the bank the decision.
int action_request(const Part& part, const std::string& decision, kalvor::Envelope& out) {
    KalvorBlock* block = nullptr;
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(out.get(), "TransactionAction", &block);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(block, kTransactionNs, "t");
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionID", part.bank_transaction_id);
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", part.request_id);
    if (rc == KALVOR_OK) rc = kalvor::set_text(block, decision);
    return rc;
}

void send_action(const Context& ctx, Part& part, const std::string& decision) {
    part.action_sent = true;
    kalvor::Envelope env;
    if (action_request(part, decision, env) != KALVOR_OK) {
        part.action = server_fault(ctx, "cannot build the " + decision + " request");
        return;
    }
    PostResult r = post(part.endpoint, "TransactionAction", env.get());
    if (r.code != KALVOR_OK) {
        part.action = server_fault(
            ctx, "the bank at " + part.endpoint + " did not answer the " + decision + ": " + r.detail);
        return;
    }
    part.action = carried(ctx, std::move(r.response), part.endpoint);
    KalvorBlock* answer = kalvor::first_body_block(part.action.get());
    if (kalvor::local_name(answer) != "TransactionActionResponse") return;
    part.action_answer = kalvor::text_of(answer).value_or(std::string());
    part.confirmed = part.action_answer == (decision == "COMMIT" ? "COMMITED" : "ROLLBACKED");
}

std::vector<TransactionPart> records(const std::vector<Part>& parts) {
    std::vector<TransactionPart> out;
    for (const Part& p : parts)
        out.push_back({p.request_id, p.endpoint, p.bank_result, p.bank_transaction_id, p.action_answer});
    return out;
}

// Appends to env a block of that name in the transaction namespace, for
// request_id, holding a copy of carried's first body block.
int add_wrapped(KalvorEnvelope* env, const char* name, const std::string& request_id,
                KalvorEnvelope* carried) {
    KalvorBlock* block = nullptr;
    KalvorXMLElm* copy = nullptr;
    int rc = KalvorEnvelopeAddBodyBlockMB(env, name, &block);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(block, kTransactionNs, "tp");
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", request_id);
    if (rc == KALVOR_OK) rc = KalvorXMLElmAppendCopy(block, kalvor::first_body_block(carried), &copy);
    return rc;
}

// One line in the server's log for every transaction: how it ended, and
// each bank's transaction id and answer to the action.
void log_outcome(long long id, const std::string& message_id, const std::vector<Part>& parts,
                 const std::string& outcome, bool recorded) {
    std::string line = "transaction " + std::to_string(id);
    if (!message_id.empty()) line += " (asynchronous call " + message_id + ")";
    line += ": " + outcome;
    for (const Part& p : parts)
        line += "; " + p.request_id + " " + p.method + " at " + p.endpoint + ": " +
                (p.has_result ? p.bank_result + " transactionID \"" + p.bank_transaction_id + "\""
                              : "no result") +
                (p.action_sent ? ", " + (p.action_answer.empty() ? "unconfirmed" : p.action_answer) : "");
    if (!recorded) line += "; the outcome could not be recorded";
    log_line(line);
}

int build_answer(const std::vector<Part>& parts, const std::string& outcome, kalvor::Envelope& out) {
    KalvorBlock* response = nullptr;
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(out.get(), "TransactionResponse", &response);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(response, kTransactionNs, "tp");
    if (rc == KALVOR_OK) rc = kalvor::set_child_text(response, "Result", outcome);
    for (const Part& p : parts) {
        if (rc == KALVOR_OK)
            rc = add_wrapped(out.get(), "TransactionBodyBlock", p.request_id, p.answer.get());
        if (rc == KALVOR_OK && p.action_sent)
            rc = add_wrapped(out.get(), "TransactionActionResponseBodyBlock", p.request_id, p.action.get());
    }
    return rc;
}

// "{namespace}name" of an element, for a fault text.
std::string qualified(KalvorXMLElm* elm) {
    const std::string ns = kalvor::namespace_uri(elm);
    return (ns.empty() ? "" : "{" + ns + "}") + kalvor::local_name(elm);
}

bool is_action(KalvorXMLElm* elm) {
    return kalvor::local_name(elm) == "TransactionAction" && kalvor::in_namespace(elm, kTransactionNs);
}

const char* const kActionRefused =
    "a transaction request may not hold a TransactionAction: only the messaging server decides COMMIT "
    "or ROLLBACK";

// The endpoints TransactionControl names, by transactionRequestID.
kalvor::Envelope read_endpoints(const Context& ctx, KalvorBlock* control,
                                std::vector<std::pair<std::string, std::string>>& endpoints) {
    for (KalvorXMLElm* e = nullptr; KalvorXMLElmGetNextChild(control, &e) == KALVOR_OK && e;) {
        if (is_action(e)) return client_fault(ctx, kActionRefused);
        if (kalvor::local_name(e) != "endpoint") continue;
        std::optional<std::string> id = kalvor::attribute_text(e, "transactionRequestID");
        if (!id) return client_fault(ctx, "a TransactionControl endpoint has no transactionRequestID");
        std::optional<std::string> url = kalvor::text_of(e);
        if (!url || url->empty())
            return client_fault(ctx, "the TransactionControl endpoint " + *id + " names no URL");
        for (const auto& known : endpoints)
            if (known.first == *id)
                return client_fault(ctx, "transactionRequestID " + *id + " is named twice");
        if (!ctx.config.endpoint_allowed(*url))
            return client_fault(ctx, "the transaction endpoint is not allowed: \"" + *url + "\"");
        endpoints.emplace_back(*id, *url);
    }
    return nullptr;
}

// The one request element of a TransactionBodyBlock, when it is a payment
// or a deposit; else the fault that refuses it.
kalvor::Envelope read_bank_request(const Context& ctx, KalvorBlock* block, RequestedPart& part) {
    const std::string& id = part.request_id;
    KalvorXMLElm* request = nullptr;
    int count = 0;
    for (KalvorXMLElm* c = nullptr; KalvorXMLElmGetNextChild(block, &c) == KALVOR_OK && c; ++count) {
        if (is_action(c)) return client_fault(ctx, kActionRefused);
        if (!request) request = c;
    }
    if (!request) return client_fault(ctx, "the TransactionBodyBlock " + id + " holds no request");
    if (count > 1)
        return client_fault(ctx, "the TransactionBodyBlock " + id + " holds more than one request");
    for (const RequestKind& kind : kRequestKinds)
        if (kalvor::local_name(request) == kind.name && kalvor::in_namespace(request, kind.ns)) {
            part.request = request;
            part.method = kind.name;
            return nullptr;
        }
    return client_fault(ctx, "the TransactionBodyBlock " + id + " holds " + qualified(request) +
                                 ", which is neither a PaymentRequest nor a DepositRequest");
}

}  // namespace

kalvor::Envelope read_transaction_request(const Context& ctx, KalvorEnvelope* request,
                                          std::vector<RequestedPart>& parts) {
    parts.clear();
    std::vector<std::pair<std::string, std::string>> endpoints;  // request id, URL
    if (kalvor::Envelope fault = read_endpoints(ctx, kalvor::first_body_block(request), endpoints))
        return fault;
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(request, &b) == KALVOR_OK && b;) {
        if (is_action(b)) return client_fault(ctx, kActionRefused);
        if (kalvor::local_name(b) != "TransactionBodyBlock" || !kalvor::in_namespace(b, kTransactionNs))
            continue;
        RequestedPart part;
        std::optional<std::string> id = kalvor::attribute_text(b, "transactionRequestID");
        if (!id) return client_fault(ctx, "a TransactionBodyBlock has no transactionRequestID");
        part.request_id = *id;
        for (const RequestedPart& p : parts)
            if (p.request_id == part.request_id)
                return client_fault(ctx,
                                    "two TransactionBodyBlocks have transactionRequestID " + part.request_id);
        if (kalvor::Envelope fault = read_bank_request(ctx, b, part)) return fault;
        for (const auto& known : endpoints)
            if (known.first == part.request_id) part.endpoint = known.second;
        if (part.endpoint.empty())
            return client_fault(ctx, "no endpoint is named for transactionRequestID " + part.request_id);
        for (const RequestedPart& p : parts)
            if (p.method == part.method)
                return client_fault(ctx, "the transaction holds more than one " + part.method);
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return client_fault(ctx, "the transaction holds no TransactionBodyBlock");
    for (const RequestKind& kind : kRequestKinds) {
        bool found = false;
        for (const RequestedPart& p : parts) found = found || p.method == kind.name;
        if (!found) return client_fault(ctx, std::string("the transaction holds no ") + kind.name);
    }
    return nullptr;
}

bool is_transaction_request(KalvorBlock* block) {
    return kalvor::local_name(block) == "TransactionControl" && kalvor::in_namespace(block, kTransactionNs);
}

kalvor::Envelope run_transaction(const Context& ctx, KalvorEnvelope* request) {
    std::vector<RequestedPart> requested;
    if (kalvor::Envelope fault = read_transaction_request(ctx, request, requested)) return fault;
    std::vector<Part> parts;
    for (RequestedPart& r : requested) parts.emplace_back(std::move(r));

    Store store;
    long long id = 0;
    if (!store.open(ctx.config.store) ||
        !store.begin_transaction(ctx.message_id, now_seconds(), records(parts), id))
        return server_fault(ctx, "the transaction was not started: " + store.error());

    bool all_succeeded = true;
    for (Part& p : parts) {
        send_request(ctx, p);
        all_succeeded = all_succeeded && p.success;
    }
    // Nothing is committed that the store does not know was decided.
    std::string decision = all_succeeded ? "COMMIT" : "ROLLBACK";
    if (!store.record_decision(id, records(parts), decision) && decision == "COMMIT") {
        decision = "ROLLBACK";
        store.record_decision(id, records(parts), decision);
    }

    bool all_confirmed = true;
    for (Part& p : parts) {
        if (!p.has_result) continue;  // no bank transaction to settle
        send_action(ctx, p, decision);
        all_confirmed = all_confirmed && p.confirmed;
    }
    const char* outcome = decision == "COMMIT" ? (all_confirmed ? kCommitted : kCommitIncomplete)
                                               : (all_confirmed ? kRolledBack : kRollbackIncomplete);
    const bool recorded = store.record_outcome(id, records(parts), outcome, now_seconds());
    log_outcome(id, ctx.message_id, parts, outcome, recorded);
    kalvor::Envelope answer;
    if (build_answer(parts, outcome, answer) != KALVOR_OK)
        return server_fault(
            ctx, std::string("the transaction ended ") + outcome + ", but its answer could not be built");
    return answer;
}

}  // namespace messaging
