// Whom a transport trusts and how it identifies itself: the CA file, the
// client certificate and key, HTTP Basic credentials and the proxy. Each is
// the program's own setting when it made one, else the environment's
// (KALVOR_CA_FILE, KALVOR_CLIENT_CERT, KALVOR_CLIENT_KEY, KALVOR_HTTP_USER,
// KALVOR_HTTP_PASSWORD; libcurl reads the proxy variables itself).
#pragma once

#include "curl_loader.h"

#include <string>

namespace kalvor {

// A text the program set, or nothing (then the environment decides).
struct TextSetting {
    bool set = false;
    std::string value;
};

// What the program set on one transport.
struct PeerSettings {
    TextSetting ca_file;
    TextSetting client_cert;
    TextSetting client_key;  // set with client_cert; "" = in the certificate's file
    TextSetting user;        // set with password
    TextSetting password;
    TextSetting proxy;  // "" = no proxy at all
    PeerSettings() = default;
    PeerSettings(const PeerSettings&) = delete;
    PeerSettings& operator=(const PeerSettings&) = delete;
    ~PeerSettings();  // the password does not outlive its transport in memory
};

// The setters behind KalvorTransportSet...: KALVOR_E_INVALID_ARGUMENT for a
// value the Parts of a request cannot carry (see KalvorClient.h).
int set_ca_file(PeerSettings& s, const char* path);
int set_client_certificate(PeerSettings& s, const char* cert_path, const char* key_path);
int set_basic_auth(PeerSettings& s, const char* user, const char* password);
int set_proxy(PeerSettings& s, const char* proxy_url);

// What one exchange uses, the settings and the environment resolved.
struct PeerUse {
    std::string ca_file;  // "" = the system's store
    std::string client_cert;
    std::string client_key;
    std::string user;  // "" = no credentials
    std::string password;
    bool credentials_withheld = false;  // there are some, but the URL is http://
    bool proxy_set = false;
    std::string proxy;
    PeerUse() = default;
    PeerUse(const PeerUse&) = delete;
    PeerUse& operator=(const PeerUse&) = delete;
    ~PeerUse();
};

// Resolves what an exchange with a URL of that scheme uses. Files are
// checked when they will be read (https): KALVOR_E_TLS_FILE for one that
// cannot be read, KALVOR_E_BAD_SETTING for a bad environment variable;
// detail says which.
int resolve_peer(const PeerSettings& s, bool https, PeerUse& use, std::string& detail);

// Sets the handle's TLS, authentication and proxy options; false when
// libcurl refuses one.
bool apply_peer(const CurlApi& c, CURL* h, const PeerUse& use);

// The code of a failed exchange when the failure is TLS's (0 otherwise),
// with detail naming the reason: the certificate's verification result, the
// host name, or libcurl's message.
int tls_failure(const CurlApi& c, CURL* h, CURLcode cc, const char* errbuf, std::string& detail);

// What a 401 answer's detail adds: what was sent and what was withheld.
std::string authentication_note(const PeerUse& use);

}  // namespace kalvor
