// A scripted DICT server on 127.0.0.1 for one session: it sends a banner,
// answers each command line it knows with its scripted text, and records
// every line it receives.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"

namespace vocabrix_test {

// Plays the server's side of one session on a thread of its own: serve() accepts one connection,
// cuts the input into lines and answers from replies_. The test's thread shares received_ with it
// under mutex_ and ends it through the atomic stop_. replies_ and banner_ do not change once the
// thread runs, so they need no lock. The destructor joins before it closes the listening socket,
// and wait_for polls in steps of 50 ms so that stop_ is soon seen.
class FakeDictServer {
public:
    // An empty banner means the server accepts and then says nothing.
    explicit FakeDictServer(std::map<std::string, std::string> replies,
                            std::string banner = "220 fake dictd <auth.mime> <1.2@test>\r\n")
        : replies_(std::move(replies)), banner_(std::move(banner)) {
        listen_ = kalvor_test::listen_on_loopback(&port_);
        // Started in the body, when mutex_ and received_, declared after thread_, are already
        // constructed. The socket listens by then, so a client may connect at once.
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeDictServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    bool wait_for(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void serve() {
        if (!wait_for(listen_)) return;
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        if (!banner_.empty()) send_all(fd, banner_);
        std::string buffer;
        while (wait_for(fd)) {
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t lf;
            // One recv may bring half a line or several; an unfinished rest waits in buffer for
            // the next chunk.
            while ((lf = buffer.find("\r\n")) != std::string::npos) {
                std::string line = buffer.substr(0, lf);
                buffer.erase(0, lf + 2);
                {
                    // Recorded before the answer goes out, so a client that has read a reply finds
                    // its command in received().
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(line);
                }
                if (banner_.empty()) continue;  // the silent server
                auto r = replies_.find(line);
                if (r != replies_.end())
                    send_all(fd, r->second);
                else if (line == "QUIT")
                    send_all(fd, "221 bye\r\n");
                else
                    send_all(fd, "500 unknown command\r\n");
            }
        }
        ::close(fd);
    }

    static void send_all(int fd, const std::string& s) {
        size_t sent = 0;
        while (sent < s.size()) {
            // MSG_NOSIGNAL turns a closed connection into an error return; SIGPIPE would end the
            // whole test program.
            ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    std::map<std::string, std::string> replies_;
    std::string banner_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

}  // namespace vocabrix_test
