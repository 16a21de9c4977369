// The HTTP client transport: a SOAP 1.1 request POSTed with libcurl, the
// answer parsed back into an envelope.
#include "content_type.h"
#include "curl_loader.h"
#include "internal.h"
#include "limit_settings.h"
#include "transport_tls.h"

#include <strings.h>

#include <cstring>
#include <string>

struct KalvorTransport {
    std::string url;
    std::string action;  // unquoted; sent as "action"
    std::string charset = "UTF-8";
    // The limits the program set; 0 = the default (limit_settings.h), read when
    // the request goes out.
    long connect_ms = 0;
    long total_ms = 0;
    size_t max_response = 0;
    long status = 0;
    std::string detail;
    kalvor::PeerSettings peer;  // CA, client certificate, credentials, proxy
    CURL* curl = nullptr;       // kept between calls so that connections are reused

    KalvorTransport() = default;
    KalvorTransport(const KalvorTransport&) = delete;
    KalvorTransport& operator=(const KalvorTransport&) = delete;
    ~KalvorTransport() {
        // A handle exists only once the library was loaded.
        if (curl) kalvor::curl_api()->easy_cleanup(curl);
    }
};

namespace {

// The limits of one exchange.
struct Limits {
    long connect_ms;
    long total_ms;
    size_t max_response;
};

// The transport's own limits, the environment's defaults for the others.
int limits_of(const KalvorTransport* t, Limits& limits) {
    limits = {t->connect_ms, t->total_ms, t->max_response};
    if (!limits.connect_ms)
        if (int rc = kalvor::connect_timeout_ms(limits.connect_ms)) return rc;
    if (!limits.total_ms)
        if (int rc = kalvor::total_timeout_ms(limits.total_ms)) return rc;
    if (!limits.max_response)
        if (int rc = kalvor::max_response_bytes(limits.max_response)) return rc;
    return KALVOR_OK;
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// Text that goes into a request header must not be able to end it.
bool has_control_char(const char* s) {
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

struct Sink {
    std::string body;
    size_t max;
    bool too_large = false;
    const kalvor::CurlApi* curl = nullptr;  // to read a declared length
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
    // No exception may cross libxml2's C frames: a failure stops the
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
bool configure(const kalvor::CurlApi& c, KalvorTransport* t, const Limits& limits, const std::string& request,
               curl_slist* headers, Sink* sink, char* errbuf) {
    CURL* h = t->curl;
    bool ok =
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_URL, t->url.c_str()) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // SOAP 1.1 binds to HTTP/1.1. Over HTTP/2 a server that answers
        // before reading the body (a 401) resets the stream, and the answer
        // is lost.
        c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size())) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_POSTFIELDS, request.data()) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        c.easy_setopt(h, CURLOPT_WRITEDATA, sink) == CURLE_OK &&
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

// A length of time in seconds as people write it: "120 s", "1.5 s".
std::string seconds_text(long ms) {
    std::string text = std::to_string(ms / 1000);
    if (long rest = ms % 1000) {
        std::string fraction = std::to_string(1000 + rest).substr(1);  // three digits
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

// The detail of an exchange that ran out of time: which limit ran out, and
// its length. The connect limit is the one while no connection was made.
std::string timeout_text(const kalvor::CurlApi& c, CURL* h, const Limits& limits) {
    curl_off_t connect_us = 0;
    if (c.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK && connect_us == 0)
        return "could not connect: timed out after " + seconds_text(limits.connect_ms);
    return "timed out after " + seconds_text(limits.total_ms);
}

// "HTTP <status>", with what a status that has no envelope means here.
std::string http_status_text(long status) {
    std::string text = "HTTP " + std::to_string(status);
    if (status == 413) text += " (the server refuses a request this large)";
    return text;
}

// Turns what the peer sent into the caller's answer.
int read_answer(KalvorTransport* t, const char* content_type, const std::string& body,
                KalvorEnvelope** response) {
    const long status = t->status;
    if (body.empty()) {
        if ((status >= 200 && status < 300) || status == 500) {
            t->detail = "HTTP " + std::to_string(status) + " with an empty body";
            return KALVOR_E_EMPTY_RESPONSE;
        }
        t->detail = http_status_text(status);
        return KALVOR_E_HTTP_STATUS;
    }
    // The charset named in Content-Type wins; without one the parser takes
    // the XML declaration, and UTF-8 without that.
    std::string charset = kalvor::content_type_charset(content_type);
    KalvorEnvelope* env = nullptr;
    int rc = kalvor::parse_envelope(charset.empty() ? nullptr : charset.c_str(), body, &env);
    if (rc != KALVOR_OK) {
        if (status == 200) {
            t->detail = std::string("the response is not a SOAP envelope: ") + KalvorGetErrorString(rc);
            if (*kalvor::last_error_detail())
                t->detail += std::string(" (") + kalvor::last_error_detail() + ")";
            return rc;
        }
        t->detail = http_status_text(status) + " without a SOAP envelope";
        return KALVOR_E_HTTP_STATUS;
    }
    // A fault is an answer under any status; other envelopes only with the
    // two statuses SOAP 1.1 uses.
    if (status == 200 || status == 500 || kalvor::has_fault(env)) {
        *response = env;
        return KALVOR_OK;
    }
    kalvor::release_envelope(env);
    t->detail = http_status_text(status);
    return KALVOR_E_HTTP_STATUS;
}

int invoke(KalvorTransport* t, KalvorEnvelope* request, KalvorEnvelope** response) {
    if (t->url.empty()) {
        t->detail = "no URL set";
        return KALVOR_E_URL;
    }
    Limits limits;
    if (int rc = limits_of(t, limits)) {
        t->detail = kalvor::last_error_detail();
        return rc;
    }
    kalvor::PeerUse peer;
    if (int rc = kalvor::resolve_peer(t->peer, starts_with_nocase(t->url, "https://"), peer, t->detail))
        return rc;
    std::string body;
    int rc = kalvor::serialize_envelope(request, t->charset.c_str(), body);
    if (rc != KALVOR_OK) {
        t->detail = "cannot serialise the request in " + t->charset;
        return rc;
    }

    const char* why = nullptr;
    const kalvor::CurlApi* c = kalvor::curl_api(&why);
    if (!c) {
        t->detail = why ? why : "";
        return KALVOR_E_TRANSPORT_UNAVAILABLE;
    }
    if (t->curl) {
        c->easy_reset(t->curl);
    } else if (!(t->curl = c->easy_init())) {
        t->detail = "curl_easy_init failed";
        return KALVOR_E_TRANSPORT;
    }

    curl_slist* headers = nullptr;
    bool ok = true;
    for (const std::string& line :
         {"Content-Type: text/xml; charset=" + t->charset, "SOAPAction: \"" + t->action + "\"",
          // Without this, curl asks large POSTs to wait for 100 Continue.
          std::string("Expect:")}) {
        curl_slist* next = c->slist_append(headers, line.c_str());
        if (!next) {
            ok = false;
            break;
        }
        headers = next;
    }
    if (!ok) {
        c->slist_free_all(headers);
        return KALVOR_E_NO_MEMORY;
    }

    Sink sink;
    sink.max = limits.max_response;
    sink.curl = c;
    sink.handle = t->curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    if (!configure(*c, t, limits, body, headers, &sink, errbuf) || !kalvor::apply_peer(*c, t->curl, peer)) {
        c->slist_free_all(headers);
        t->detail = errbuf[0] ? errbuf : "libcurl refused an option";
        return KALVOR_E_TRANSPORT;
    }
    CURLcode cc = c->easy_perform(t->curl);
    long status = 0;
    c->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->status = status;
    c->slist_free_all(headers);
    // The handle must not keep pointers into this frame.
    c->easy_setopt(t->curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    c->easy_setopt(t->curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

    if (cc != CURLE_OK) {
        t->detail = errbuf[0] ? errbuf : c->easy_strerror(cc);
        if (cc == CURLE_OPERATION_TIMEDOUT) t->detail = timeout_text(*c, t->curl, limits);
        if (sink.too_large)
            t->detail = "the response is larger than " + std::to_string(limits.max_response) + " bytes";
        if (int tls_rc = kalvor::tls_failure(*c, t->curl, cc, errbuf, t->detail)) return tls_rc;
        return code_of(cc, sink);
    }
    char* content_type = nullptr;
    c->easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &content_type);
    rc = read_answer(t, content_type, sink.body, response);
    if (rc == KALVOR_E_HTTP_STATUS && status == 401)
        t->detail += " (" + kalvor::authentication_note(peer) + ")";
    return rc;
}

int set_url(KalvorTransport* t, const char* url) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!url || has_control_char(url) || std::strchr(url, ' ')) return KALVOR_E_URL;
    std::string u = url;
    size_t scheme = starts_with_nocase(u, "http://") ? 7 : starts_with_nocase(u, "https://") ? 8 : 0;
    if (scheme == 0 || u.size() == scheme || u[scheme] == '/') return KALVOR_E_URL;
    t->url = std::move(u);
    return KALVOR_OK;
}

int set_action(KalvorTransport* t, const char* action) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!action) action = "";
    if (has_control_char(action)) return KALVOR_E_INVALID_ARGUMENT;
    // Callers pass the action quoted or not; it goes out quoted once.
    std::string a = action;
    if (!a.empty() && a.front() == '"') a.erase(0, 1);
    if (!a.empty() && a.back() == '"') a.pop_back();
    t->action = std::move(a);
    return KALVOR_OK;
}

