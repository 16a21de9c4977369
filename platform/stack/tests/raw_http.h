// Plain HTTP/1.0 over a socket to 127.0.0.1, so that the stack tests see the
// web server's answers as they are, without a client library in between.
#pragma once

#include <string>

namespace stack_test {

// Sends REQUEST to 127.0.0.1:PORT and returns everything the peer says
// until it closes the connection ("" when it cannot connect).
std::string exchange(int port, const std::string& request);

struct HttpAnswer {
    int status = 0;  // 0 when no HTTP answer came
    std::string body;
};

// METHOD PATH on the stack under test; a POST sends BODY as text/xml.
HttpAnswer http(const std::string& method, const std::string& path, const std::string& body = "");

}  // namespace stack_test
