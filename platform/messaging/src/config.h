// The messaging server's configuration file (format in README.md).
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

struct Config {
    std::string store;  // SQLite file of the message store
    std::vector<Route> routes;
    std::vector<std::string> allow_forward;
    std::vector<std::string> allow_endpoint;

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
