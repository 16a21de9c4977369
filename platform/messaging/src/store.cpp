/*
 * Turns a store line into a working engine: the line is parsed, the engine it names is built, then
 * created or opened, and kept only on success.
 */
#include "store.h"

#include "pg_store.h"
#include "sqlite_store.h"
#include "store_location.h"

namespace messaging {

bool Store::start(const std::string& location, bool create) {
    // Dropped first, so that after a failed start error() reads error_, not the old engine's text.
    engine_.reset();
    StoreLocation where;
    if (!parse_store_location(location, where, error_)) return false;
    std::unique_ptr<StoreEngine> engine;
    if (where.engine == StoreLocation::Engine::Postgresql)
        engine = std::make_unique<PgStore>();
    else
        engine = std::make_unique<SqliteStore>();
    if (!(create ? engine->create(where.target) : engine->open(where.target))) {
        // Copied now, because the engine is destroyed on return.
        error_ = engine->error();
        return false;
    }
    engine_ = std::move(engine);
    return true;
}

bool Store::create(const std::string& location) { return start(location, true); }

bool Store::open(const std::string& location) { return start(location, false); }

}  // namespace messaging
