// The rules of a transaction's record: a client's transaction id names one
// transfer, a decision is taken once, and a transaction is taken up by one
// process at a time (a claim), rolled back when its coordinator stopped
// before it decided.
#include "store.h"

#include "store_engine.h"

namespace messaging {

namespace {

// Whether a request given a client id the store knows is the transfer it
// was given to.
bool same_parts(const TransactionRecord& a, const TransactionRecord& b) {
    if (a.parts.size() != b.parts.size()) return false;
    for (size_t i = 0; i < a.parts.size(); ++i)
        if (a.parts[i].request_id != b.parts[i].request_id || a.parts[i].endpoint != b.parts[i].endpoint ||
            a.parts[i].request != b.parts[i].request)
            return false;
    return true;
}

}  // namespace

Store::Began Store::begin_transaction(TransactionRecord& t, const std::string& owner,
                                      long long claimed_until) {
    const char* what = "cannot write to the message store";
    EngineWrite write(*engine_, what);
    if (!write.ok()) {
        engine_failed();
        return Began::Failed;
    }
    if (!t.client_id.empty()) {
        // Two requests with the same client id meet here: the second sees
        // the transaction of the first.
        long long known = 0;
        const StoreEngine::Found found = engine_->find_client_transaction(t.client_id, known);
        TransactionRecord earlier;
        if (found == StoreEngine::Found::Yes && engine_->read_transaction(known, earlier)) {
            t.id = known;
            return same_parts(earlier, t) ? Began::Repeat : Began::Conflict;
        }
        if (found != StoreEngine::Found::None) {
            engine_failed();
            return Began::Failed;
        }
    }
    t.created = now_seconds();
    t.state = kTransactionRunning;
    if (!engine_->insert_transaction(t, owner, claimed_until) || !write.commit(what)) {
        engine_failed();
        return Began::Failed;
    }
    return Began::New;
}

bool Store::record_part(long long id, const TransactionPart& part) {
    return engine_->record_part(id, part) || engine_failed();
}

bool Store::record_decision(long long id, std::string& decision) {
    const char* what = "cannot write to the message store";
    EngineWrite write(*engine_, what);
    StoreEngine::Standing s;
    if (!write.ok()) return engine_failed();
    switch (engine_->lock_standing(id, true, s)) {
    case StoreEngine::Found::Yes: break;
    case StoreEngine::Found::None:
    case StoreEngine::Found::Busy:
        error_ = "cannot read the transaction's decision: no transaction " + std::to_string(id);
        return false;
    case StoreEngine::Found::Failed: return engine_failed();
    }
    if (s.state == kTransactionRunning) {
        s.state = kTransactionDecided;
        s.decision = decision;
        s.outcome = pending_outcome(decision);
        if (!engine_->write_standing(id, s)) return engine_failed();
    } else if (!s.decision.empty()) {
        decision = s.decision;  // a recovery took it over and decided
    } else {
        error_ = "cannot read the transaction's decision";
        return false;
    }
    return write.commit(what) || engine_failed();
}

bool Store::record_outcome(long long id, const std::string& owner, const std::string& outcome, bool finished,
                           long long now, long long next_attempt) {
    return engine_->record_outcome(id, owner, outcome, finished ? kTransactionFinished : "", now,
                                   next_attempt) ||
           engine_failed();
}

Store::Claim Store::claim_transaction(long long id, const std::string& owner, long long now,
                                      long long claimed_until, ClaimAlive alive, TransactionRecord& t) {
    const char* what = "cannot claim the transaction";
    EngineWrite write(*engine_, what);
    StoreEngine::Standing s;
    if (!write.ok()) {
        engine_failed();
        return Claim::Failed;
    }
    // The lock is the claim being taken: a process that meets it moves on
    // rather than wait and take the transaction up after the first.
    switch (engine_->lock_standing(id, false, s)) {
    case StoreEngine::Found::Yes: break;
    case StoreEngine::Found::Busy: return Claim::Held;
    case StoreEngine::Found::None:
        error_ = "cannot read the transaction: no transaction " + std::to_string(id);
        return Claim::Failed;
    case StoreEngine::Found::Failed: engine_failed(); return Claim::Failed;
    }
    if (s.state == kTransactionFinished) {
        if (engine_->read_transaction(id, t)) return Claim::Finished;
        engine_failed();
        return Claim::Failed;
    }
    if (!s.claim_owner.empty() && s.claimed_until > now && alive(s.claim_owner)) return Claim::Held;
    // A transaction whose coordinator stopped before its decision is rolled back.
    if (s.decision.empty()) s.decision = kRollback;
    if (s.state == kTransactionRunning) s.outcome = pending_outcome(kRollback);
    s.state = kTransactionDecided;
    s.claim_owner = owner;
    s.claimed_until = claimed_until;
    ++s.attempts;
    if (!engine_->write_standing(id, s) || !engine_->read_transaction(id, t) || !write.commit(what)) {
        engine_failed();
        return Claim::Failed;
    }
    return Claim::Claimed;
}

bool Store::due_transactions(long long now, long long created_by, bool ignore_backoff, int limit,
                             std::vector<long long>& ids) {
    return engine_->due_transactions(now, created_by, ignore_backoff, limit, ids) || engine_failed();
}

bool Store::find_transaction(long long id, TransactionRecord& t) {
    return engine_->read_transaction(id, t) || engine_failed();
}

}  // namespace messaging