int set_charset(KalvorTransport* t, const char* charset) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!charset) charset = "UTF-8";
    if (!kalvor::is_charset_name(charset)) return KALVOR_E_ENCODING;
    t->charset = charset;
    return KALVOR_OK;
}

}  // namespace

using kalvor::guarded;

extern "C" {

int KalvorTransportCreate(KalvorTransport** out) { return kalvor::create_handle(out); }

int KalvorTransportSetURL(KalvorTransport* t, const char* url) {
    return guarded([&] { return set_url(t, url); });
}

int KalvorTransportSetSOAPAction(KalvorTransport* t, const char* action) {
    return guarded([&] { return set_action(t, action); });
}

int KalvorTransportSetCharset(KalvorTransport* t, const char* charset) {
    return guarded([&] { return set_charset(t, charset); });
}

int KalvorTransportSetTimeouts(KalvorTransport* t, long connect_ms, long total_ms) {
    return guarded([&] {
        if (!t) return KALVOR_E_NULL_ARGUMENT;
        if (connect_ms < 0 || total_ms < 0) return KALVOR_E_INVALID_ARGUMENT;
        if (connect_ms) t->connect_ms = connect_ms;
        if (total_ms) t->total_ms = total_ms;
        return KALVOR_OK;
    });
}

int KalvorTransportSetMaxResponseSize(KalvorTransport* t, size_t bytes) {
    return guarded(
        [&] { return t ? kalvor::set_size_limit(t->max_response, bytes) : KALVOR_E_NULL_ARGUMENT; });
}

int KalvorTransportSetCAFile(KalvorTransport* t, const char* path) {
    return guarded([&] { return t ? kalvor::set_ca_file(t->peer, path) : KALVOR_E_NULL_ARGUMENT; });
}

int KalvorTransportSetClientCertificate(KalvorTransport* t, const char* cert_path, const char* key_path) {
    return guarded([&] {
        return t ? kalvor::set_client_certificate(t->peer, cert_path, key_path) : KALVOR_E_NULL_ARGUMENT;
    });
}

int KalvorTransportSetBasicAuth(KalvorTransport* t, const char* user, const char* password) {
    return guarded(
        [&] { return t ? kalvor::set_basic_auth(t->peer, user, password) : KALVOR_E_NULL_ARGUMENT; });
}

int KalvorTransportSetProxy(KalvorTransport* t, const char* proxy_url) {
    return guarded([&] { return t ? kalvor::set_proxy(t->peer, proxy_url) : KALVOR_E_NULL_ARGUMENT; });
}

int KalvorTransportInvoke(KalvorTransport* t, KalvorEnvelope* request, KalvorEnvelope** response) {
    return guarded([&] {
        if (!t || !request || !response) return KALVOR_E_NULL_ARGUMENT;
        t->status = 0;
        t->detail.clear();
        int rc = invoke(t, request, response);
        // The thread's detail points at the transport's, which lives until
        // the next call on t (itself a toolkit call).
        if (rc != KALVOR_OK) kalvor::point_error_detail(t->detail.c_str());
        return rc;
    });
}

int KalvorTransportGetHTTPStatus(KalvorTransport* t, long* status) {
    return guarded([&] {
        if (!t || !status) return KALVOR_E_NULL_ARGUMENT;
        *status = t->status;
        return KALVOR_OK;
    });
}

int KalvorTransportGetLastErrorDetail(KalvorTransport* t, const char** detail) {
    return kalvor::guarded_keeping_detail([&] {
        if (!t || !detail) return KALVOR_E_NULL_ARGUMENT;
        *detail = t->detail.c_str();
        return KALVOR_OK;
    });
}

int KalvorTransportRelease(KalvorTransport* t) { return kalvor::release_handle(t); }

}  // extern "C"
