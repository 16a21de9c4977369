// What the statically linked server leaves to its dynamically linked
// build. A static program starts in half the time, but it loads no shared
// library: not libcurl (https, proxies), not libpq (a PostgreSQL store),
// and not the C library's resolver (host names). Before it reads a request
// it looks at what its configuration can lead the request to; when that
// needs any of them, it hands the whole request to the dynamic build.
#pragma once

#include "config.h"

#include <string>

namespace messaging {

// Whether a statically linked server can run every request config allows:
// its store is SQLite, and every URL it may post to (HTTP routes, forward
// targets, bank endpoints) goes out directly to a numeric address, in this
// process's environment (KalvorTransportPostsDirectly).
bool runs_statically(const Config& config);

// Runs program in place of this process, with the same arguments and
// environment and the standard input not yet read. Returns only when it
// could not be started, with why set.
void hand_over(const char* program, char** argv, std::string& why);

}  // namespace messaging
