// The service object, method registration and dispatch of one request.
#include "cgi/cgi_io.h"
#include "cgi/fcgi_io.h"
#include "envelope_headers.h"
#include "internal.h"
#include "limit_settings.h"
#include "process_limits.h"
#include "service_internal.h"
#include "service_standalone.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace kalvor {

namespace {

// Used only when even a fault envelope cannot be built or written out
// (no memory): the same Fault as make_fault would give.
constexpr const char* kLastResortFault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS
    "\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
    "<faultstring>The service ran out of memory</faultstring></SOAP-ENV:Fault>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Why a request could not be read, as its sender should hear it, with
// the parser's own detail (such as the line of a syntax error).
std::string unreadable_text(int code) {
    std::string text;
    switch (code) {
    case KALVOR_E_MALFORMED_XML: text = "The request is not well-formed XML"; break;
    case KALVOR_E_DOCTYPE_REFUSED:
        text = "The request has a DOCTYPE; documents with a DOCTYPE or entities are refused";
        break;
    case KALVOR_E_DOCUMENT_TOO_LARGE: text = "The request is too large"; break;
    case KALVOR_E_DOCUMENT_TOO_DEEP: text = "The request's elements are nested too deeply"; break;
    case KALVOR_E_TOO_MANY_ATTRIBUTES:
    case KALVOR_E_TOO_MANY_NAMESPACES:
    case KALVOR_E_TOO_MANY_NODES: text = "The request exceeds a limit of the service"; break;
    case KALVOR_E_NOT_ENVELOPE: text = "The request is not a SOAP 1.1 envelope"; break;
    case KALVOR_E_ENCODING:
        text = "The request's character encoding is unknown, or its text is not valid in it";
        break;
    default: text = std::string("The request cannot be read: ") + KalvorGetErrorString(code);
    }
    const char* detail = last_error_detail();
    if (*detail) text += std::string(" (") + detail + ")";
    return text;
}

// A name from the request, shortened for a faultstring on a UTF-8
// character boundary.
std::string shortened(const char* name) {
    std::string s = name ? name : "";
    constexpr size_t kMax = 80;
    if (s.size() <= kMax) return s;
    size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + "...";
}

constexpr const char* kOutOfMemory = "The service ran out of memory";

// The faultstring of a service that cannot run as configured; which
// setting is wrong goes to the detail and the operator, not to the peer.
constexpr const char* kMisconfigured = "The service's settings are not valid";

Reply last_resort(int code) {
    Reply r;
    r.bytes = kLastResortFault;
    r.http_status = 500;
    r.code = code;
    return r;
}

}  // namespace

// The refusal of a request that the service cannot answer as configured.
// The peer hears only that; which setting is wrong, its value and what it
// should hold go to standard error, the web server's error log, where the
// operator looks (a text setting's detail names the variable alone, as its
// value may be a secret). One write, so that the line stays whole among
// those of the other processes that share the log.
Reply misconfigured(const KalvorService* service) {
    std::string detail = last_error_detail();
    std::string line = service->name.empty() ? std::string() : service->name + ": ";
    line += std::string(kMisconfigured) + ": " + detail + "\n";
    std::fflush(stderr);  // what the program left in stdio's buffer comes first
    cgi::write_all(STDERR_FILENO, line);
    Reply r = refuse(KALVOR_E_BAD_SETTING, "Server", kMisconfigured, 500);
    r.detail = std::move(detail);
    return r;
}

