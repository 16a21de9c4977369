#include "transaction.h"

#include "soap.h"
#include "store.h"

#include <kalvor_build_settings.h>

#include <time.h>

#include <vector>

namespace messaging {

namespace {

const char* const kTransactionNs = KALVOR_SERVICES_NS("/Transaction/");

struct Part {
    std::string request_id;
    std::string endpoint;
    std::string request_markup;  // the bank's request element
    std::string method;          // its local name, sent as SOAPAction
    bool success = false;
    bool has_result = false;  // the bank answered with a TransactionResult
    std::string bank_result;
    std::string bank_transaction_id;
    std::string answer_markup;  // what goes into the TransactionBodyBlock
    bool action_sent = false;
    bool confirmed = false;
    std::string action_answer;
    std::string action_markup;  // what goes into the TransactionActionResponseBodyBlock
};

long long now_seconds() { return static_cast<long long>(time(nullptr)); }

bool set_attribute_text(KalvorXMLElm* elm, const char* name, const std::string& value) {
    KalvorString* s = nullptr;
    if (KalvorStringCreateWithMB(value.c_str(), &s) != KALVOR_OK) return false;
    String owned(s);
    return KalvorXMLElmSetAttributeValueMB(elm, name, "string", &s) == KALVOR_OK;
}

// The answer's first body block as a piece to carry, or a fault saying why not.
std::string carried(const Context& ctx, KalvorBlock* block, const std::string& endpoint) {
    std::string markup;
    if (block && serialize_element(block, markup) == KALVOR_OK && is_portable_piece(markup)) return markup;
    return fault_markup("Server", "the answer of " + endpoint + " could not be carried over", ctx.self);
}

// Reads the TransactionControl endpoints and the request blocks; on a
// fault in the request returns it.
Envelope read_request(const Context& ctx, KalvorEnvelope* request, KalvorBlock* control, std::vector<Part>& parts) {
    std::vector<std::pair<std::string, std::string>> endpoints;  // request id, URL
    for (KalvorXMLElm* e = nullptr; KalvorXMLElmGetNextChild(control, &e) == KALVOR_OK && e;) {
        if (local_name(e) != "endpoint") continue;
        std::string id, url;
        if (!attribute_text(e, "transactionRequestID", id))
            return client_fault(ctx, "a TransactionControl endpoint has no transactionRequestID");
        if (!element_text(e, url) || url.empty())
            return client_fault(ctx, "the TransactionControl endpoint " + id + " names no URL");
        for (const auto& known : endpoints)
            if (known.first == id) return client_fault(ctx, "transactionRequestID " + id + " is named twice");
        if (!ctx.config.endpoint_allowed(url))
            return client_fault(ctx, "the transaction endpoint is not allowed: \"" + url + "\"");
        endpoints.emplace_back(id, url);
    }
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(request, &b) == KALVOR_OK && b;) {
        if (local_name(b) != "TransactionBodyBlock" || !in_namespace(b, kTransactionNs)) continue;
        Part part;
        if (!attribute_text(b, "transactionRequestID", part.request_id))
            return client_fault(ctx, "a TransactionBodyBlock has no transactionRequestID");
        for (const Part& p : parts)
            if (p.request_id == part.request_id)
                return client_fault(ctx, "two TransactionBodyBlocks have transactionRequestID " + part.request_id);
        for (const auto& known : endpoints)
            if (known.first == part.request_id) part.endpoint = known.second;
        if (part.endpoint.empty())
            return client_fault(ctx, "no endpoint is named for transactionRequestID " + part.request_id);
        KalvorXMLElm* inner = nullptr;
        if (KalvorXMLElmGetNextChild(b, &inner) != KALVOR_OK || !inner)
            return client_fault(ctx, "the TransactionBodyBlock " + part.request_id + " holds no request");
        part.method = local_name(inner);
        if (serialize_element(inner, part.request_markup) != KALVOR_OK)
            return server_fault(ctx, "cannot read the TransactionBodyBlock " + part.request_id);
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return client_fault(ctx, "the transaction holds no TransactionBodyBlock");
    return nullptr;
}

void send_request(const Context& ctx, Part& part) {
    Envelope env;
    int rc = compose_envelope({}, {part.request_markup}, env);
    KalvorBlock* block = rc == KALVOR_OK ? first_body_block(env.get()) : nullptr;
    if (!block || !set_attribute_text(block, "transactionRequestID", part.request_id)) {
        part.answer_markup = fault_markup("Client", "the request for " + part.endpoint +
                                                        " uses namespace prefixes declared outside it", ctx.self);
        return;
    }
    PostResult r = post(part.endpoint, part.method.c_str(), env.get());
    if (r.code != KALVOR_OK) {
        part.answer_markup = fault_markup("Server", "the bank at " + part.endpoint + " did not answer: " + r.detail,
                                          ctx.self);
        return;
    }
    KalvorBlock* answer = first_body_block(r.response.get());
    part.answer_markup = carried(ctx, answer, part.endpoint);
    if (!answer || local_name(answer) == "Fault") return;
    KalvorXMLElm* result = nullptr;
    if (KalvorXMLElmGetChildMB(answer, "TransactionResult", &result) != KALVOR_OK || !result) return;
    part.has_result = true;
    element_text(result, part.bank_result);
    attribute_text(result, "transactionID", part.bank_transaction_id);
    part.success = part.bank_result == "SUCCESS";
}

void send_action(const Context& ctx, Part& part, const std::string& decision) {
    part.action_sent = true;
    KalvorEnvelope* raw = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* value = nullptr;
    bool built = KalvorEnvelopeCreateMB("1.1", nullptr, &raw) == KALVOR_OK;
    Envelope env(raw);
    built = built && KalvorEnvelopeAddBodyBlockMB(raw, "TransactionAction", &block) == KALVOR_OK &&
            KalvorBlockSetNamespaceMB(block, kTransactionNs, "t") == KALVOR_OK &&
            set_attribute_text(block, "transactionID", part.bank_transaction_id) &&
            set_attribute_text(block, "transactionRequestID", part.request_id) &&
            KalvorStringCreateWithMB(decision.c_str(), &value) == KALVOR_OK;
    String owned(value);
    built = built && KalvorBlockSetValueMB(block, "string", &value) == KALVOR_OK;
    if (!built) {
        part.action_markup = fault_markup("Server", "cannot build the " + decision + " request", ctx.self);
        return;
    }
    PostResult r = post(part.endpoint, "TransactionAction", env.get());
    if (r.code != KALVOR_OK) {
        part.action_markup = fault_markup(
            "Server", "the bank at " + part.endpoint + " did not answer the " + decision + ": " + r.detail, ctx.self);
        return;
    }
    KalvorBlock* answer = first_body_block(r.response.get());
    part.action_markup = carried(ctx, answer, part.endpoint);
    if (!answer || local_name(answer) != "TransactionActionResponse") return;
    element_text(answer, part.action_answer);
    part.confirmed = part.action_answer == (decision == "COMMIT" ? "COMMITED" : "ROLLBACKED");
}

std::vector<TransactionPart> records(const std::vector<Part>& parts) {
    std::vector<TransactionPart> out;
    for (const Part& p : parts)
        out.push_back({p.request_id, p.endpoint, p.bank_result, p.bank_transaction_id, p.action_answer});
    return out;
}

std::string wrapped(const char* name, const std::string& request_id, const std::string& inner) {
    return std::string("<tp:") + name + " xmlns:tp=\"" + xml_escape(kTransactionNs) + "\" transactionRequestID=\"" +
           xml_escape(request_id) + "\">" + inner + "</tp:" + name + ">";
}

Envelope answer(const Context& ctx, const std::vector<Part>& parts, const std::string& outcome) {
    KalvorEnvelope* raw = nullptr;
    KalvorBlock* response = nullptr;
    std::string head;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, &raw) != KALVOR_OK) return nullptr;
    Envelope scratch(raw);
    if (KalvorEnvelopeAddBodyBlockMB(raw, "TransactionResponse", &response) != KALVOR_OK ||
        KalvorBlockSetNamespaceMB(response, kTransactionNs, "tp") != KALVOR_OK ||
        set_child_text(response, "Result", outcome) != KALVOR_OK || serialize_element(response, head) != KALVOR_OK)
        return server_fault(ctx, "the transaction ended " + outcome + ", but its answer could not be built");
    std::vector<std::string> body{head};
    for (const Part& p : parts) {
        body.push_back(wrapped("TransactionBodyBlock", p.request_id, p.answer_markup));
        if (p.action_sent) body.push_back(wrapped("TransactionActionResponseBodyBlock", p.request_id, p.action_markup));
    }
    Envelope env;
    if (compose_envelope({}, body, env) != KALVOR_OK)
        return server_fault(ctx, "the transaction ended " + outcome + ", but its answer could not be built");
    return env;
}

}  // namespace

bool is_transaction_request(KalvorBlock* block) {
    return local_name(block) == "TransactionControl" && in_namespace(block, kTransactionNs);
}

Envelope run_transaction(const Context& ctx, KalvorEnvelope* request) {
    std::vector<Part> parts;
    if (Envelope fault = read_request(ctx, request, first_body_block(request), parts)) return fault;

    Store store;
    long long id = 0;
    if (!store.open(ctx.config.store) || !store.begin_transaction(ctx.message_id, now_seconds(), records(parts), id))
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
    store.record_outcome(id, records(parts), outcome, now_seconds());
    return answer(ctx, parts, outcome);
}

}  // namespace messaging
