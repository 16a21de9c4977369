// soapInterface.cgi: the messaging server, one CGI process per request (or,
// as soapInterface.fcgi under the web server's FastCGI module, one process
// for request after request, each answered the same way and with nothing
// kept from the one before). It reads the request envelope, then chooses
// what runs it: a result request for an earlier asynchronous call, an
// asynchronous call to accept, or a call to forward, run as a transaction,
// or deliver to the service its namespace routes to.
#include "async_call.h"
#include "log.h"
#include "process_claim.h"
#include "relay.h"
#include "server.h"
#include "store.h"
#include "soapInterface.wsdl.h"
#include "transaction.h"

#include <cgi_io.h>
#include <fcgi_io.h>

#include <errno.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace messaging;

namespace {

// The toolkit is started once a process has a request to run (a FastCGI
// backend starts it before it forks the workers that inherit it).
int g_toolkit = -1;  // KalvorInitialize's result; -1 before it ran
bool toolkit_ready() {
    if (g_toolkit < 0) g_toolkit = KalvorInitialize(nullptr);
    return g_toolkit == KALVOR_OK;
}

const char* env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// This server's own address, for the faultactor of its faults: the
// configured server-url and the script's path, which the web server took
// from its own mapping. Never the request's Host header (SERVER_NAME), which
// a client chooses.
std::string self_url(const Config& config) { return config.server_url + env_or_empty("SCRIPT_NAME"); }

// SOAPAction is sent quoted once; quoted, unquoted and empty are accepted.
void read_soapaction(Context& ctx) {
    const char* action = std::getenv("HTTP_SOAPACTION");
    if (!action) return;
    std::string text = action;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    ctx.has_soapaction = true;
    ctx.soapaction = text;
}

// A GET whose query string is "wsdl" in any case, as for every service of
// the toolkit.
bool asks_for_wsdl() {
    return std::strcmp(env_or_empty("REQUEST_METHOD"), "GET") == 0 &&
           strcasecmp(env_or_empty("QUERY_STRING"), "wsdl") == 0;
}

// The server's WSDL, its soap:address the server's own URL (the one its
// faults name), escaped for the attribute.
Reply wsdl_reply(const Context& ctx) {
    std::string url;
    for (char c : ctx.self) {
        switch (c) {
        case '&': url += "&amp;"; break;
        case '<': url += "&lt;"; break;
        case '"': url += "&quot;"; break;
        default: url += c;
        }
    }
    static const std::string kAddress = "location=\"http://localhost/cgi-bin/soapInterface.cgi\"";
    std::string text = kMessagingWsdl;
    const size_t at = text.find(kAddress);
    if (at != std::string::npos) text.replace(at, kAddress.size(), "location=\"" + url + "\"");
    return Reply{200, std::move(text)};
}

Reply fault_reply(const Context& ctx, int status, const char* code, const std::string& text) {
    Reply r = reply_for(code[0] == 'C' ? client_fault(ctx, text).get() : server_fault(ctx, text).get());
    r.status = status;
    return r;
}

// Runs a call that is neither a result request nor accepted to run later;
// an accepted call's background job (run_job) runs it too.
Reply run_call(const Context& ctx, KalvorEnvelope* request) {
    if (!ctx.header.forward_path.empty()) return forward(ctx, request);
    if (is_transaction_request(kalvor::first_body_block(request)))
        return reply_for(run_transaction(ctx, request).get());
    return deliver(ctx, request);
}

// An accepted call's background job: nobody but the store waits for its
// answer, so it has the server's whole time whatever time_left it named.
Reply run_job(const Context& ctx, KalvorEnvelope* request) {
    Context job = ctx;
    job.header.has_time_left = false;
    start_clock(job.header, kCallerWaitMs);
    return run_call(job, request);
}

// handed_over: the request went on in a process of its own (FastCGI), and
// this one answers nothing.
Reply handle(Context& ctx, bool& configured, bool& handed_over) {
    std::string config_error;
    configured = load_config(config_path(), ctx.config, config_error);
    ctx.self = self_url(configured ? ctx.config : Config{});
    if (!toolkit_ready()) {
        configured = false;
        return Reply{500, ""};
    }
    if (asks_for_wsdl())
        return configured ? wsdl_reply(ctx)
                          : fault_reply(ctx, 500, "Server",
                                        "the messaging server's configuration is unusable: " + config_error);
    // The request is read as every service of the toolkit reads one: the
    // same cap (KALVOR_MAX_REQUEST_BYTES), checks and refusals.
    if (kalvor::cgi::request_cap(ctx.max_message_bytes) != KALVOR_OK) {
        const char* detail = "";
        KalvorGetLastErrorDetail(&detail);
        log_line(std::string("The service's settings are not valid: ") + detail);
        configured = false;
        return fault_reply(ctx, 500, "Server", "The service's settings are not valid");
    }
    std::string body;
    kalvor::cgi::Refusal refused;
    if (!kalvor::cgi::read_post_body(ctx.max_message_bytes, nullptr, body, refused))
        return fault_reply(ctx, refused.http_status, refused.fault_code, refused.faultstring);
    read_soapaction(ctx);
    if (!configured)
        return fault_reply(ctx, 500, "Server",
                           "the messaging server's configuration is unusable: " + config_error);

    const std::string charset = kalvor::cgi::request_charset();
    kalvor::Envelope request;
    int rc = kalvor::parse(body, request, charset.empty() ? nullptr : charset.c_str());
    if (rc != KALVOR_OK)
        return fault_reply(
            ctx, 500, "Client",
            std::string("the request is not a SOAP 1.1 envelope: ") + KalvorGetErrorString(rc));
    if (kalvor::cgi::reads_as_utf8(charset, body)) ctx.received = body;
    KalvorBlock* first = kalvor::first_body_block(request.get());
    if (!first) return fault_reply(ctx, 500, "Client", "the request has no body block");

    std::string error;
    if (!read_messaging_header(request.get(), ctx.header, error, ctx.config.limits))
        return fault_reply(ctx, 500, "Client", "the messaging header is unusable: " + error);
    start_clock(ctx.header, kCallerWaitMs);
    const bool delivered =
        ctx.header.forward_path.empty() && !is_result_request(first) && !is_transaction_request(first);
    if (int checked = check_understood(request.get(), delivered, error)) {
        if (checked != KALVOR_E_NOT_UNDERSTOOD)
            return fault_reply(
                ctx, 500, "Server",
                std::string("cannot read the request's header: ") + KalvorGetErrorString(checked));
        kalvor::Envelope fault;
        kalvor::make_fault("MustUnderstand", error, ctx.self, fault);
        return reply_for(fault.get());
    }
    if (is_result_request(first)) return get_result(ctx, current_transfer_answer);
    if (ctx.header.async) return accept_async(ctx, request.get(), run_job);
    // A transaction runs to its end whoever waits for it; a relay ends
    // when its client goes away.
    if (ctx.header.forward_path.empty() && is_transaction_request(first)) return run_call(ctx, request.get());
    // Only a CGI process's standard output is its client's response; a
    // FastCGI backend answers over the web server's socket instead.
    if (!kalvor::fcgi::is_backend()) ctx.watched_client = STDOUT_FILENO;
    // A FastCGI process that waited for the next hop would keep its place
    // in the pool from the requests behind it, the next hop's own among
    // them when the path comes back to this pool: the forward goes on in a
    // process of its own, and this one takes the next request.
    if (!ctx.header.forward_path.empty() && !kalvor::fcgi::serve_apart()) {
        handed_over = true;
        return {};
    }
    return run_call(ctx, request.get());
}

// `soapInterface.cgi --set-up`, run where the server is installed (the
// local stack runs it at `up`): makes the configuration's message store
// when there is none, brings an older one up to date, and refuses one
// that is not a store. Requests never make a store.
int set_up() {
    Config config;
    std::string error;
    const std::string path = config_path();
    Store store;
    if (!load_config(path, config, error)) {
        std::fprintf(stderr, "soapInterface: %s\n", error.c_str());
        return 1;
    }
    if (!store.create(config.store)) {
        std::fprintf(stderr, "soapInterface: %s\n", store.error().c_str());
        return 1;
    }
    std::printf("message store %s is ready\n", config.store.c_str());
    return 0;
}

// One request, from its reading to the transactions settled after it;
// whether its answer was written.
bool serve_request() {
    next_request_claims();
    Context ctx;
    bool configured = false, handed_over = false;
    Reply reply = handle(ctx, configured, handed_over);
    if (handed_over) return true;
    const std::string head = kalvor::cgi::reply_head(reply.status, reply.body.size());
    bool written = kalvor::cgi::send(head) && kalvor::cgi::send(reply.body);
    // The client has its whole answer once it is ended; what an earlier
    // request left unsettled is taken up after that.
    kalvor::cgi::end_answer();
    if (configured) settle_due_transactions(ctx);
    return written;
}

void serve_fastcgi_request(void*) { serve_request(); }

}  // namespace

int main(int argc, char** argv) {
    // Never for a request: a web server may pass a query as arguments.
    if (argc == 2 && std::strcmp(argv[1], "--set-up") == 0 && !std::getenv("GATEWAY_INTERFACE"))
        return set_up();
    signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not kill a relay half-way
    bool ok = false;
    if (kalvor::fcgi::is_backend()) {
        // Started before the workers are forked, which then inherit it.
        toolkit_ready();
        ok = kalvor::fcgi::serve(serve_fastcgi_request, nullptr);
    } else {
        ok = serve_request();
    }
    if (g_toolkit == KALVOR_OK) KalvorUltimate();
    return ok ? 0 : 1;
}