namespace {

// Takes the runner's reference to the request; the answer is written into
// spare, the emptied buffer the request was read into, whose pages are
// touched already.
Reply dispatch(KalvorService* service, EnvelopeRef owned_request, std::string&& spare) {
    KalvorEnvelope* request = owned_request.get();
    // The header comes first: a request whose header the service cannot
    // honour is not run at all.
    if (xmlNodePtr entry = entry_not_understood(request, service->understood, false))
        return refuse(KALVOR_E_NOT_UNDERSTOOD, "MustUnderstand", not_understood_text(service->name, entry),
                      500);
    const KalvorService::Method* method = nullptr;
    const char* first_block = nullptr;
    const char* name = nullptr;
    for (xmlNodePtr n = request->body ? request->body->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const char* local = reinterpret_cast<const char*>(n->name);
        if (!first_block) first_block = local;
        auto it = service->methods.find(local);
        if (it != service->methods.end()) {
            method = &it->second;
            name = local;
            break;
        }
    }
    if (!method) {
        if (!first_block)
            return refuse(KALVOR_E_NO_METHOD, "Client", "The request's Body holds no method block", 500);
        return refuse(KALVOR_E_NO_METHOD, "Client",
                      "Service " + service->name + " has no method " + shortened(first_block), 500);
    }

    std::string method_name = name;  // the request may be gone after the handler
    KalvorEnvelope* response = nullptr;
    int rc;
    try {
        rc = method->handler(request, &response, method->data);
    } catch (const std::bad_alloc&) {
        return refuse(KALVOR_E_NO_MEMORY, "Server", kOutOfMemory, 500);
    } catch (...) {
        rc = -1;  // a C++ handler's exception must not cross the C boundary
    }
    // An echo handler may hand the request back; it is one envelope,
    // released once by the caller.
    if (response == request) retain_envelope(request);
    EnvelopeRef owned(response);
    // The request's tree (a large message's text) goes before the answer
    // is written out, which then reuses its memory; a handler that kept the
    // request holds its own reference.
    owned_request.reset();
    if (rc != 0)
        return refuse(KALVOR_E_HANDLER_FAILED, "Server", "The method " + method_name + " failed", 500);
    if (!response)
        return refuse(KALVOR_E_HANDLER_FAILED, "Server", "The method " + method_name + " built no response",
                      500);

    // A Fault the handler built is still its answer; SOAP 1.1 sends it
    // with status 500.
    Reply r;
    r.http_status = has_fault(response) ? 500 : 200;
    r.bytes.swap(spare);
    int sc = serialize_envelope(response, "UTF-8", r.bytes);
    if (sc != KALVOR_OK)
        return refuse(KALVOR_E_HANDLER_FAILED, "Server",
                      "The response of method " + method_name + " cannot be serialised", 500);
    return r;
}

}  // namespace

Reply refuse(int code, const char* fault_code, const std::string& faultstring, int http_status) {
    try {
        Reply r;
        r.code = code;
        r.http_status = http_status;
        r.detail = faultstring;
        EnvelopeRef fault = make_fault(fault_code, faultstring);
        if (!fault || serialize_envelope(fault.get(), "UTF-8", r.bytes) != KALVOR_OK)
            return last_resort(code);
        return r;
    } catch (const std::bad_alloc&) {
        return last_resort(code);
    }
}

bool request_limit(const KalvorService* service, size_t& limit, Reply& refusal) {
    limit = service->max_request;
    if (limit || max_request_bytes(limit) == KALVOR_OK) return true;
    refusal = misconfigured(service);
    return false;
}

bool limit_process(const KalvorService* service, Framing framing, Reply& refusal) {
    unsigned long cpu_seconds;
    size_t address_space;
    if (max_cpu_seconds(cpu_seconds) != KALVOR_OK || max_address_space_bytes(address_space) != KALVOR_OK) {
        refusal = misconfigured(service);
        return false;
    }
    // The same fault for every request: built once per process.
    static const std::string kOutOfTime =
        refuse(KALVOR_E_HANDLER_FAILED, "Server", "The service ran out of CPU time", 500).bytes;
    std::string out_of_time = kOutOfTime;
    switch (framing) {
    case Framing::None: set_process_limits(cpu_seconds, address_space, std::move(out_of_time)); break;
    case Framing::Cgi:
        set_process_limits(cpu_seconds, address_space,
                           cgi::reply_head(500, out_of_time.size()) + out_of_time);
        break;
    case Framing::FastCgi:
        set_request_limits(
            cpu_seconds, address_space,
            fcgi::answer_records(fcgi::request_id(), cgi::reply_head(500, out_of_time.size()) + out_of_time),
            fcgi::request_fd());
        break;
    case Framing::Standalone: {
        // Over TLS nothing can be written past GnuTLS: the connection closes.
        static const std::string kClosing = standalone::closing_answer(kOutOfTime);
        const int fd = standalone::request_fd();
        set_request_limits(cpu_seconds, address_space, fd < 0 ? std::string() : kClosing, fd);
        break;
    }
    }
    return true;
}

Reply answer(KalvorService* service, const char* charset, std::string&& bytes) {
    try {
        if (bytes.empty()) return refuse(KALVOR_E_REQUEST_READ, "Client", "The request is empty", 500);
        KalvorEnvelope* request = nullptr;
        int rc = parse_envelope(charset, bytes, &request);
        if (rc == KALVOR_E_BAD_SETTING) return misconfigured(service);
        if (rc == KALVOR_E_NO_MEMORY) return refuse(rc, "Server", kOutOfMemory, 500);
        if (rc != KALVOR_OK) return refuse(rc, "Client", unreadable_text(rc), 500);
        // The text is in the tree now: its buffer holds the answer.
        bytes.clear();
        return dispatch(service, EnvelopeRef(request), std::move(bytes));
    } catch (const std::bad_alloc&) {
        return last_resort(KALVOR_E_NO_MEMORY);
    }
}

}  // namespace kalvor

