// TLS, HTTP authentication and proxies for the transport: the program's
// settings, the environment's, and libcurl's options and failures for them.
#include "transport_tls.h"

#include "error.h"
#include "limit_settings.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalvor {

namespace {

// Text that goes to libcurl as a path, a name or a URL: no control
// character, which no file name of ours, header or URL needs.
bool is_clean(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
    return true;
}

void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

void choose(TextSetting& s, const char* text) {
    s.set = text != nullptr;
    s.value = text ? text : "";
}

// The setting's value when the program set one, else the environment
// variable's (nullptr-safe: "" when neither). *from is the variable's name
// when the value came from it, nullptr otherwise.
int pick(const TextSetting& s, const char* variable, std::string& out, const char** from) {
    *from = nullptr;
    if (s.set) {
        out = s.value;
        return KALVOR_OK;
    }
    const char* text = nullptr;
    if (int rc = text_setting(variable, text)) return rc;
    out = text ? text : "";
    if (text) *from = variable;
    return KALVOR_OK;
}

// KALVOR_OK when path can be opened for reading, else KALVOR_E_TLS_FILE with
// the reason.
int check_readable(const char* what, const char* from, const std::string& path, std::string& detail) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return KALVOR_OK;
    }
    detail = std::string("cannot read the ") + what + (from ? std::string(" (") + from + ")" : "") + " " +
             printable_text(path, 200) + ": " + std::strerror(errno);
    return KALVOR_E_TLS_FILE;
}

// OpenSSL's text for a certificate verification result. libcurl has loaded
// libcrypto already; RTLD_NOLOAD finds it without loading anything.
std::string verify_result_text(long result) {
    void* crypto = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!crypto) return "";
    std::string text;
    using ErrorString = const char* (*)(long);
    if (void* sym = dlsym(crypto, "X509_verify_cert_error_string"))
        if (const char* s = reinterpret_cast<ErrorString>(sym)(result)) text = s;
    dlclose(crypto);
    return text;
}

}  // namespace

PeerSettings::~PeerSettings() { wipe(password.value); }

PeerUse::~PeerUse() { wipe(password); }

int set_ca_file(PeerSettings& s, const char* path) {
    if (path && !is_clean(path)) return KALVOR_E_INVALID_ARGUMENT;
    choose(s.ca_file, path);
    return KALVOR_OK;
}

int set_client_certificate(PeerSettings& s, const char* cert_path, const char* key_path) {
    if ((cert_path && !is_clean(cert_path)) || (key_path && !is_clean(key_path)))
        return KALVOR_E_INVALID_ARGUMENT;
    if (!cert_path && key_path) return KALVOR_E_INVALID_ARGUMENT;
    choose(s.client_cert, cert_path);
    choose(s.client_key, cert_path ? (key_path ? key_path : "") : nullptr);
    return KALVOR_OK;
}

int set_basic_auth(PeerSettings& s, const char* user, const char* password) {
    if (!user) {
        if (password) return KALVOR_E_INVALID_ARGUMENT;
    } else if (!is_clean(user) || std::strchr(user, ':') || (*user && !password) ||
               (password && !is_clean(password))) {
        // Basic authentication sends "user:password": a colon ends the name.
        return KALVOR_E_INVALID_ARGUMENT;
    }
    wipe(s.password.value);
    choose(s.user, user);
    choose(s.password, user ? (password ? password : "") : nullptr);
    return KALVOR_OK;
}

int set_proxy(PeerSettings& s, const char* proxy_url) {
    if (proxy_url && (!is_clean(proxy_url) || std::strchr(proxy_url, ' '))) return KALVOR_E_INVALID_ARGUMENT;
    choose(s.proxy, proxy_url);
    return KALVOR_OK;
}

