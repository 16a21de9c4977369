// One HTTP request of the "standalone" connection, answered by the runner as
// the "cgi" connection answers its one request: the body is collected as it
// comes; then, while read_cgi_request runs, the request's CGI/1.1 variables
// are the environment (with the process's own beside them) and its body is
// on the cgi channel; the Reply goes back to the client with its status.
#include "cgi/cgi_io.h"
#include "limit_settings.h"
#include "process_limits.h"
#include "service_internal.h"
#include "service_standalone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

extern char** environ;

namespace kalvor::standalone {

namespace {

// The variables of a request, which the process's own never stand in for.
constexpr const char* kRequestVariables[] = {
    "CONTENT_LENGTH", "CONTENT_TYPE", "GATEWAY_INTERFACE", "HTTPS",          "PATH_INFO",   "QUERY_STRING",
    "REMOTE_ADDR",    "REMOTE_PORT",  "REQUEST_METHOD",    "REQUEST_SCHEME", "REQUEST_URI", "SCRIPT_NAME",
    "SERVER_NAME",    "SERVER_PORT",  "SERVER_PROTOCOL",   "SERVER_SOFTWARE"};

bool is_request_variable(const char* entry) {
    if (std::strncmp(entry, "HTTP_", 5) == 0) return true;
    for (const char* name : kRequestVariables) {
        const size_t n = std::strlen(name);
        if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
    }
    return false;
}

int g_request_fd = -1;

// One request, from its request line to its answer.
struct Exchange {
    std::string target;  // as sent: the path and the query
    bool begun = false;
    bool collecting = false;  // its body (perhaps none) is read before it is answered
    bool chunked = false;     // without a Content-Length
    bool answered = false;
    size_t cap = 0;
    // The body in the pieces it came in, each dropped once the runner has
    // read it, so that the body is never held twice whole.
    std::vector<std::string> pieces;
    size_t received = 0;
    size_t dropped = 0;  // of a chunked body beyond the cap
};

// The collected body, as the runner reads it.
class PieceReader : public cgi::Channel {
public:
    explicit PieceReader(std::vector<std::string>& pieces) : pieces_(pieces) {}
    long read(char* buf, size_t size) override {
        size_t done = 0;
        while (done < size && next_ < pieces_.size()) {
            std::string& piece = pieces_[next_];
            const size_t n = std::min(size - done, piece.size() - offset_);
            std::memcpy(buf + done, piece.data() + offset_, n);
            done += n;
            offset_ += n;
            if (offset_ == piece.size()) {
                std::string().swap(piece);
                ++next_;
                offset_ = 0;
            }
        }
        return static_cast<long>(done);
    }
    bool write(const std::string&) override { return false; }  // the answer goes back as a Reply
    void end() override {}

private:
    std::vector<std::string>& pieces_;
    size_t next_ = 0;
    size_t offset_ = 0;
};

// The environment of one request: its CGI/1.1 variables and headers
// (HTTP_*), then the process's own. One block of text for all of them, its
// memory kept for the next request (one at a time in a worker).
class RequestEnvironment {
public:
    RequestEnvironment(const Server& server, MHD_Connection* connection, const Exchange& x, const char* url,
                       const char* method, const char* version)
        : text_(kept().text), starts_(kept().starts), entries_(kept().entries) {
        text_.clear();
        starts_.clear();
        entries_.clear();
        const MhdApi& mhd = *server.mhd;
        add("GATEWAY_INTERFACE", "CGI/1.1");
        add("SERVER_SOFTWARE", "Kalvor");
        add("SERVER_PROTOCOL", version);
        add("REQUEST_METHOD", method);
        add("REQUEST_URI", x.target.c_str());
        add("SCRIPT_NAME", url);
        const size_t query = x.target.find('?');
        add("QUERY_STRING", query == std::string::npos ? "" : x.target.c_str() + query + 1);
        add("REQUEST_SCHEME", server.tls ? "https" : "http");
        if (server.tls) add("HTTPS", "on");
        add("SERVER_NAME", server_name(mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Host")));
        add("SERVER_PORT", server.port.c_str());
        add_client(mhd, connection);
        const char* length = mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (length)
            add("CONTENT_LENGTH", length);
        else if (x.chunked)
            add("CONTENT_LENGTH", std::to_string(x.received).c_str());
        const char* type = mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
        if (type) add("CONTENT_TYPE", type);
        mhd.get_connection_values(connection, MHD_HEADER_KIND, add_header, this);

        for (size_t at : starts_) entries_.push_back(&text_[at]);
        for (const std::string& own : server.own_environment)
            entries_.push_back(const_cast<char*>(own.c_str()));
        entries_.push_back(nullptr);
        scope_.emplace(entries_.data());
    }

private:
    struct Kept {
        std::string text;
        std::vector<size_t> starts;
        std::vector<char*> entries;
    };
    static Kept& kept() {
        static Kept k;
        return k;
    }

    void add(const char* name, const char* value) {
        starts_.push_back(text_.size());
        text_ += name;
        text_ += '=';
        text_ += value;
        text_ += '\0';
    }

    // The Host header's host, without its port ("" when there is none).
    static std::string server_name(const char* host) {
        std::string name = host ? host : "";
        const size_t colon = name.rfind(':');
        const bool bracketed = !name.empty() && name.front() == '[';
        if (colon != std::string::npos && (bracketed ? name.find(']') < colon : name.find(':') == colon))
            name.resize(colon);
        return name;
    }
    void add(const char* name, const std::string& value) { add(name, value.c_str()); }

    void add_client(const MhdApi& mhd, MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            mhd.get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (!info || !info->client_addr) return;
        char address[INET6_ADDRSTRLEN] = "";
        unsigned port = 0;
        if (info->client_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
            inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
            port = ntohs(in->sin_port);
        } else if (info->client_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
            inet_ntop(AF_INET6, &in->sin6_addr, address, sizeof address);
            port = ntohs(in->sin6_port);
        }
        add("REMOTE_ADDR", address);
        add("REMOTE_PORT", std::to_string(port).c_str());
    }

    // A header as HTTP_NAME, as a web server gives it to a CGI program: not
    // the two that are CONTENT_LENGTH and CONTENT_TYPE already, nor Proxy,
    // whose HTTP_PROXY a program's HTTP library would take for its proxy,
    // nor a name that a variable's cannot hold.
    static MHD_Result add_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* self = static_cast<RequestEnvironment*>(cls);
        if (!key || !*key || strcasecmp(key, "Content-Length") == 0 || strcasecmp(key, "Content-Type") == 0 ||
            strcasecmp(key, "Proxy") == 0)
            return MHD_YES;
        std::string name = "HTTP_";
        for (const char* p = key; *p; ++p) {
            const char c = *p;
            if (c >= 'a' && c <= 'z')
                name += static_cast<char>(c - 'a' + 'A');
            else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                name += c;
            else if (c == '-')
                name += '_';
            else
                return MHD_YES;
        }
        self->add(name.c_str(), value ? value : "");
        return MHD_YES;
    }

    std::string& text_;
    std::vector<size_t>& starts_;
    std::vector<char*>& entries_;
    std::optional<cgi::EnvironmentScope> scope_;
};

void release_body(void* body) { delete static_cast<std::string*>(body); }

// Hands reply to libmicrohttpd, which sends it from the reply's own buffer.
MHD_Result send_reply(const MhdApi& mhd, MHD_Connection* connection, Reply&& reply) {
    auto* body = new std::string(std::move(reply.bytes));
    MHD_Response* response = mhd.create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), release_body, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    mhd.add_response_header(response, "Content-Type", "text/xml; charset=utf-8");
    if (reply.http_status == 405) mhd.add_response_header(response, "Allow", "POST");
    const MHD_Result queued =
        mhd.queue_response(connection, static_cast<unsigned>(reply.http_status), response);
    mhd.destroy_response(response);
    return queued;
}

// The runner's reply to the request in x, with the request's environment
// and body in place while it runs.
Reply reply_to(const Server& server, MHD_Connection* connection, Exchange& x, const char* url,
               const char* method, const char* version) {
    RequestEnvironment env(server, connection, x, url, method, version);
    PieceReader body(x.pieces);
    const MHD_ConnectionInfo* fd =
        server.tls ? nullptr : server.mhd->get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    g_request_fd = fd ? fd->connect_fd : -1;
    cgi::use_channel(&body);
    Reply reply = read_cgi_request(server.service, Framing::Standalone);
    cgi::use_channel(nullptr);
    g_request_fd = -1;
    return reply;
}

// Answers the request in x, under the request's CPU-time budget. MHD_NO,
// which closes the connection, when not even a fault can be sent.
MHD_Result answer(const Server& server, MHD_Connection* connection, Exchange& x, const char* url,
                  const char* method, const char* version) {
    x.answered = true;
    try {
        Reply reply = reply_to(server, connection, x, url, method, version);
        x.pieces.clear();
        // Whatever a handler printed goes out in the order it came.
        std::fflush(stdout);
        std::fflush(stderr);
        answer_begins();
        // The CPU budget ends once the answer is sent (on_request_done),
        // out of the way of the answer.
        return send_reply(*server.mhd, connection, std::move(reply));
    } catch (const std::bad_alloc&) {
        cgi::use_channel(nullptr);
        g_request_fd = -1;
        request_ends();
        return MHD_NO;
    }
}

// The largest body taken in; 0 when the setting is not valid (the runner
// then answers with the fault that says so).
size_t body_cap(const KalvorService* service) {
    size_t cap = service->max_request;
    if (!cap && max_request_bytes(cap) != KALVOR_OK) return 0;
    return cap;
}

// Whether the announced length is a number no larger than cap.
bool length_within(const char* length, size_t cap) {
    if (!*length) return false;
    unsigned long long n = 0;
    for (const char* p = length; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (n > (cap - digit) / 10) return false;
        n = n * 10 + digit;
    }
    return true;
}

}  // namespace

std::vector<std::string> environment_without_requests() {
    std::vector<std::string> own;
    for (char** e = environ; e && *e; ++e)
        if (!is_request_variable(*e)) own.emplace_back(*e);
    return own;
}

void* on_request_line(void*, const char* uri, MHD_Connection*) {
    try {
        auto* x = new Exchange;
        x->target = uri ? uri : "";
        return x;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload_data, size_t* upload_data_size,
                      void** request) {
    const Server& server = *static_cast<const Server*>(cls);
    auto* x = static_cast<Exchange*>(*request);
    if (!x) return MHD_NO;  // no memory for it: the connection is closed
    if (!x->begun) {
        x->begun = true;
        // A body the runner refuses unread (too large, a length that is not
        // a number, a limit whose setting is not valid) is answered at once
        // and never read.
        const char* length =
            server.mhd->lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        x->chunked =
            !length && server.mhd->lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
        x->cap = body_cap(server.service);
        x->collecting = x->cap > 0 && (!length || length_within(length, x->cap));
        if (!x->collecting) return answer(server, connection, *x, url, method, version);
        return MHD_YES;
    }
    if (x->answered) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (*upload_data_size == 0) return answer(server, connection, *x, url, method, version);
    const size_t n = *upload_data_size;
    *upload_data_size = 0;
    if (x->received > x->cap) {
        // A chunked body beyond the cap, which libmicrohttpd cannot refuse
        // before it ends: the rest is dropped as it comes, and answered
        // with the refusal at its end; one that goes on for the cap again
        // is cut off.
        if (n >= x->cap - x->dropped) return MHD_NO;
        x->dropped += n;
        return MHD_YES;
    }
    if (n > x->cap - x->received) {
        x->received = x->cap + 1;  // what the runner refuses, unread
        x->pieces.clear();
        return MHD_YES;
    }
    try {
        x->pieces.emplace_back(upload_data, n);
    } catch (const std::bad_alloc&) {
        return MHD_NO;
    }
    x->received += n;
    return MHD_YES;
}

void on_request_done(void*, MHD_Connection*, void** request, MHD_RequestTerminationCode) {
    auto* x = static_cast<Exchange*>(*request);
    if (x && x->answered) request_ends();
    delete x;
    *request = nullptr;
}

int request_fd() { return g_request_fd; }

std::string closing_answer(const std::string& envelope) {
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope;
}

}  // namespace kalvor::standalone
