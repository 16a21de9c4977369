/*
 * Carries a transaction's COMMIT or ROLLBACK to the banks and works out from their answers how the
 * transaction stands. settle is the core: it passes each unconfirmed part to send_action, records
 * the part in the store, then records the outcome and logs it. It changes the TransactionRecord in
 * place, so callers read the new state from there. The owner it is given must already hold the
 * claim on the transaction; recover_transactions takes that claim for each due transaction before
 * it calls settle.
 */
#include "transaction_settle.h"

#include "log.h"
#include "process_claim.h"
#include "store_location.h"

#include <kalvor_build_settings.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace messaging {

namespace {

const char* const kTransactionNs = KALVOR_TRANSACTION_NS;

// The wait before the next attempt on a transaction a bank has not
// confirmed: none after the request that ran it (the recovery age is wait
// enough), then 10 s, doubling with every attempt, at most an hour.
long long backoff_seconds(int attempts) {
    // The waits run 10, 20, 40 and so on: 9 attempts give 10 << 8 = 2560 s, 10 give 5120 s, cut to
    // 3600. The inner min holds the shift at 9, so a large count of attempts cannot overflow it.
    return attempts == 0 ? 0 : std::min(10LL << std::min(attempts - 1, 9), 3600LL);
}

// The TransactionAction that tells the bank the decision. A bank that never
// answered its request is named by the global id and the request id alone.
int action_request(const TransactionRecord& t, const TransactionPart& part, kalvor::Envelope& out) {
    KalvorBlock* block = nullptr;
    // Each step runs only when those before it succeeded, so block is not used before the envelope
    // has given it a value.
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(out.get(), "TransactionAction", &block);
    if (rc == KALVOR_OK) rc = KalvorBlockSetNamespaceMB(block, kTransactionNs, "t");
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionID", part.bank_transaction_id);
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "transactionRequestID", part.request_id);
    if (rc == KALVOR_OK) rc = kalvor::set_attribute_text(block, "globalTransactionID", t.global_id);
    if (rc == KALVOR_OK) rc = kalvor::set_text(block, t.decision);
    return rc;
}

// Sends the decision to one bank; part.action holds its answer (or our
// fault saying why there is none) and part.settled whether it confirmed.
void send_action(const Context& ctx, const TransactionRecord& t, TransactionPart& part, long timeout_ms) {
    const std::string& decision = t.decision;
    kalvor::Envelope env, answer;
    if (action_request(t, part, env) != KALVOR_OK) {
        answer = server_fault(ctx, "cannot build the " + decision + " request");
    } else {
        PostResult r = post(ctx, part.endpoint, "TransactionAction", env.get(), timeout_ms);
        if (r.code != KALVOR_OK)
            answer = server_fault(
                ctx, "the bank at " + part.endpoint + " did not answer the " + decision + ": " + r.detail);
        else if (kalvor::first_body_block(r.response.get()))
            answer = std::move(r.response);
        else
            answer = server_fault(ctx, "the answer of " + part.endpoint + " could not be carried over");
    }
    // Only a TransactionActionResponse counts as an answer to the decision. A block of another
    // name leaves action_answer empty, which matches neither word below, so the part stays
    // unsettled and is sent the decision again.
    KalvorBlock* block = kalvor::first_body_block(answer.get());
    part.action_answer = kalvor::local_name(block) == "TransactionActionResponse"
                             ? kalvor::text_of(block).value_or(std::string())
                             : std::string();
    // The bank's words are compared exactly, in this spelling; they are not the Result words
    // kCommitted and kRolledBack.
    part.settled = part.action_answer == (decision == kCommit ? "COMMITED" : "ROLLBACKED");
    part.action.clear();
    if (!answer || kalvor::serialize(answer.get(), part.action) != KALVOR_OK) part.action.clear();
}

