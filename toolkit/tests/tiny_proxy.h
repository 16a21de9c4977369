// A forward HTTP proxy of the tests' own, on a free loopback port: it
// passes on absolute-form requests (http://) and tunnels CONNECT (https),
// and records the head of the first request of every connection.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvor_test {

class TinyProxy {
public:
    TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;
    ~TinyProxy();

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request heads seen so far, each up to its blank line.
    std::vector<std::string> heads() const;

private:
    void accept_loop();
    void serve(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace kalvor_test