using namespace kalvor;

namespace {

int create_service(KalvorService** out, const char* name, const char* connection, int flags) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    if (flags != 0) return KALVOR_E_INVALID_ARGUMENT;
    if (!connection) return KALVOR_E_CONNECTION_TYPE;
    KalvorService::Connection type;
    if (std::strcmp(connection, "stdio") == 0)
        type = KalvorService::Connection::Stdio;
    else if (std::strcmp(connection, "cgi") == 0)
        type = KalvorService::Connection::Cgi;
    else if (std::strcmp(connection, "fastcgi") == 0)
        type = KalvorService::Connection::FastCgi;
    else if (std::strcmp(connection, "standalone") == 0)
        type = KalvorService::Connection::Standalone;
    else
        return KALVOR_E_CONNECTION_TYPE;
    std::unique_ptr<KalvorService> s(new KalvorService);
    if (int rc = mb_to_utf8(name ? name : "", s->name)) return rc;
    s->connection = type;
    *out = s.release();
    return KALVOR_OK;
}

int add_understood_header(KalvorService* service, const char* ns, const char* local_name) {
    if (!service || !local_name) return KALVOR_E_NULL_ARGUMENT;
    std::string uri, name;
    if (ns && mb_to_utf8(ns, uri) != KALVOR_OK) return KALVOR_E_ENCODING;
    if (int rc = xml_name(local_name, name)) return rc;
    service->understood.emplace(std::move(uri), std::move(name));
    return KALVOR_OK;
}

int check_headers(KalvorService* service, KalvorEnvelope* request, int relaying) {
    if (!service || !request) return KALVOR_E_NULL_ARGUMENT;
    if (xmlNodePtr entry = entry_not_understood(request, service->understood, relaying != 0))
        return fail(KALVOR_E_NOT_UNDERSTOOD, not_understood_text(service->name, entry));
    return KALVOR_OK;
}

int register_method(KalvorService* service, const char* method, KalvorServiceHandler handler, void* data) {
    if (!service || !method || !handler) return KALVOR_E_NULL_ARGUMENT;
    std::string name;
    if (int rc = mb_to_utf8(method, name)) return rc;
    if (name.empty()) return KALVOR_E_INVALID_NAME;
    service->methods[name] = KalvorService::Method{handler, data};
    return KALVOR_OK;
}

int run(KalvorService* service) {
    if (!service) return KALVOR_E_NULL_ARGUMENT;
    // Large blocks stay in the heap when freed (rather than going back to
    // the system at once), so the answer reuses the pages the request
    // already touched, and a persistent process's next request reuses them
    // again: fresh pages are a large part of the cost of a large message.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    switch (service->connection) {
    case KalvorService::Connection::Cgi: return run_cgi(service);
    case KalvorService::Connection::FastCgi: return run_fcgi(service);
    case KalvorService::Connection::Standalone: return run_standalone(service);
    case KalvorService::Connection::Stdio: break;
    }
    return run_stdio(service);
}

}  // namespace

extern "C" {

int KalvorServiceCreateMB(KalvorService** out, const char* name, const char* connection, int flags) {
    return guarded([&] { return create_service(out, name, connection, flags); });
}

int KalvorServiceRegisterMB(KalvorService* service, const char* method, KalvorServiceHandler handler,
                            void* data) {
    return guarded([&] { return register_method(service, method, handler, data); });
}

int KalvorServiceAddUnderstoodHeader(KalvorService* service, const char* ns, const char* local_name) {
    return guarded([&] { return add_understood_header(service, ns, local_name); });
}

int KalvorServiceCheckHeaders(KalvorService* service, KalvorEnvelope* request, int relaying) {
    return guarded([&] { return check_headers(service, request, relaying); });
}

int KalvorServiceRun(KalvorService* service) {
    return guarded([&] { return run(service); });
}

int KalvorServiceSetMaxRequestSize(KalvorService* service, size_t bytes) {
    return guarded(
        [&] { return service ? set_size_limit(service->max_request, bytes) : KALVOR_E_NULL_ARGUMENT; });
}

int KalvorServiceSetWSDL(KalvorService* service, const char* wsdl) {
    return guarded([&] {
        if (!service) return KALVOR_E_NULL_ARGUMENT;
        std::string text = wsdl ? wsdl : "";
        if (!text.empty())
            if (int rc = check_wsdl(text)) return rc;
        service->wsdl = std::move(text);
        return KALVOR_OK;
    });
}

int KalvorServiceRelease(KalvorService* service) { return release_handle(service); }

}  // extern "C"
