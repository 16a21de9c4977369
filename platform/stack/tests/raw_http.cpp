/*
 * Sends one request over a fresh loopback socket and splits the raw answer into status and body.
 * http() writes the request text, exchange() carries it to the port that stack_port() reads from
 * the stack's URL, and the peer's closing of the connection marks the end of the answer. No state
 * is kept between calls.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "stack_env.h"

namespace stack_test {

int stack_port() {
    const std::string url = kalvor_test::stack_url();
    return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

std::string exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    // Each recv waits at most 30 seconds, after which the read loop ends with whatever has
    // arrived.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL turns a peer's early close into an error return, where SIGPIPE would
            // end the test program.
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

HttpAnswer http(const std::string& method, const std::string& path, const std::string& body) {
    std::ostringstream request;
    request << method << " " << path << " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST")
        request << "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " << body.size() << "\r\n";
    request << "\r\n" << body;
    const std::string raw = exchange(stack_port(), request.str());
    HttpAnswer answer;
    if (raw.compare(0, 5, "HTTP/") != 0) return answer;
    // In "HTTP/1.0 200 OK" the first space is at 8, so atoi reads from 9 and stops after 200.
    answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    return answer;
}

}  // namespace stack_test
