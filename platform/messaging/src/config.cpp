/*
 * Turns the text of the configuration file into a Config and answers questions about it.
 * load_config reads the file and passes its text to parse_config, which starts from defaults,
 * takes one directive a line and stops at the first bad one. The error gains its line number there
 * and the file's path in load_config. The lookups scan their lists in order and compare whole
 * strings, so a namespace or URL matches only when spelled exactly as configured.
 */
#include "config.h"

#include "file_text.h"
#include "store_location.h"

#include <kalvor_build_settings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace messaging {

namespace {

const char* const kDefaultStore = KALVOR_PREFIX "/var/messaging/messaging.db";
const char* const kDefaultJobLocks = KALVOR_PREFIX "/var/messaging/messaging.jobs";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A string of blanks alone gives "". A line feed is no blank here: parse_config has already split
// on it, while '\r' is one, so CRLF files read the same.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits off the first word of rest; rest keeps what follows, trimmed.
std::string next_word(std::string& rest) {
    // Needs rest without leading blanks, or the word comes out empty. From "urn:a stdio /bin/x y"
    // it returns "urn:a" and leaves "stdio /bin/x y".
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    std::string word = rest.substr(0, end);
    rest = trim(rest.substr(end));
    return word;
}

// An http:// or https:// URL that names a host: "https:///" names none.
bool is_http_url(const std::string& s) {
    const size_t scheme = s.rfind("http://", 0) == 0 ? 7 : s.rfind("https://", 0) == 0 ? 8 : 0;
    return scheme && s.find_first_of("/?#", scheme) != scheme && s.size() > scheme;
}

bool has_blank(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return is_blank(c); });
}

// A whole number from 1 to max, in decimal digits only.
bool read_count(const std::string& text, long long max, long long& value) {
    // At most 18 digits, leading zeros included, always fit a long long, so stoll below cannot
    // throw.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value >= 1 && value <= max;
}

// The limit lines: each sets one field of Limits.
struct LimitLine {
    // Each row sets exactly one of wide and narrow and leaves the other null; parse_config writes
    // through whichever is set. A narrow row's max must fit an int.
    const char* keyword;
    long long max;
    long long Limits::*wide;
    int Limits::*narrow;
};
const LimitLine kLimitLines[] = {
    {"max-hopcount", 1000, nullptr, &Limits::max_hopcount},
    {"max-forward-path", 1000, nullptr, &Limits::max_forward_path},
    {"max-async-jobs", 10000, nullptr, &Limits::max_async_jobs},
    {"store-max-entries", 1000000000, &Limits::store_max_entries, nullptr},
    {"store-max-bytes", 1LL << 50, &Limits::store_max_bytes, nullptr},
    {"transaction-recovery-age", 7 * 24 * 60 * 60, &Limits::transaction_recovery_age, nullptr},
};

}  // namespace

const Route* Config::route_for(const std::string& ns) const {
    for (const Route& r : routes)
        if (r.ns == ns) return &r;
    return nullptr;
}

bool Config::forward_allowed(const std::string& url) const {
    return std::find(allow_forward.begin(), allow_forward.end(), url) != allow_forward.end();
}

std::string Config::job_lock_file() const {
    if (!job_locks.empty()) return job_locks;
    StoreLocation location;
    std::string error;
    // A SQLite target of /x/m.db gives /x/m.db.jobs. Any other engine, or a store line that does
    // not parse, falls through to the default, and the parse error is dropped.
    if (parse_store_location(store, location, error) && location.engine == StoreLocation::Engine::Sqlite)
        return location.target + ".jobs";
    return kDefaultJobLocks;
}

bool Config::endpoint_allowed(const std::string& url) const {
    return std::find(allow_endpoint.begin(), allow_endpoint.end(), url) != allow_endpoint.end();
}

