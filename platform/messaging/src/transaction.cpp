#include "transaction.h"

#include "log.h"
#include "process_claim.h"
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// A request whose bank was not reached at all: nothing was sent to it.
bool unreached(int code) { return code == KALVOR_E_CONNECT || code == KALVOR_E_URL; }

// The bank's answer when it has a body block to carry, else a fault saying so.
kalvor::Envelope carried(const Context& ctx, kalvor::Envelope answer, const std::string& endpoint) {
    if (kalvor::first_body_block(answer.get())) return answer;
    return server_fault(ctx, "the answer of " + endpoint + " could not be carried over");
}

std::string serialized(KalvorEnvelope* env) {
    std::string text;
    if (!env || kalvor::serialize(env, text) != KALVOR_OK) text.clear();
    return text;
}

// The bank's request: a copy of its request element as the body block of an
// envelope of its own, with the transactionRequestID added.
int bank_request(const RequestedPart& part, kalvor::Envelope& out, KalvorBlock*& block) {
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockCopy(out.get(), part.request, &block);
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", part.request_id);
    return rc;
}

// Reads the bank's answer into part: its result and transaction id, and
// whether it may hold work under this transaction. Only a fault is taken as
// the bank's refusal; an answer that is neither leaves it in doubt.
void read_answer(const Context& ctx, PostResult r, TransactionPart& part) {
    kalvor::Envelope answer = carried(ctx, std::move(r.response), part.endpoint);
    part.answer = serialized(answer.get());
    KalvorBlock* block = kalvor::first_body_block(answer.get());
    if (kalvor::local_name(block) == "Fault") {
        part.needs_action = false;
        return;
    }
    KalvorXMLElm* result = nullptr;
    if (KalvorXMLElmGetChildMB(block, "TransactionResult", &result) != KALVOR_OK || !result) return;
    part.bank_result = kalvor::text_of(result).value_or(std::string());
    part.bank_transaction_id = kalvor::attribute_text(result, "transactionID").value_or(std::string());
}

// Sends one bank its request. The store knows the bank was asked before the
// request goes out, and its answer as soon as it came.
void send_request(const Context& ctx, Store& store, const TransactionRecord& t,
                  const RequestedPart& requested, TransactionPart& part, kalvor::Envelope& env,
                  KalvorBlock* block) {
    part.needs_action = true;
    part.settled = false;
    if (kalvor::set_attribute_text(block, "globalTransactionID", t.global_id) != KALVOR_OK ||
        !store.record_part(t.id, part)) {
        part.needs_action = false;
        part.settled = true;
        part.answer =
            serialized(server_fault(ctx, "the request for " + part.endpoint + " was not sent: " +
                                             (store.error().empty() ? "it cannot be built" : store.error()))
                           .get());
        return;
    }
    PostResult r = post(ctx, part.endpoint, requested.method.c_str(), env.get());
    if (r.code != KALVOR_OK) {
        part.needs_action = !unreached(r.code);  // it may have done the work all the same
        part.answer = serialized(
            server_fault(ctx, "the bank at " + part.endpoint + " did not answer: " + r.detail).get());
    } else {
        read_answer(ctx, std::move(r), part);
    }
    part.settled = !part.needs_action;
    store.record_part(t.id, part);
}

// Appends to env a block of that name in the transaction namespace, for
// request_id, holding a copy of the first body block of the envelope text.
int add_wrapped(const Context& ctx, KalvorEnvelope* env, const char* name, const std::string& request_id,
                const std::string& text) {
    kalvor::Envelope carried;
    if (kalvor::parse(text, carried) != KALVOR_OK || !kalvor::first_body_block(carried.get()))
        carried = server_fault(ctx, "the bank for " + request_id + " has not answered yet");
    if (!carried) return KALVOR_E_NO_MEMORY;
    KalvorBlock* block = nullptr;
    KalvorXMLElm* copy = nullptr;
    int rc = KalvorEnvelopeAddBodyBlockMB(env, name, &block);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(block, kTransactionNs, "tp");
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", request_id);
    if (rc == KALVOR_OK) rc = KalvorXMLElmAppendCopy(block, kalvor::first_body_block(carried.get()), &copy);
    return rc;
}

