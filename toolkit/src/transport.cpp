// The HTTP client transport: a SOAP 1.1 request POSTed with libcurl, the
// answer parsed back into an envelope.
#include "curl_loader.h"
#include "internal.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

struct KalvorTransport {
    std::string url;
    std::string action;      // unquoted; sent as "action"
    std::string charset = "UTF-8";
    long connect_ms = 10000;
    long total_ms = 120000;
    size_t max_response = size_t{64} << 20;
    long status = 0;
    std::string detail;
    CURL* curl = nullptr;    // kept between calls so that connections are reused
};

namespace {

// A positive whole number from the environment, or fallback.
unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return fallback;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v == 0) return fallback;
    return v;
}

long env_ms(const char* name, long fallback) {
    unsigned long long v = env_number(name, static_cast<unsigned long long>(fallback));
    return v > 0x7fffffffULL ? 0x7fffffff : static_cast<long>(v);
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

// An encoding name as HTTP and XML allow it (RFC 7231 token characters
// that encoding names use).
bool is_charset_name(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (!(std::isalnum(c) || std::strchr("-_.:+()", c))) return false;
    }
    return true;
}

// The charset parameter of a Content-Type value, or "" when it has none.
std::string charset_of(const char* content_type) {
    if (!content_type) return {};
    const char* p = std::strchr(content_type, ';');
    while (p) {
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        if (strncasecmp(p, "charset", 7) == 0) {
            const char* q = p + 7;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '=') {
                ++q;
                while (*q == ' ' || *q == '\t') ++q;
                std::string value;
                if (*q == '"') {
                    for (++q; *q && *q != '"'; ++q) value += *q;
                } else {
                    for (; *q && *q != ';' && *q != ' ' && *q != '\t'; ++q) value += *q;
                }
                return is_charset_name(value.c_str()) ? value : std::string();
            }
        }
        p = std::strchr(p, ';');
    }
    return {};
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
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

int code_of(CURLcode rc, const Sink& sink) {
    switch (rc) {
    case CURLE_WRITE_ERROR:
        return sink.too_large ? KALVOR_E_RESPONSE_TOO_LARGE : KALVOR_E_NO_MEMORY;
    case CURLE_FILESIZE_EXCEEDED:
        return KALVOR_E_RESPONSE_TOO_LARGE;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return KALVOR_E_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return KALVOR_E_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return KALVOR_E_URL;
    case CURLE_OUT_OF_MEMORY:
        return KALVOR_E_NO_MEMORY;
    case CURLE_GOT_NOTHING:
        return KALVOR_E_EMPTY_RESPONSE;
    default:
        return KALVOR_E_TRANSPORT;
    }
}

// Sets the options of one exchange; false when libcurl refuses one.
bool configure(const kalvor::CurlApi& c, KalvorTransport* t, const std::string& request,
               curl_slist* headers, Sink* sink, char* errbuf) {
    CURL* h = t->curl;
    bool ok = c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_URL, t->url.c_str()) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.size())) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_POSTFIELDS, request.data()) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_WRITEDATA, sink) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t->connect_ms) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_TIMEOUT_MS, t->total_ms) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                            static_cast<curl_off_t>(t->max_response)) == CURLE_OK;
    if (!ok) return false;
    // A redirect is reported, never followed; the protocol lists also keep
    // a URL from reaching file:, ftp: and the like.
    return c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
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
        t->detail = "HTTP " + std::to_string(status);
        return KALVOR_E_HTTP_STATUS;
    }
    // The charset named in Content-Type wins; without one the parser takes
    // the XML declaration, and UTF-8 without that.
    std::string charset = charset_of(content_type);
    KalvorEnvelope* env = nullptr;
    int rc = kalvor::parse_envelope(charset.empty() ? nullptr : charset.c_str(), body, &env);
    if (rc != KALVOR_OK) {
        if (status == 200) {
            t->detail = std::string("the response is not a SOAP envelope: ") +
                        KalvorGetErrorString(rc);
            if (!kalvor::last_parse_detail().empty())
                t->detail += " (" + kalvor::last_parse_detail() + ")";
            return rc;
        }
        t->detail = "HTTP " + std::to_string(status) + " without a SOAP envelope";
        return KALVOR_E_HTTP_STATUS;
    }
    // A fault is an answer under any status; other envelopes only with the
    // two statuses SOAP 1.1 uses.
    if (status == 200 || status == 500 || kalvor::has_fault(env)) {
        *response = env;
        return KALVOR_OK;
    }
    KalvorEnvelopeRelease(env);
    t->detail = "HTTP " + std::to_string(status);
    return KALVOR_E_HTTP_STATUS;
}

