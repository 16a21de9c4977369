// The HTTP/1.1 client side of the whole-suite benchmark's load loops
// (http_load, http_turns): kept-alive connections to 127.0.0.1, a POST sent
// whole, one answer read by its Content-Length. Lean on purpose, so that
// the client costs less than what it measures.
#pragma once

#include <string>

namespace kalvor_bench {

// A POST of body to path on 127.0.0.1:port, as VolleonClient sends it.
std::string post(const std::string& path, int port, const std::string& body);

// A connection to 127.0.0.1:port with TCP_NODELAY, or -1.
int connect_to(int port);

bool send_all(int fd, const std::string& data);

enum class Answer { kOk, kFault, kClosed, kBad };

// Reads one answer; buffer is scratch space kept across calls. kClosed
// means the server closed the connection before the answer began: open it
// again and repeat the request. An answer of HTTP 500 is kFault when
// faults (a SOAP fault), kBad otherwise; body is set to the answer's body.
Answer read_answer(int fd, std::string& buffer, bool& keep_alive, bool faults, std::string& body);

}  // namespace kalvor_bench
