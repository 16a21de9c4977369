// One request straight to a FastCGI backend's socket, as the web server
// would send it but with parameters of the caller's choosing: what anyone
// who can connect to the socket can do.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stack_test {

struct FcgiAnswer {
    int connect_error = 0;  // errno of the connection, 0 once connected
    std::string output;     // the backend's standard output: the CGI answer
};

using FcgiParams = std::vector<std::pair<std::string, std::string>>;

// A responder request with params and body (its standard input), read until
// the backend ends the request or the connection.
FcgiAnswer fcgi_request(const std::string& socket_path, const FcgiParams& params, const std::string& body);

}  // namespace stack_test
