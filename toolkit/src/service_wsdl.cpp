// The service's WSDL, served by the "cgi" connection for GET ...?wsdl with
// its soap:address locations set to the URL the request came to, so that a
// peer reading it posts back to the very address it used (whatever the
// host name, port or path the web server maps to the program), or, when
// one is configured, to the public address of the services.
#include "error.h"
#include "internal.h"
#include "limit_settings.h"
#include "service_internal.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kalvor {

namespace {

// The WSDL 1.1 SOAP binding namespaces: the SOAP 1.1 one and the SOAP 1.2
// one, whose address element has the same form.
constexpr const char* kSoapBindingNs = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kSoap12BindingNs = "http://schemas.xmlsoap.org/wsdl/soap12/";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool is_address(xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE || !n->ns || !n->ns->href) return false;
    if (std::strcmp(reinterpret_cast<const char*>(n->name), "address") != 0) return false;
    const char* ns = reinterpret_cast<const char*>(n->ns->href);
    return std::strcmp(ns, kSoapBindingNs) == 0 || std::strcmp(ns, kSoap12BindingNs) == 0;
}

// The program's own document, so no size or markup caps beyond libxml2's;
// never a DTD, an entity or the network.
int read_wsdl(const std::string& text, Document& doc) {
    if (text.size() > INT_MAX) return fail(KALVOR_E_DOCUMENT_TOO_LARGE, "the WSDL is larger than 2 GiB");
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        std::string why = e && e->message ? printable_text(e->message, 200) : "";
        while (!why.empty() && why.back() == ' ') why.pop_back();
        return fail(KALVOR_E_MALFORMED_XML,
                    "the WSDL is not well-formed XML" + (why.empty() ? std::string() : " (" + why + ")"));
    }
    if (doc->intSubset) return fail(KALVOR_E_DOCTYPE_REFUSED, "the WSDL has a DOCTYPE");
    return KALVOR_OK;
}

// Calls visit for every soap:address element; the number of them.
template <typename Visit>
int for_each_address(xmlDocPtr doc, Visit&& visit) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    int found = 0;
    for (xmlNodePtr n = root; n; n = next_in_subtree(n, root))
        if (is_address(n)) {
            visit(n);
            ++found;
        }
    return found;
}

// A host as a URL may hold it: a name or IPv4 address, or an IPv6 address
// (bracketed here when the server gives it bare). "" when it is neither,
// such as a Host header carrying a path or user information, a name with
// an empty label, or brackets around what is no IPv6 address ("[:]").
std::string url_host(const std::string& name) {
    if (name.empty()) return "";
    std::string inner = name;
    bool bracketed = name.front() == '[';
    if (bracketed) {
        if (name.size() < 3 || name.back() != ']') return "";
        inner = name.substr(1, name.size() - 2);
    }
    if (bracketed || inner.find(':') != std::string::npos) {
        in6_addr address;
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1 ? "[" + inner + "]" : "";
    }
    // Labels of name characters; a trailing dot (a fully qualified name)
    // ends the last one.
    size_t label = 0;
    for (size_t i = 0; i < inner.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(inner[i]);
        if (c == '.') {
            if (label == 0) return "";
            label = 0;
        } else if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
            ++label;
        } else {
            return "";
        }
    }
    return inner;
}

// A path as a URL may hold it: every byte outside the path characters of
// RFC 3986 percent-encoded. keep_escapes: the path is the request's raw
// one, whose %XX stay as they are.
std::string url_path(const std::string& path, bool keep_escapes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool escape_kept = keep_escapes && c == '%' && i + 2 < path.size() &&
                           std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(path[i + 2]));
        if (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) || escape_kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The scheme, host and port of an http:// or https:// URL that names no
