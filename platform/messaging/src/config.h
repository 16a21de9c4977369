// The messaging server's configuration file (format in docs/messaging.md).
#pragma once

#include <string>
#include <vector>

namespace messaging {

struct Route {
    enum class Kind { Stdio, Http };
    std::string ns;  // namespace URI of the request's first body block
    Kind kind = Kind::Stdio;
    std::string target;  // program path (stdio) or URL (http)
};

// What one request may cost the server; each is a configuration line.
struct Limits {
    // The largest hopcount a request may carry, and the one a forwarded
    // request without a hopcount gets: together with the forward path's
    // length it bounds the chain of server processes one request starts.
    int max_hopcount = 8;
    int max_forward_path = 8;  // forward_path elements in one request
    // Asynchronous calls running in the background at once; beyond them a
    // call is refused as busy.
    int max_async_jobs = 32;
    // The asynchronous calls the store keeps before it refuses new ones
    // (entries that have not expired; their requests and answers in bytes).
    long long store_max_entries = 10000;
    long long store_max_bytes = 256LL * 1024 * 1024;
    // A transaction not settled this many seconds after it began is taken
    // up again by the requests that come later.
    long long transaction_recovery_age = 60;
};

struct Config {
    std::string store;       // the store line: sqlite:PATH, postgresql:CONNINFO, or a SQLite PATH
    std::string job_locks;   // this node's job lock file; "" for the default (job_lock_file())
    std::string server_url;  // scheme://host[:port] this server is reached at; "" when not set
    Limits limits;
    std::vector<Route> routes;
    std::vector<std::string> allow_forward;
    std::vector<std::string> allow_endpoint;

    // The file whose byte-range locks count this node's asynchronous jobs:
    // the job-locks line, else STORE.jobs beside a SQLite store, else the
    // one under the installation prefix.
    std::string job_lock_file() const;

    const Route* route_for(const std::string& ns) const;
    bool forward_allowed(const std::string& url) const;
    bool endpoint_allowed(const std::string& url) const;
};

// Reads configuration text. On failure error says which line and why.
bool parse_config(const std::string& text, Config& config, std::string& error);

// The configuration file's path: $KALVOR_MESSAGING_CONFIG, else the one
// under the installation prefix.
std::string config_path();

// Reads and parses the file at path.
bool load_config(const std::string& path, Config& config, std::string& error);

}  // namespace messaging
