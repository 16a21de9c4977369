// The service handle and what the runner's connection types share
// (service.cpp, service_cgi.cpp, service_stdio.cpp, service_fcgi.cpp,
// service_standalone*.cpp). Not installed.
#pragma once

#include <kalvor/KalvorService.h>

#include <cstddef>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

struct KalvorService {
    enum class Connection { Stdio, Cgi, FastCgi, Standalone };
    struct Method {
        KalvorServiceHandler handler;
        void* data;
    };
    std::string name;
    Connection connection = Connection::Stdio;
    std::map<std::string, Method> methods;  // by UTF-8 local name
    size_t max_request = 0;                 // 0 = the default (limit_settings.h), read by the run
    std::string wsdl;                       // "" = none (service_wsdl.cpp)
    // The header entries it understands: (namespace URI, local name), UTF-8
    // (envelope_headers.h).
    std::set<std::pair<std::string, std::string>> understood;
};

namespace kalvor {

// One response of the runner: the envelope's text (UTF-8), the HTTP status
// that goes with it, the result code KalvorServiceRun returns and, when that
// is a failure, its detail.
struct Reply {
    std::string bytes;
    int http_status = 200;
    int code = KALVOR_OK;
    std::string detail;
};

// A Fault reply to a request that was refused before any handler ran.
// fault_code is "Client" or "Server"; the faultstring is also the detail.
Reply refuse(int code, const char* fault_code, const std::string& faultstring, int http_status);

// The refusal of a request the service cannot answer as configured (a
// setting not valid): the Server fault, with the setting named on
// standard error, where the operator looks.
Reply misconfigured(const KalvorService* service);

// The largest request this run accepts: the service's own limit, else the
// environment's default. false when that setting is not valid; then
// refusal is the Server fault to answer with, and the setting is named on
// standard error (as for every refusal of a setting that is not valid).
bool request_limit(const KalvorService* service, size_t& limit, Reply& refusal);

// How the answer is framed on the connection: none (stdio), CGI header
// lines, FastCGI records, or an HTTP/1.1 answer of the service's own.
enum class Framing { None, Cgi, FastCgi, Standalone };

// Sets the process's CPU-time and address-space limits (process_limits.h),
// with the Server fault it answers when its CPU time runs out, in the
// connection's framing. With FastCgi and Standalone the CPU time is this
// request's budget (the process answers many). false when a setting is not valid; then
// refusal is the Server fault to answer with.
bool limit_process(const KalvorService* service, Framing framing, Reply& refusal);

// Parses the request (charset NULL = from its XML declaration), calls the
// handler of its first body block that has one and serialises the answer.
// Never fails: whatever goes wrong becomes a Fault reply.
Reply answer(KalvorService* service, const char* charset, std::string&& request);

// The reply read_and_answer() gives, or a Server fault when memory runs out
// on the way (as for a request too large to hold).
template <typename Read>
Reply reply_within_memory(Read&& read_and_answer) {
    try {
        return read_and_answer();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {}
    return refuse(KALVOR_E_NO_MEMORY, "Server", "The service ran out of memory", 500);
}

// Whether text is a WSDL document the runner can serve (service_wsdl.cpp):
// KALVOR_OK, or the code KalvorServiceSetWSDL returns, with its detail.
int check_wsdl(const std::string& text);

// Whether this CGI request asks for the service's WSDL: a GET with the
// query string "wsdl" in any case.
bool asks_for_wsdl();

// The service's WSDL with every soap:address location set to the URL of
// this CGI request; a Client fault when the request names no usable host.
Reply wsdl_reply(const KalvorService* service);

// The Server fault of a service whose settings are not valid; the line that
// names the setting (the thread's error detail) goes to standard error.
Reply misconfigured(const KalvorService* service);

// The reply to one CGI request: its variables in the environment, its body
// on the current cgi channel (cgi_io.h), under the process limits of
// framing (limit_process).
Reply read_cgi_request(KalvorService* service, Framing framing);

// One CGI request over the current cgi channel, its answer written there
// framed as framing says (Cgi or FastCgi); its result code.
int answer_cgi_request(KalvorService* service, Framing framing);

// The requests of the connection; the result of KalvorServiceRun.
int run_cgi(KalvorService* service);
int run_fcgi(KalvorService* service);
int run_stdio(KalvorService* service);
int run_standalone(KalvorService* service);

}  // namespace kalvor