// One line in the server's log each time a transaction is settled or
// tried: how it stands, and each bank's transaction id and answer.
void log_outcome(const TransactionRecord& t, const std::string& what, const std::string& result,
                 bool recorded) {
    std::string line = "transaction " + std::to_string(t.id);
    if (!t.message_id.empty()) line += " (asynchronous call " + t.message_id + ")";
    if (!what.empty()) line += " " + what;
    line += ": " + result;
    // A part that needed no action ends after its result; one that did also shows the bank's word,
    // or "unconfirmed" when there was none.
    for (const TransactionPart& p : t.parts)
        line += "; " + p.request_id + " at " + p.endpoint + ": " +
                (p.bank_result.empty() ? std::string("no result")
                                       : p.bank_result + " transactionID \"" + p.bank_transaction_id + "\"") +
                (p.needs_action ? ", " + (p.action_answer.empty() ? "unconfirmed" : p.action_answer) : "");
    if (!recorded) line += "; the outcome could not be recorded";
    log_line(line);
}

}  // namespace

std::string result_text(const TransactionRecord& t) {
    if (t.state == kTransactionFinished) return t.outcome;
    const std::string word = t.decision.empty() ? "DECISION" : t.decision;
    // current_transfer_answer searches stored answers for this wording and reads the digits up to
    // the final ")", as in "COMMIT PENDING (transaction 7)", so both must change together.
    return word + " PENDING (transaction " + std::to_string(t.id) + ")";
}

void settle(const Context& ctx, Store& store, TransactionRecord& t, const std::string& owner,
            long action_timeout_ms, const std::string& what) {
    bool recorded = true;
    bool all_settled = true;
    for (TransactionPart& p : t.parts) {
        // When no part is left to ask, all_settled stays true and the transaction is finished
        // without sending anything.
        if (!p.needs_action || p.settled) continue;
        send_action(ctx, t, p, action_timeout_ms);
        // record_part stands before the && so that it runs even after an earlier record failed.
        recorded = store.record_part(t.id, p) && recorded;
        all_settled = all_settled && p.settled;
    }
    // Read after the sends, so the wait before the next attempt does not include the time the
    // banks took.
    const long long now = now_seconds();
    if (all_settled) {
        t.state = kTransactionFinished;
        t.outcome = t.decision == kCommit ? kCommitted : kRolledBack;
    } else {
        t.outcome = pending_outcome(t.decision);
    }
    recorded =
        store.record_outcome(t.id, owner, t.outcome, all_settled, now, now + backoff_seconds(t.attempts)) &&
        recorded;
    log_outcome(t, what, result_text(t), recorded);
}

RecoveryReport recover_transactions(const Context& ctx, const RecoveryBudget& budget) {
    RecoveryReport report;
    StoreLocation location;
    struct stat st;
    if (parse_store_location(ctx.config.store, location, report.error) &&
        location.engine == StoreLocation::Engine::Sqlite && stat(location.target.c_str(), &st) != 0)
        return report;  // nothing was ever recorded
    const long long start = now_seconds();
    const long long deadline = start + budget.seconds;
    Store store;
    std::vector<long long> due;
    // Asks for four times the budget, 12 ids for the default 3, since some may turn out to be held
    // or finished when claimed.
    if (!store.open(ctx.config.store) ||
        !store.due_transactions(start, start - budget.min_age, budget.ignore_backoff,
                                budget.max_transactions * 4, due)) {
        report.error = store.error();
        return report;
    }
    const std::string owner = this_process_claim();
    for (long long id : due) {
        const long long now = now_seconds();
        if (report.settled + report.pending >= budget.max_transactions || now >= deadline) break;
        TransactionRecord t;
        Store::Claim claim =
            store.claim_transaction(id, owner, now, now + kRecoveryClaimSeconds, claim_owner_alive, t);
        if (claim == Store::Claim::Failed) {
            report.error = store.error();
            break;
        }
        // Held or finished transactions are passed over without counting against the budget.
        if (claim != Store::Claim::Claimed) continue;
        // With 4 s left before the deadline a bank gets 4000 ms instead of kActionTimeoutMs.
        const long remaining_ms = static_cast<long>(std::max(1LL, deadline - now) * 1000);
        settle(ctx, store, t, owner, std::min(kActionTimeoutMs, remaining_ms), "(recovery)");
        if (t.state == kTransactionFinished)
            ++report.settled;
        else
            ++report.pending;
    }
    return report;
}

}  // namespace messaging
