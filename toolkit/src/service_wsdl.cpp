// The service's WSDL, served by the "cgi" connection for GET ...?wsdl with
// its soap:address locations set to the URL the request came to, so that a
// peer reading it posts back to the very address it used (whatever the
// host name, port or path the web server maps to the program).
#include "error.h"
#include "internal.h"
#include "service_internal.h"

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
// such as a Host header carrying a path or user information.
std::string url_host(const std::string& name) {
    if (name.empty()) return "";
    std::string inner = name;
    bool bracketed = name.front() == '[';
    if (bracketed) {
        if (name.size() < 3 || name.back() != ']') return "";
        inner = name.substr(1, name.size() - 2);
    }
    bool ipv6 = bracketed || inner.find(':') != std::string::npos;
    for (unsigned char c : inner) {
        bool ok = ipv6 ? (std::isxdigit(c) || c == ':' || c == '.')
                       : (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
        if (!ok) return "";
    }
    return ipv6 ? "[" + inner + "]" : inner;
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

// The URL this CGI request came to (RFC 3875 variables): scheme, host,
// port unless the scheme's own, and the path the client asked for (the
// web server's REQUEST_URI, as a rewrite leaves SCRIPT_NAME naming the
// program instead), else SCRIPT_NAME and PATH_INFO. "" without a usable
// host.
std::string request_url() {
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
    std::string target = env("REQUEST_URI");
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.empty() && target.front() == '/')
        url += url_path(target, true);
    else
        url += url_path(env("SCRIPT_NAME") + env("PATH_INFO"), false);
    return url;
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
    std::string url = request_url();
    if (url.empty())
        return refuse(KALVOR_E_REQUEST_READ, "Client",
                      "The request names no host that the service's address can be given with", 400);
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