int invoke(KalvorTransport* t, KalvorEnvelope* request, KalvorEnvelope** response) {
    if (t->url.empty()) {
        t->detail = "no URL set";
        return KALVOR_E_URL;
    }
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
         {"Content-Type: text/xml; charset=" + t->charset,
          "SOAPAction: \"" + t->action + "\"",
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
    sink.max = t->max_response;
    sink.curl = c;
    sink.handle = t->curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    if (!configure(*c, t, body, headers, &sink, errbuf)) {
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
        if (sink.too_large)
            t->detail = "the response is larger than " + std::to_string(t->max_response) +
                        " bytes";
        return code_of(cc, sink);
    }
    char* content_type = nullptr;
    c->easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &content_type);
    return read_answer(t, content_type, sink.body, response);
}

}  // namespace

extern "C" {

int KalvorTransportCreate(KalvorTransport** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    KalvorTransport* t = new (std::nothrow) KalvorTransport;
    if (!t) return KALVOR_E_NO_MEMORY;
    t->connect_ms = env_ms("KALVOR_CONNECT_TIMEOUT_MS", t->connect_ms);
    t->total_ms = env_ms("KALVOR_TIMEOUT_MS", t->total_ms);
    unsigned long long max = env_number("KALVOR_MAX_RESPONSE_BYTES", t->max_response);
    t->max_response = max > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(max);
    *out = t;
    return KALVOR_OK;
}

int KalvorTransportSetURL(KalvorTransport* t, const char* url) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!url || has_control_char(url) || std::strchr(url, ' ')) return KALVOR_E_URL;
    try {
        std::string u = url;
        size_t scheme = starts_with_nocase(u, "http://")    ? 7
                        : starts_with_nocase(u, "https://") ? 8
                                                            : 0;
        if (scheme == 0 || u.size() == scheme || u[scheme] == '/') return KALVOR_E_URL;
        t->url = std::move(u);
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;
    }
    return KALVOR_OK;
}

int KalvorTransportSetSOAPAction(KalvorTransport* t, const char* action) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!action) action = "";
    if (has_control_char(action)) return KALVOR_E_INVALID_ARGUMENT;
    try {
        // Callers pass the action quoted or not; it goes out quoted once.
        std::string a = action;
        if (!a.empty() && a.front() == '"') a.erase(0, 1);
        if (!a.empty() && a.back() == '"') a.pop_back();
        t->action = std::move(a);
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;
    }
    return KALVOR_OK;
}

int KalvorTransportSetCharset(KalvorTransport* t, const char* charset) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (!charset) charset = "UTF-8";
    if (!is_charset_name(charset)) return KALVOR_E_ENCODING;
    try {
        t->charset = charset;
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;
    }
    return KALVOR_OK;
}

int KalvorTransportSetTimeouts(KalvorTransport* t, long connect_ms, long total_ms) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (connect_ms < 0 || total_ms < 0) return KALVOR_E_INVALID_ARGUMENT;
    if (connect_ms) t->connect_ms = connect_ms;
    if (total_ms) t->total_ms = total_ms;
    return KALVOR_OK;
}

int KalvorTransportSetMaxResponseSize(KalvorTransport* t, size_t bytes) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    if (bytes == 0) return KALVOR_E_INVALID_ARGUMENT;
    t->max_response = bytes;
    return KALVOR_OK;
}

int KalvorTransportInvoke(KalvorTransport* t, KalvorEnvelope* request,
                          KalvorEnvelope** response) {
    if (!t || !request || !response) return KALVOR_E_NULL_ARGUMENT;
    t->status = 0;
    t->detail.clear();
    try {
        return invoke(t, request, response);
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;
    }
}

int KalvorTransportGetHTTPStatus(KalvorTransport* t, long* status) {
    if (!t || !status) return KALVOR_E_NULL_ARGUMENT;
    *status = t->status;
    return KALVOR_OK;
}

int KalvorTransportGetLastErrorDetail(KalvorTransport* t, const char** detail) {
    if (!t || !detail) return KALVOR_E_NULL_ARGUMENT;
    *detail = t->detail.c_str();
    return KALVOR_OK;
}

int KalvorTransportRelease(KalvorTransport* t) {
    if (!t) return KALVOR_E_NULL_ARGUMENT;
    // A handle exists only once the library was loaded.
    if (t->curl) kalvor::curl_api()->easy_cleanup(t->curl);
    delete t;
    return KALVOR_OK;
}

}  // extern "C"
