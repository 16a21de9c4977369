// The transport's libcurl path: https, proxies, and whatever URL the direct
// path does not read. libcurl is loaded on the first exchange that needs it
// (curl_loader.h).
#pragma once

#include "curl_loader.h"
#include "transport_exchange.h"
#include "transport_tls.h"

#include <string>

namespace kalvor {

// One easy handle, kept between exchanges so that connections are reused.
class CurlHttp {
public:
    CurlHttp() = default;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;
    ~CurlHttp();

    // POSTs the request with the peer's TLS, credentials and proxy;
    // KALVOR_OK with the answer, or a code with detail.
    int post(const HttpRequest& request, const PeerUse& peer, HttpAnswer& answer, std::string& detail);

private:
    CURL* handle_ = nullptr;
};

}  // namespace kalvor
