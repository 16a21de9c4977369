// The "fastcgi" connection: one process answers request after request that
// the web server hands it over FastCGI (fcgi_io.h), each one as the "cgi"
// connection answers its single request. Started any other way (as a CGI
// program), it answers that one request.
#include "cgi/fcgi_io.h"
#include "error.h"
#include "process_limits.h"
#include "service_internal.h"

#include <cstdio>

namespace kalvor {

namespace {

struct Loop {
    KalvorService* service;
    int last = KALVOR_OK;
};

void serve_one(void* data) {
    Loop* loop = static_cast<Loop*>(data);
    loop->last = answer_cgi_request(loop->service, Framing::FastCgi);
    request_ends();
    // Whatever a handler wrote to standard error belongs to this request.
    std::fflush(stderr);
}

}  // namespace

int run_fcgi(KalvorService* service) {
    if (!fcgi::is_backend()) return run_cgi(service);
    Loop loop{service};
    if (!fcgi::serve(serve_one, &loop))
        return fail(KALVOR_E_IO, "the web server's FastCGI socket cannot be used");
    // The web server closed the socket: the process is done.
    return KALVOR_OK;
}

}  // namespace kalvor
