/*
 * Applies the store's rules for asynchronous calls on top of whichever engine start() picks from
 * the location text. Accepting and purging calls each run inside an EngineWrite, whose destructor
 * rolls back whatever was not committed, so an early return undoes its steps. Finishing, failing
 * and finding a call go to the engine in one step. Failures reach the caller through error_, which
 * not every success clears, so it means something only after a failed result.
 */
#include "store.h"

#include "pg_store.h"
#include "sqlite_store.h"
#include "store_engine.h"
#include "store_location.h"

namespace messaging {

namespace {

// The ids of expired calls are kept this long, so that a late GetResult
// hears "expired" rather than "unknown".
constexpr long long kKeepExpiredSeconds = 24 * 60 * 60;

}  // namespace

Store::Store() = default;

Store::Store(std::unique_ptr<StoreEngine> engine) : engine_(std::move(engine)) {}

Store::~Store() = default;

// Returns false so that callers can write "step || engine_failed()" and keep the engine's text in
// the same expression.
bool Store::engine_failed() {
    error_ = engine_->error();
    return false;
}

bool Store::start(const std::string& location, bool create) {
    // The old engine goes first, so a failed start leaves none. The other methods dereference
    // engine_ unchecked and need a start that returned true.
    engine_.reset();
    StoreLocation where;
    if (!parse_store_location(location, where, error_)) return false;
    std::unique_ptr<StoreEngine> engine;
    if (where.engine == StoreLocation::Engine::Postgresql)
        engine = std::make_unique<PgStore>();
    else
        engine = std::make_unique<SqliteStore>();
    if (!(create ? engine->create(where.target) : engine->open(where.target))) {
        error_ = engine->error();
        return false;
    }
    // Kept only once it has opened; on failure its error is copied above, before the local engine
    // is destroyed.
    engine_ = std::move(engine);
    error_.clear();
    return true;
}

bool Store::create(const std::string& location) { return start(location, true); }

bool Store::open(const std::string& location) { return start(location, false); }

void Store::close() { engine_.reset(); }

Store::Added Store::add_message(const std::string& id, long long now, long long expires,
                                const std::string& request, long long max_entries, long long max_bytes,
                                const std::string& node) {
    const char* what = "cannot write to the message store";
    const long long forget_before = now - kKeepExpiredSeconds;
    EngineWrite write(*engine_, what);
    bool purge = true;
    StoreEngine::Kept kept;
    StoreEngine::Inserted inserted = StoreEngine::Inserted::Failed;
    // Once purged, the calls that hold their texts are those not expired.
    if (write.ok() && engine_->lock_quota(now, forget_before, purge) &&
        (!purge || engine_->purge(now, forget_before, max_entries)))
        inserted = engine_->insert_message(id, now, expires, request, node, kept);
    // Covers a failed begin, lock, purge or insert alike, as inserted keeps its initial value when
    // the chain stops early.
    if (inserted == StoreEngine::Inserted::Failed) {
        engine_failed();
        return Added::Failed;
    }
    // A refused call is rolled back with the write.
    if (kept.entries >= max_entries) {
        error_ = "it keeps " + std::to_string(kept.entries) + " calls, its limit";
        return Added::Full;
    }
    // kept excludes this call, so its size is added here: with max_bytes 1000 and 900 kept, a
    // request of 100 bytes fits and one of 101 is refused.
    if (kept.bytes + static_cast<long long>(request.size()) > max_bytes) {
        error_ = "this call would take it past its limit of " + std::to_string(max_bytes) + " bytes";
        return Added::Full;
    }
    // Tested after both limits, so a repeated id in a full store is reported as Full.
    if (inserted == StoreEngine::Inserted::IdTaken) {
        error_ = "message id taken";
        return Added::IdTaken;
    }
    if (!write.commit(what)) {
        engine_failed();
        return Added::Failed;
    }
    return Added::Yes;
}

bool Store::finish_message(const std::string& id, const std::string& result, bool is_fault) {
    return engine_->finish_message(id, result, is_fault, now_seconds()) || engine_failed();
}

bool Store::fail_message(const std::string& id, const std::string& why) {
    return engine_->fail_message(id, why, now_seconds()) || engine_failed();
}

bool Store::purge_expired(long long now, long long keep_expired) {
    // Most calls find nothing to purge, and the engine tells so without
    // waiting for a write.
    const long long forget_before = now - kKeepExpiredSeconds;
    if (!engine_->purge_due(now, forget_before, keep_expired)) return true;
    const char* what = "cannot write to the message store";
    EngineWrite write(*engine_, what);
    bool free = false;
    if (!write.ok() || !engine_->try_lock_quota(free)) return engine_failed();
    // An accept that holds the quota purges first: this purge is not needed.
    if (!free) return true;
    return (engine_->purge(now, forget_before, keep_expired) && write.commit(what)) || engine_failed();
}

bool Store::find_message(const std::string& id, StoredMessage& out) {
    if (engine_->find_message(id, out)) {
        error_.clear();
        return true;
    }
    // For an unknown id the engine's error is "", and copying it clears any older text, which lets
    // the caller tell "no such call" from a failed read.
    return engine_failed();
}

}  // namespace messaging
