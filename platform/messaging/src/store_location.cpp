/*
 * Splits a store line into an engine and its target by the prefix, and refuses an empty target or
 * a SQLite path that is not absolute.
 */
#include "store_location.h"

namespace messaging {

namespace {

constexpr const char* kSqlitePrefix = "sqlite:";
constexpr const char* kPostgresqlPrefix = "postgresql:";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool parse_store_location(const std::string& text, StoreLocation& location, std::string& error) {
    location = StoreLocation{};
    if (starts_with(text, kPostgresqlPrefix)) {
        location.engine = StoreLocation::Engine::Postgresql;
        // A URI keeps its scheme: libpq reads it whole.
        location.target = starts_with(text, "postgresql://") ? text : text.substr(11);
        if (location.target.empty() || location.target == "postgresql://") {
            error = "store postgresql: needs a connection string";
            return false;
        }
        return true;
    }
    // "sqlite:/a/m.db" gives "/a/m.db"; "sqlite:m.db" gives "m.db", refused below for its first
    // character.
    location.target = starts_with(text, kSqlitePrefix) ? text.substr(7) : text;
    if (location.target.empty() || location.target[0] != '/') {
        error = "store needs an absolute file path, sqlite:PATH or postgresql:CONNINFO";
        return false;
    }
    return true;
}

}  // namespace messaging
