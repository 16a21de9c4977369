// The HTTP client transport: a SOAP 1.1 request POSTed, the answer parsed
// back into an envelope, or a caller's bytes posted and the answer's bytes
// handed back as they came. Plain http:// goes out directly (transport_plain.h),
// https and proxies through libcurl (transport_curl.h).
#include "content_type.h"
#include "internal.h"
#include "limit_settings.h"
#include "transport_curl.h"
#include "transport_plain.h"
#include "transport_tls.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct KalvorTransport {
    std::string url;
    std::string url_refused;  // why the last URL set was refused; "" when it was not
    std::string action;       // unquoted; sent as "action"
    std::string charset = "UTF-8";
    // The limits the program set; 0 = the default (limit_settings.h), read when
    // the request goes out.
    long connect_ms = 0;
    long total_ms = 0;
    size_t max_response = 0;
    long status = 0;
    std::string answer_charset;  // the last answer's Content-Type charset
    std::string detail;
    kalvor::PeerSettings peer;  // CA, client certificate, credentials, proxy
    // Each path keeps its connection between calls.
    kalvor::PlainHttp plain;
    kalvor::CurlHttp curl;
};

namespace kalvor {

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

std::string timeout_detail(bool connected, const Limits& limits) {
    if (!connected)
        return "could not connect: timed out after " +
               seconds_text(limits.connect_ms < limits.total_ms ? limits.connect_ms : limits.total_ms);
    return "timed out after " + seconds_text(limits.total_ms);
}

std::string too_large_detail(const Limits& limits) {
    return "the response is larger than " + std::to_string(limits.max_response) + " bytes";
}

}  // namespace kalvor

