// Where the message store is: the text of the configuration's store line,
// `sqlite:PATH`, `postgresql:CONNINFO` (or a `postgresql://` URI), or a
// bare absolute PATH, which is SQLite.
#pragma once

#include <string>

namespace messaging {

struct StoreLocation {
    enum class Engine { Sqlite, Postgresql };
    Engine engine = Engine::Sqlite;
    std::string target;  // the SQLite file, or the libpq connection string
};

// Reads a store line's value; false, with error set, when it names no
// usable store.
bool parse_store_location(const std::string& text, StoreLocation& location, std::string& error);

}  // namespace messaging
