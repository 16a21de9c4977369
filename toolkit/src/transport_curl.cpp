// The libcurl exchange: options, the capped body, and libcurl's failures in
// the transport's codes and words.
#include "transport_curl.h"

#include "internal.h"
#include "transport_head.h"

#include <string>

namespace kalvor {

namespace {

struct Sink {
    std::string body;
    size_t max;
    bool too_large = false;
    AnswerHead head;                // every line libcurl reads of the answer's head, trailer included
    const CurlApi* curl = nullptr;  // to read a declared length
    CURL* handle = nullptr;
    bool sized = false;
};

// The size cap lives here: CURLOPT_MAXFILESIZE only checks a declared
// Content-Length, not a chunked body.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (n > sink->max - sink->body.size()) {
        sink->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    // No exception may cross libcurl's C frames: a failure stops the
    // transfer with CURLE_WRITE_ERROR.
    try {
        // A declared Content-Length sizes the buffer once, instead of its
        // doubling (and copying) its way up to a large answer.
        if (!sink->sized && sink->curl) {
            sink->sized = true;
            curl_off_t declared = -1;
            if (sink->curl->easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
                    CURLE_OK &&
                declared > 0 && static_cast<unsigned long long>(declared) <= sink->max)
                sink->body.reserve(static_cast<size_t>(declared));
        }
        sink->body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// The one place libcurl shows every line of a head, the interim answers'
// and the trailer's included: checked and counted here as the direct path
// checks them. A line refused stops the transfer (CURLE_WRITE_ERROR).
size_t on_head_line(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    return sink->head.line({data, n}) == KALVOR_OK ? n : 0;
}

int code_of(CURLcode rc, const Sink& sink) {
    switch (rc) {
    case CURLE_WRITE_ERROR: return sink.too_large ? KALVOR_E_RESPONSE_TOO_LARGE : KALVOR_E_NO_MEMORY;
    case CURLE_FILESIZE_EXCEEDED: return KALVOR_E_RESPONSE_TOO_LARGE;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return KALVOR_E_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return KALVOR_E_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return KALVOR_E_URL;
    case CURLE_OUT_OF_MEMORY: return KALVOR_E_NO_MEMORY;
    case CURLE_GOT_NOTHING: return KALVOR_E_EMPTY_RESPONSE;
    default: return KALVOR_E_TRANSPORT;
    }
}

// Sets the options of one exchange; false when libcurl refuses one.
bool configure(const CurlApi& c, CURL* h, const HttpRequest& request, curl_slist* headers, Sink* sink,
               char* errbuf) {
    const Limits& limits = request.limits;
    bool ok =
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // SOAP 1.1 binds to HTTP/1.1. Over HTTP/2 a server that answers
        // before reading the body (a 401) resets the stream, and the answer
        // is lost.
        c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
            CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_WRITEDATA, sink) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_head_line) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_HEADERDATA, sink) == CURLE_OK &&
        // A proxy's answer to CONNECT is not the server's.
        c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.total_ms) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_response)) == CURLE_OK;
    if (!ok) return false;
    // A redirect is reported, never followed; the protocol lists also keep
    // a URL from reaching file:, ftp: and the like.
    return c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

// Whether the exchange got as far as a connection.
bool connected(const CurlApi& c, CURL* h) {
    curl_off_t connect_us = 0;
    return c.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us) != CURLE_OK || connect_us != 0;
}

// A failed transfer in the transport's code and words: the head's rules
// first, then the limits, TLS, and libcurl's own verdict.
int failure(const CurlApi& c, CURL* h, CURLcode cc, const char* errbuf, const Sink& sink,
            const Limits& limits, std::string& detail) {
    detail = errbuf[0] ? errbuf : c.easy_strerror(cc);
    if (sink.head.failed()) {
        detail = sink.head.detail();
        return sink.head.failed();
    }
    if (cc == CURLE_OPERATION_TIMEDOUT) detail = timeout_detail(connected(c, h), limits);
    if (sink.too_large || cc == CURLE_FILESIZE_EXCEEDED) detail = too_large_detail(limits);
    if (int tls_rc = tls_failure(c, h, cc, errbuf, detail)) return tls_rc;
    // A head line longer than libcurl keeps (100 KB) fails as out of
    // memory before the callback sees it: a head over the cap all the same.
    if (cc == CURLE_OUT_OF_MEMORY && sink.head.status() && !sink.head.complete()) {
        detail = head_too_large_detail();
        return KALVOR_E_RESPONSE_TOO_LARGE;
    }
    // What libcurl calls an unsupported protocol once connected is an
    // answer that is no HTTP/1.x (HTTP/0.9, a status of four digits).
    if ((cc == CURLE_UNSUPPORTED_PROTOCOL || cc == CURLE_WEIRD_SERVER_REPLY) && connected(c, h)) {
        detail = "the answer is not HTTP/1.1: " + detail;
        return KALVOR_E_TRANSPORT;
    }
    return code_of(cc, sink);
}

}  // namespace

CurlHttp::~CurlHttp() {
    // A handle exists only once the library was loaded.
    if (handle_) curl_api()->easy_cleanup(handle_);
}

int CurlHttp::post(const HttpRequest& request, const PeerUse& peer, HttpAnswer& answer, std::string& detail) {
    const char* why = nullptr;
    const CurlApi* c = curl_api(&why);
    if (!c) {
        detail = why ? why : "";
        return KALVOR_E_TRANSPORT_UNAVAILABLE;
    }
    if (handle_) {
        c->easy_reset(handle_);
    } else if (!(handle_ = c->easy_init())) {
        detail = "curl_easy_init failed";
        return KALVOR_E_TRANSPORT;
    }

    curl_slist* headers = nullptr;
    std::vector<std::string> fields = request.fields;
    // Without this, curl asks large POSTs to wait for 100 Continue.
    fields.emplace_back("Expect:");
    for (const std::string& line : fields) {
        curl_slist* next = c->slist_append(headers, line.c_str());
        if (!next) {
            c->slist_free_all(headers);
            return KALVOR_E_NO_MEMORY;
        }
        headers = next;
    }

    Sink sink;
    sink.max = request.limits.max_response;
    sink.curl = c;
    sink.handle = handle_;
    char errbuf[CURL_ERROR_SIZE] = {};
    if (!configure(*c, handle_, request, headers, &sink, errbuf) || !apply_peer(*c, handle_, peer)) {
        c->slist_free_all(headers);
        detail = errbuf[0] ? errbuf : "libcurl refused an option";
        return KALVOR_E_TRANSPORT;
    }
    CURLcode cc = c->easy_perform(handle_);
    answer.status = sink.head.status();
    c->slist_free_all(headers);
    // The handle must not keep pointers into this frame.
    c->easy_setopt(handle_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    c->easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

    if (cc != CURLE_OK) return failure(*c, handle_, cc, errbuf, sink, request.limits, detail);
    if (!sink.head.complete()) {
        detail = "the server closed the connection before the end of its answer";
        return KALVOR_E_TRANSPORT;
    }
    char* content_type = nullptr;
    c->easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &content_type);
    answer.has_content_type = content_type != nullptr;
    if (content_type) answer.content_type = content_type;
    answer.body = std::move(sink.body);
    return KALVOR_OK;
}

}  // namespace kalvor
