// libcurl, loaded on first use (loader/lazy_library.h): programs that never
// post over https or through a proxy (most services, and every client of a
// plain http service) start without mapping it. Only the functions the
// transport calls are looked up; <curl/curl.h> is included for its types
// and constants alone.
#pragma once

#include <curl/curl.h>

namespace kalvor {

struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_reset)(CURL* handle);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The loaded and initialised library, or nullptr when it cannot be loaded;
// then *why (when given) says what went wrong. The first call does the
// work, once, whatever the number of threads; later calls only read.
const CurlApi* curl_api(const char** why = nullptr);

}  // namespace kalvor