bool parse_config(const std::string& text, Config& config, std::string& error) {
    // Nothing from an earlier parse survives. After a failure config holds what the lines before
    // the bad one set, so callers must go by the return value.
    config = Config{};
    config.store = kDefaultStore;
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        // A last line without a line feed ends at the text's end; at then moves past the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string rest = trim(text.substr(at, end - at));
        at = end + 1;
        // A '#' starts a comment only as the line's first non-blank character; further on it
        // belongs to the value.
        if (rest.empty() || rest[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        std::string keyword = next_word(rest);
        if (keyword == "store") {
            StoreLocation location;
            if (!parse_store_location(rest, location, error)) {
                error = where + error;
                return false;
            }
            config.store = rest;  // the last store line wins
        } else if (keyword == "job-locks") {
            if (rest.empty() || rest[0] != '/') {
                error = where + "job-locks needs an absolute file path";
                return false;
            }
            config.job_locks = rest;
        } else if (keyword == "route") {
            Route route;
            route.ns = next_word(rest);
            std::string kind = next_word(rest);
            // The target is all that remains of the line, so a stdio program path may contain
            // blanks; http targets are checked for them below.
            route.target = rest;
            if (route.ns.empty() || route.target.empty()) {
                error = where + "route needs a namespace URI, a kind and a target";
                return false;
            }
            if (kind == "stdio") {
                route.kind = Route::Kind::Stdio;
                if (route.target[0] != '/') {
                    error = where + "a stdio route needs an absolute program path";
                    return false;
                }
            } else if (kind == "http") {
                route.kind = Route::Kind::Http;
                if (!is_http_url(route.target) || has_blank(route.target)) {
                    error = where + "an http route needs an http:// or https:// URL";
                    return false;
                }
            } else {
                error = where + "route kind must be stdio or http, not \"" + kind + "\"";
                return false;
            }
            // The first route for a namespace wins.
            if (!config.route_for(route.ns)) config.routes.push_back(route);
        } else if (keyword == "allow-forward" || keyword == "allow-endpoint") {
            // is_http_url looks no further than the start of the host, so has_blank is what
            // refuses two URLs on one line.
            if (!is_http_url(rest) || has_blank(rest)) {
                error = where + keyword + " needs one http:// or https:// URL";
                return false;
            }
            (keyword == "allow-forward" ? config.allow_forward : config.allow_endpoint).push_back(rest);
        } else if (keyword == "server-url") {
            if (!is_http_url(rest) || has_blank(rest)) {
                error = where + "server-url needs one http:// or https:// URL";
                return false;
            }
            while (rest.size() > 8 && rest.back() == '/') rest.pop_back();
            config.server_url = rest;
        } else {
            // Any other keyword must be a limit. A limit given twice keeps its last value, unlike
            // a route, where the first stays.
            const LimitLine* limit = nullptr;
            for (const LimitLine& l : kLimitLines)
                if (keyword == l.keyword) limit = &l;
            if (!limit) {
                error = where + "unknown directive \"" + keyword + "\"";
                return false;
            }
            long long value = 0;
            if (!read_count(rest, limit->max, value)) {
                error = where + keyword + " needs a whole number from 1 to " + std::to_string(limit->max);
                return false;
            }
            // The cast below loses nothing: read_count has held the value to the row's max, at
            // most 10000 for the int fields.
            if (limit->wide)
                config.limits.*limit->wide = value;
            else
                config.limits.*limit->narrow = static_cast<int>(value);
        }
    }
    return true;
}

std::string config_path() {
    const char* path = std::getenv("KALVOR_MESSAGING_CONFIG");
    // A variable that is set but empty counts as not set.
    if (path && *path) return path;
    return KALVOR_PREFIX "/etc/messaging.conf";
}

bool load_config(const std::string& path, Config& config, std::string& error) {
    std::string text;
    if (!read_file(path, text)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!parse_config(text, config, error)) {
        error = path + ", " + error;
        return false;
    }
    return true;
}

}  // namespace messaging
