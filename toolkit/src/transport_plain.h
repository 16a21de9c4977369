// The transport's direct path: HTTP/1.1 over a TCP socket of its own, for
// plain http:// without a proxy. It saves a client the start-up cost of
// libcurl (some 30 shared libraries, 7 ms here); https and proxies take
// libcurl (transport_curl.h).
#pragma once

#include "transport_exchange.h"

#include <string>

namespace kalvor {

// Where a plain http:// URL leads.
struct PlainTarget {
    std::string host;  // a name or an address, IPv6 without its brackets
    std::string port;
    std::string host_field;  // the Host header's value
    std::string path;        // with the query
};

// Whether url is an http:// URL this path reads (a host, an optional port,
// a path of printable ASCII); target is then filled. Anything else, user
// information and fragments included, is left to libcurl.
bool plain_target(const std::string& url, PlainTarget& target);

// One connection, kept open between exchanges with the same host and port
// when the server allows it.
class PlainHttp {
public:
    PlainHttp() = default;
    PlainHttp(const PlainHttp&) = delete;
    PlainHttp& operator=(const PlainHttp&) = delete;
    ~PlainHttp();

    // POSTs the request; KALVOR_OK with the answer, or a code with detail.
    int post(const PlainTarget& target, const HttpRequest& request, HttpAnswer& answer, std::string& detail);

private:
    void drop();

    int fd_ = -1;
    std::string peer_;  // host and port of the open connection
};

}  // namespace kalvor