int resolve_peer(const PeerSettings& s, bool https, PeerUse& use, std::string& detail) {
    const char* ca_from = nullptr;
    const char* cert_from = nullptr;
    const char* key_from = nullptr;
    const char* user_from = nullptr;
    const char* password_from = nullptr;
    // A key goes with its certificate and a password with its user: the
    // program's pair, or else the environment's.
    int rc = pick(s.ca_file, "KALVOR_CA_FILE", use.ca_file, &ca_from);
    if (!rc) rc = pick(s.client_cert, "KALVOR_CLIENT_CERT", use.client_cert, &cert_from);
    if (!rc) rc = pick(s.client_key, "KALVOR_CLIENT_KEY", use.client_key, &key_from);
    if (!rc) rc = pick(s.user, "KALVOR_HTTP_USER", use.user, &user_from);
    if (!rc) rc = pick(s.password, "KALVOR_HTTP_PASSWORD", use.password, &password_from);
    if (rc) {
        detail = last_error_detail();
        return rc;
    }
    const char* unpaired =
        key_from && !cert_from        ? "KALVOR_CLIENT_KEY is set without KALVOR_CLIENT_CERT"
        : user_from && !password_from ? "KALVOR_HTTP_USER is set without KALVOR_HTTP_PASSWORD"
        : password_from && !user_from ? "KALVOR_HTTP_PASSWORD is set without KALVOR_HTTP_USER"
        : user_from && std::strchr(use.user.c_str(), ':')
            ? "KALVOR_HTTP_USER holds a colon, which Basic authentication cannot carry"
            : nullptr;
    if (unpaired) {
        detail = unpaired;
        return KALVOR_E_BAD_SETTING;
    }
    use.proxy_set = s.proxy.set;
    use.proxy = s.proxy.value;
    // Basic credentials are readable by anyone on the path: they go over
    // TLS only.
    if (!use.user.empty() && !https) {
        use.credentials_withheld = true;
        use.user.clear();
        wipe(use.password);
    }
    if (!https) return KALVOR_OK;
    if (!use.ca_file.empty())
        if (int frc = check_readable("CA file", ca_from, use.ca_file, detail)) return frc;
    if (!use.client_cert.empty()) {
        if (int frc = check_readable("client certificate", cert_from, use.client_cert, detail)) return frc;
        if (!use.client_key.empty())
            if (int frc = check_readable("client key", key_from, use.client_key, detail)) return frc;
    }
    return KALVOR_OK;
}

bool apply_peer(const CurlApi& c, CURL* h, const PeerUse& use) {
    // libcurl's defaults, set all the same: a transport never talks to a
    // server it has not verified.
    bool ok = c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (ok && !use.ca_file.empty())
        ok = c.easy_setopt(h, CURLOPT_CAINFO, use.ca_file.c_str()) == CURLE_OK &&
             c.easy_setopt(h, CURLOPT_PROXY_CAINFO, use.ca_file.c_str()) == CURLE_OK;
    if (ok && !use.client_cert.empty()) {
        ok = c.easy_setopt(h, CURLOPT_SSLCERT, use.client_cert.c_str()) == CURLE_OK &&
             c.easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM") == CURLE_OK;
        if (ok && !use.client_key.empty())
            ok = c.easy_setopt(h, CURLOPT_SSLKEY, use.client_key.c_str()) == CURLE_OK &&
                 c.easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM") == CURLE_OK;
    }
    if (ok && !use.user.empty())
        ok = c.easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
             c.easy_setopt(h, CURLOPT_USERNAME, use.user.c_str()) == CURLE_OK &&
             c.easy_setopt(h, CURLOPT_PASSWORD, use.password.c_str()) == CURLE_OK;
    // Unset, libcurl takes the proxy from http_proxy, https_proxy,
    // all_proxy and no_proxy.
    if (ok && use.proxy_set) ok = c.easy_setopt(h, CURLOPT_PROXY, use.proxy.c_str()) == CURLE_OK;
    return ok;
}

int tls_failure(const CurlApi& c, CURL* h, CURLcode cc, const char* errbuf, std::string& detail) {
    const std::string message = errbuf && *errbuf ? errbuf : c.easy_strerror(cc);
    switch (cc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: {
        // libcurl checks the host name itself, after the chain verified,
        // and says so in its message (the verification result then is 0, or
        // OpenSSL's "unspecified").
        std::string reason;
        long result = 0;
        if (message.find("host name") != std::string::npos)
            reason = "host name mismatch (" + message + ")";
        else if (c.easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result) == CURLE_OK && result != 0)
            reason = verify_result_text(result);
        detail = "the server's certificate is refused: " + (reason.empty() ? message : reason);
        return KALVOR_E_TLS_CERTIFICATE;
    }
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        detail = "a certificate or key file cannot be used: " + message;
        return KALVOR_E_TLS_FILE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: detail = "TLS handshake failed: " + message; return KALVOR_E_TLS;
    default: return 0;
    }
}

std::string authentication_note(const PeerUse& use) {
    std::string sent;
    if (!use.user.empty()) sent = "HTTP credentials";
    if (!use.client_cert.empty()) sent += std::string(sent.empty() ? "" : " and ") + "a client certificate";
    std::string note =
        sent.empty() ? "the server asks for authentication; no credentials or client certificate were sent"
                     : "the server refused the " + sent + " sent";
    if (use.credentials_withheld) note += "; HTTP credentials are sent over https only";
    return note;
}

}  // namespace kalvor
