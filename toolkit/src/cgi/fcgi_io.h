// A FastCGI backend (libfcgi): one process answering request after request
// that the web server hands it, each seen as a CGI request would be.
// Shared by the toolkit's "fastcgi" service runner and the messaging server.
#pragma once

#include <string>

namespace kalvor::fcgi {

// Whether the web server started this process as a FastCGI backend
// (standard input is its listening socket). Otherwise it runs as CGI.
bool is_backend();

// Accepts requests until the web server closes the socket, and calls
// serve_one(data) once for each, in a worker process that is forked again
// at once when it ends abnormally (fcgi_supervisor.h). Meanwhile the environment is the
// process's own as it started, plus the request's parameters that name a
// variable of the request (the CGI meta-variables, HTTP_*, SSL_*) and that
// the process's own do not set: a setting never comes from a request. The
// cgi channel (cgi_io.h) reads
// and writes the request's streams; both are taken back afterwards, and the
// request is ended if serve_one did not end it. A child forked meanwhile
// does not hold the web server's connection. false when the socket cannot
// be used at all.
bool serve(void (*serve_one)(void* data), void* data);

// Goes on with the request being served in a process of its own, so that
// this one takes the next request at once: for a request that would hold
// the process while it waits on a peer, that peer perhaps served by the
// same pool. true in the process that goes on (also when none could be
// made: then it is this one), which ends once the request is done; false
// in this one, which must then leave the request without a word and
// return. true outside a FastCGI request.
bool serve_apart();

// The socket of the request being served, or -1; with request_id(), what a
// signal handler needs to send a whole answer of its own (answer_records).
int request_fd();
int request_id();

// cgi_answer (a CGI answer: header lines and body) as the FastCGI records
// that carry it whole to the web server, for a process that exits after
// them: neither the stream nor the request is ended, so the web server
// sees the connection close with the process, whose successor then takes
// the next request. The answer's Content-Length tells the client it is
// whole.
std::string answer_records(int request_id, const std::string& cgi_answer);

}  // namespace kalvor::fcgi