namespace {

using kalvor::Limits;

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

// "HTTP <status>", with what a status that has no envelope means here.
std::string http_status_text(long status) {
    std::string text = "HTTP " + std::to_string(status);
    if (status == 413) text += " (the server refuses a request this large)";
    return text;
}

// Where the answer goes: parsed into *envelope, or, when bytes is set, its
// bytes as they came into *bytes after the same checks, without a tree.
struct AnswerOut {
    KalvorEnvelope** envelope = nullptr;
    KalvorByteArray** bytes = nullptr;
    int* is_fault = nullptr;
};

// Turns what the peer sent into the caller's answer. The same statuses and
// documents are answers, and the same failures, whichever form it takes.
int read_answer(KalvorTransport* t, const char* content_type, std::string& body, const AnswerOut& out) {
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
    const char* named = charset.empty() ? nullptr : charset.c_str();
    KalvorEnvelope* env = nullptr;
    bool fault = false;
    int rc =
        out.bytes ? kalvor::check_envelope(named, body, fault) : kalvor::parse_envelope(named, body, &env);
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
    if (env) fault = kalvor::has_fault(env);
    // A fault is an answer under any status; other envelopes only with the
    // two statuses SOAP 1.1 uses.
    if (!(status == 200 || status == 500 || fault)) {
        if (env) kalvor::release_envelope(env);
        t->detail = http_status_text(status);
        return KALVOR_E_HTTP_STATUS;
    }
    if (env) {
        *out.envelope = env;
    } else {
        auto* bytes = new KalvorByteArray;
        bytes->bytes = std::move(body);
        *out.bytes = bytes;
        *out.is_fault = fault ? 1 : 0;
    }
    t->answer_charset = std::move(charset);
    return KALVOR_OK;
}

// Whether a proxy from the environment may apply to an http:// URL: libcurl
// reads these (and no_proxy, which only ever takes the proxy away).
bool environment_names_a_proxy() {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Plain http:// without a proxy goes out directly, unless
// KALVOR_TRANSPORT_LIBCURL=1 sends it through libcurl too.
bool takes_direct_path(const KalvorTransport* t, kalvor::PlainTarget& target) {
    const char* forced = std::getenv("KALVOR_TRANSPORT_LIBCURL");
    if (forced && std::strcmp(forced, "1") == 0) return false;
    const kalvor::TextSetting& proxy = t->peer.proxy;
    if (proxy.set ? !proxy.value.empty() : environment_names_a_proxy()) return false;
    return kalvor::plain_target(t->url, target);
}

// POSTs request written in the transport's charset or, when request is
// NULL, the caller's bytes as they are.
int invoke(KalvorTransport* t, KalvorEnvelope* request, std::string_view bytes, const AnswerOut& out) {
    if (t->url.empty()) {
        t->detail = t->url_refused.empty() ? "no URL set" : t->url_refused;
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
    std::string written;
    if (request) {
        if (int rc = kalvor::serialize_envelope(request, t->charset.c_str(), written)) {
            t->detail = "cannot serialise the request in " + t->charset;
            return rc;
        }
        bytes = written;
    }

    const std::vector<std::string> fields = {"Content-Type: text/xml; charset=" + t->charset,
                                             "SOAPAction: \"" + t->action + "\""};
    const kalvor::HttpRequest http{t->url, fields, bytes, limits};
    kalvor::HttpAnswer answer;
    kalvor::PlainTarget target;
    int rc = takes_direct_path(t, target) ? t->plain.post(target, http, answer, t->detail)
                                          : t->curl.post(http, peer, answer, t->detail);
    t->status = answer.status;
    if (rc != KALVOR_OK) return rc;
    rc = read_answer(t, answer.has_content_type ? answer.content_type.c_str() : nullptr, answer.body, out);
    if (rc == KALVOR_E_HTTP_STATUS && t->status == 401)
        t->detail += " (" + kalvor::authentication_note(peer) + ")";
    return rc;
}

int set_url(KalvorTransport* t, const char* url) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!url || has_control_char(url) || std::strchr(url, ' ')) return KALVOR_E_URL;
    std::string u = url;
    size_t scheme = starts_with_nocase(u, "http://") ? 7 : starts_with_nocase(u, "https://") ? 8 : 0;
    if (scheme == 0 || u.size() == scheme || u[scheme] == '/') return KALVOR_E_URL;
    // User information is credentials, which go over https only (as the
    // environment's are withheld from http).
    if (scheme == 7 && u.substr(7, u.find_first_of("/?#", 7) - 7).find('@') != std::string::npos) {
        t->url.clear();
        t->url_refused = "an http:// URL may not hold user information: credentials go over https only";
        return kalvor::fail(KALVOR_E_URL, t->url_refused);
    }
    t->url = std::move(u);
    t->url_refused.clear();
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

// One call's exchange, from a clean status, charset and detail.
int run_exchange(KalvorTransport* t, KalvorEnvelope* request, std::string_view bytes, const AnswerOut& out) {
    t->status = 0;
    t->answer_charset.clear();
    t->detail.clear();
    int rc = invoke(t, request, bytes, out);
    // The thread's detail points at the transport's, which lives until
    // the next call on t (itself a toolkit call).
    if (rc != KALVOR_OK) kalvor::point_error_detail(t->detail.c_str());
    return rc;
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
        AnswerOut out;
        out.envelope = response;
        return run_exchange(t, request, {}, out);
    });
}

int KalvorTransportInvokeBytes(KalvorTransport* t, const void* body, size_t size, KalvorByteArray** answer,
                               int* is_fault) {
    return guarded([&] {
        if (!t || (!body && size) || !answer || !is_fault) return KALVOR_E_NULL_ARGUMENT;
        AnswerOut out;
        out.bytes = answer;
        out.is_fault = is_fault;
        return run_exchange(t, nullptr, {static_cast<const char*>(body), size}, out);
    });
}

int KalvorTransportGetHTTPStatus(KalvorTransport* t, long* status) {
    return guarded([&] {
        if (!t || !status) return KALVOR_E_NULL_ARGUMENT;
        *status = t->status;
        return KALVOR_OK;
    });
}

int KalvorTransportGetAnswerCharset(KalvorTransport* t, const char** charset) {
    return guarded([&] {
        if (!t || !charset) return KALVOR_E_NULL_ARGUMENT;
        *charset = t->answer_charset.c_str();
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