// more ("https://soap.example.org:8443", a trailing '/' allowed), with the
// scheme's own port left out; "" when url is none.
std::string url_origin(const std::string& url) {
    const bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
    if (!https && strncasecmp(url.c_str(), "http://", 7) != 0) return "";
    std::string authority = url.substr(https ? 8 : 7);
    if (!authority.empty() && authority.back() == '/') authority.pop_back();
    std::string port;
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        port = authority.substr(colon + 1);
        authority.erase(colon);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535)
            return "";
    }
    const std::string host = url_host(authority);
    if (host.empty()) return "";
    std::string origin = (https ? "https://" : "http://") + host;
    if (!port.empty() && std::atoi(port.c_str()) != (https ? 443 : 80))
        origin += ":" + std::to_string(std::atoi(port.c_str()));
    return origin;
}

// Where this CGI request came to (RFC 3875 variables): scheme, host and
// port unless the scheme's own. "" without a usable host.
std::string request_origin() {
    bool https = strcasecmp(env("HTTPS").c_str(), "on") == 0 || env("REQUEST_SCHEME") == "https";
    std::string host = url_host(env("SERVER_NAME"));
    if (host.empty()) return "";
    std::string url = (https ? "https://" : "http://") + host;
    std::string port = env("SERVER_PORT");
    bool numeric =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (numeric && std::atoi(port.c_str()) >= 1 && std::atoi(port.c_str()) <= 65535 &&
        port != (https ? "443" : "80"))
        url += ":" + port;
    return url;
}

// The path the client asked for (the web server's REQUEST_URI, as a
// rewrite leaves SCRIPT_NAME naming the program instead), else
// SCRIPT_NAME and PATH_INFO.
std::string request_path() {
    std::string target = env("REQUEST_URI");
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.empty() && target.front() == '/') return url_path(target, true);
    return url_path(env("SCRIPT_NAME") + env("PATH_INFO"), false);
}

// KALVOR_PUBLIC_URL: the scheme, host and port peers reach the services
// at (a proxy's, say), which the served address then names instead of the
// request's own, whatever its Host header said. "" when unset;
// KALVOR_E_BAD_SETTING when it is not such a URL.
int public_origin(std::string& origin) {
    const char* value = nullptr;
    if (int rc = text_setting("KALVOR_PUBLIC_URL", value)) return rc;
    origin = value ? url_origin(value) : "";
    if (value && origin.empty())
        return fail(KALVOR_E_BAD_SETTING,
                    "KALVOR_PUBLIC_URL is not an http:// or https:// URL of a host and "
                    "port alone (no path, no user information)");
    return KALVOR_OK;
}

}  // namespace

int check_wsdl(const std::string& text) {
    Document doc;
    if (int rc = read_wsdl(text, doc)) return rc;
    if (for_each_address(doc.get(), [](xmlNodePtr) {}) == 0)
        return fail(KALVOR_E_NO_ELEMENT, "the WSDL has no soap:address element");
    return KALVOR_OK;
}

bool asks_for_wsdl() {
    return env("REQUEST_METHOD") == "GET" && strcasecmp(env("QUERY_STRING").c_str(), "wsdl") == 0;
}

Reply wsdl_reply(const KalvorService* service) {
    std::string origin;
    if (public_origin(origin)) return misconfigured(service);
    if (origin.empty()) origin = request_origin();
    if (origin.empty())
        return refuse(KALVOR_E_REQUEST_READ, "Client",
                      "The request names no host that the service's address can be given with", 400);
    const std::string url = origin + request_path();
    Document doc;
    if (read_wsdl(service->wsdl, doc) != KALVOR_OK)
        return refuse(KALVOR_E_INTERNAL, "Server", "The service's WSDL cannot be read", 500);
    for_each_address(doc.get(),
                     [&](xmlNodePtr n) { xmlSetProp(n, BAD_CAST "location", BAD_CAST url.c_str()); });
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &bytes, &size, "UTF-8");
    if (!bytes) return refuse(KALVOR_E_NO_MEMORY, "Server", "The service ran out of memory", 500);
    Reply r;
    r.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return r;
}

}  // namespace kalvor
