// A loopback TCP port for clients to fail against: one that listens and
// never answers (connections wait in the backlog), or one nobody listens on.
#pragma once

#include <string>

namespace kalvor_test {

// A socket listening on a free loopback port (then in *port), or -1.
int listen_on_loopback(int* port);

class LoopbackPort {
public:
    // listening: a port that takes connections and never answers; else a
    // port that was free a moment ago, where nothing listens.
    explicit LoopbackPort(bool listening);
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    ~LoopbackPort();

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path = "/cgi-bin/VolleonService.cgi") const {
        return "http://" + host() + path;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kalvor_test
