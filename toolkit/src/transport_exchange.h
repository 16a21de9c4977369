// One POST of the HTTP transport as either of its two paths makes it: the
// direct one for plain http:// (transport_plain.cpp) and libcurl for https
// and proxies (transport_curl.cpp). Both keep the same limits and say a
// failure in the same words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvor {

// The limits of one exchange.
struct Limits {
    long connect_ms;
    long total_ms;
    size_t max_response;
};

struct HttpRequest {
    const std::string& url;
    const std::vector<std::string>& fields;  // header lines, without CRLF
    std::string_view body;                   // sent as it is; lives for the exchange
    const Limits& limits;
};

// What came back. status is set as soon as the status line is in, even when
// the exchange fails later (a body over the cap, a time-out).
struct HttpAnswer {
    long status = 0;
    bool has_content_type = false;
    std::string content_type;
    std::string body;
};

// The detail of an exchange that ran out of time: which limit ran out, and
// its length. The connect limit is the one while no connection was made
// (the whole exchange's when that is the shorter).
std::string timeout_detail(bool connected, const Limits& limits);

// The detail of an answer over the size cap.
std::string too_large_detail(const Limits& limits);

}  // namespace kalvor