// The TransactionResponse: how the transaction stands, and each bank's
// answers as recorded.
kalvor::Envelope build_answer(const Context& ctx, const TransactionRecord& t) {
    kalvor::Envelope out;
    KalvorBlock* response = nullptr;
    const std::string result = result_text(t);
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(out.get(), "TransactionResponse", &response);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(response, kTransactionNs, "tp");
    if (rc == KALVOR_OK) rc = kalvor::set_child_text(response, "Result", result);
    for (const TransactionPart& p : t.parts) {
        if (rc == KALVOR_OK) rc = add_wrapped(ctx, out.get(), "TransactionBodyBlock", p.request_id, p.answer);
        if (rc == KALVOR_OK && !p.action.empty())
            rc = add_wrapped(ctx, out.get(), "TransactionActionResponseBodyBlock", p.request_id, p.action);
    }
    if (rc != KALVOR_OK)
        return server_fault(ctx, "the transaction stands " + result + ", but its answer could not be built");
    return out;
}

// A request whose clientTransactionID the store knows: the decision goes
// again to the banks that have not confirmed it (unless the transaction is
// in the hands of a live process), and the answer says how it stands.
kalvor::Envelope answer_repeat(const Context& ctx, Store& store, long long id) {
    const std::string owner = this_process_claim();
    const long long now = now_seconds();
    TransactionRecord t;
    switch (store.claim_transaction(id, owner, now, now + kRunClaimSeconds, claim_owner_alive, t)) {
    case Store::Claim::Claimed: settle(ctx, store, t, owner, kActionTimeoutMs, "(repeated)"); break;
    case Store::Claim::Held:
        if (!store.find_transaction(id, t))
            return server_fault(
                ctx, "the transaction " + std::to_string(id) + " cannot be read: " + store.error());
        break;
    case Store::Claim::Finished: break;
    case Store::Claim::Failed:
        return server_fault(ctx,
                            "the transaction " + std::to_string(id) + " cannot be read: " + store.error());
    }
    return build_answer(ctx, t);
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

kalvor::Envelope read_client_transaction_id(const Context& ctx, KalvorEnvelope* request, std::string& id) {
    id = kalvor::attribute_text(kalvor::first_body_block(request), "clientTransactionID")
             .value_or(std::string());
    const bool usable =
        !id.empty() && id.size() <= 64 &&
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-") ==
            std::string::npos;
    if (usable || !kalvor::attribute_text(kalvor::first_body_block(request), "clientTransactionID"))
        return nullptr;
    return client_fault(
        ctx,
        "the clientTransactionID is unusable: it must be 1 to 64 letters, digits, '.', '_', ':' "
        "or '-'");
}

kalvor::Envelope run_transaction(const Context& ctx, KalvorEnvelope* request) {
    std::vector<RequestedPart> requested;
    if (kalvor::Envelope fault = read_transaction_request(ctx, request, requested)) return fault;
    TransactionRecord t;
    if (kalvor::Envelope fault = read_client_transaction_id(ctx, request, t.client_id)) return fault;
    t.message_id = ctx.message_id;
    std::vector<kalvor::Envelope> envelopes(requested.size());
    std::vector<KalvorBlock*> blocks(requested.size());
    for (size_t i = 0; i < requested.size(); ++i) {
        TransactionPart part;
        part.request_id = requested[i].request_id;
        part.endpoint = requested[i].endpoint;
        if (bank_request(requested[i], envelopes[i], blocks[i]) != KALVOR_OK)
            return server_fault(ctx, "cannot build the request for " + part.endpoint);
        part.request = serialized(envelopes[i].get());
        t.parts.push_back(std::move(part));
    }

    Store store;
    const std::string owner = this_process_claim();
    if (!store.open(ctx.config.store))
        return server_fault(ctx, "the transaction was not started: " + store.error());
    switch (store.begin_transaction(t, owner, now_seconds() + kRunClaimSeconds)) {
    case Store::Began::New: break;
    case Store::Began::Repeat: return answer_repeat(ctx, store, t.id);
    case Store::Began::Conflict:
        // The other transfer's number is its owner's to know, not this caller's.
        return client_fault(ctx,
                            "the clientTransactionID \"" + t.client_id + "\" was given to another transfer");
    case Store::Began::Failed: return server_fault(ctx, "the transaction was not started: " + store.error());
    }

    bool all_succeeded = true;
    for (size_t i = 0; i < requested.size(); ++i) {
        send_request(ctx, store, t, requested[i], t.parts[i], envelopes[i], blocks[i]);
        all_succeeded = all_succeeded && t.parts[i].bank_result == "SUCCESS";
    }
    // Nothing is committed that the store does not know was decided; a
    // transaction without a recorded decision is rolled back by whoever
    // settles it. A recovery that took this one over has decided already.
    t.decision = all_succeeded ? kCommit : kRollback;
    if (!store.record_decision(t.id, t.decision) && t.decision == kCommit) {
        t.decision = kRollback;
        store.record_decision(t.id, t.decision);
    }
    t.state = kTransactionDecided;
    settle(ctx, store, t, owner, kActionTimeoutMs, "");
    return build_answer(ctx, t);
}

std::string current_transfer_answer(const Context& ctx, const std::string& message_id,
                                    const std::string& stored) {
    // Only an answer that named its transaction as not settled may have
    // gone stale: "COMMIT PENDING (transaction N)" and the like. Every other
    // stored answer, however large, is passed over without being parsed.
    static const std::string kMark = "PENDING (transaction ";
    if (stored.find(kMark) == std::string::npos) return {};
    kalvor::Envelope answer;
    if (kalvor::parse(stored, answer) != KALVOR_OK) return {};
    KalvorBlock* response = nullptr;
    KalvorEnvelopeGetBodyBlockMB(answer.get(), "TransactionResponse", &response);
    const std::string result = kalvor::child_text(response, "Result").value_or(std::string());
    const size_t at = result.find(kMark);
    if (at == std::string::npos || result.back() != ')') return {};
    const std::string digits = result.substr(at + kMark.size(), result.size() - 1 - at - kMark.size());
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return {};
    Store store;
    TransactionRecord t;
    if (!store.open(ctx.config.store) || !store.find_transaction(std::stoll(digits), t) ||
        t.message_id != message_id || result_text(t) == result)
        return {};
    return serialized(build_answer(ctx, t).get());
}

namespace {

// The passes after the answers of one node look for due transactions at
// most this often: a busy server does not open its store for every
// request only to find nothing (a transaction is due at the earliest
// transaction-recovery-age seconds after it began, and then every 10 s).
constexpr long long kRecoveryPassNanos = 1000LL * 1000 * 1000;

long long nanos(const timespec& t) { return t.tv_sec * 1000LL * 1000 * 1000 + t.tv_nsec; }

// Whether this request makes the node's pass: the time of the last one is
// the modification time of a file beside the node's job locks. A node whose
// file cannot be written makes one after every request.
bool recovery_pass_due(const Context& ctx) {
    const std::string stamp = ctx.config.job_lock_file() + ".recovery";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat st {};
    if (stat(stamp.c_str(), &st) == 0) {
        const long long since = nanos(now) - nanos(st.st_mtim);
        if (since >= 0 && since < kRecoveryPassNanos) return false;
    }
    // Two requests that both find it due both make the pass: their claims
    // keep them off each other's transactions.
    const int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        futimens(fd, nullptr);
        close(fd);
    }
    return true;
}

}  // namespace

void settle_due_transactions(const Context& ctx) {
    if (!recovery_pass_due(ctx)) return;
    RecoveryBudget budget;
    budget.min_age = ctx.config.limits.transaction_recovery_age;
    RecoveryReport report = recover_transactions(ctx, budget);
    if (!report.error.empty()) log_line("transaction recovery: " + report.error);
}

}  // namespace messaging
