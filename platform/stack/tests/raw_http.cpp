/*
 * Sends HTTP requests over a plain loopback socket and reads until the server closes. http()
 * writes the request text, passes it through exchange() and splits the raw answer into status and
 * body.
 */
#include "raw_http.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "loopback_connect.h"
#include "stack_env.h"

namespace stack_test {

std::string exchange(int port, const std::string& request) {
    int fd = kalvor_test::connect_to_loopback(port);
    if (fd < 0) return "";
    timeval timeout{30, 0};
    // Limits each recv to 30 seconds, so a server that keeps the connection open cannot hang the
    // test; what arrived by then is returned.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    return answer;
}

HttpAnswer http(const std::string& method, const std::string& path, const std::string& body) {
    std::ostringstream request;
    request << method << " " << path << " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST")
        request << "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " << body.size() << "\r\n";
    request << "\r\n" << body;
    const std::string raw = exchange(kalvor_test::stack_port(), request.str());
    HttpAnswer answer;
    // An empty or foreign answer leaves HttpAnswer as constructed.
    if (raw.compare(0, 5, "HTTP/") != 0) return answer;
    // In "HTTP/1.1 200 OK" the space is at 8, so atoi starts at 9 and stops after 200.
    answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    return answer;
}

}  // namespace stack_test
