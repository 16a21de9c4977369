/*
 * Runs a small HTTP proxy on a loopback port. One thread accepts clients and gives each its own
 * thread, which reads the request head, records it, connects to the host it names and relays bytes
 * both ways until one side ends or the destructor sets stopping_. CONNECT opens a tunnel, while
 * other requests go upstream unchanged. The recorded heads are shared between threads under
 * mutex_.
 */
#include "tiny_proxy.h"

#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kalvor_test {

namespace {

// The longest a polling loop waits before it looks at stopping_ again.
constexpr int kPollMs = 100;

int connect_to(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes only dotted IPv4 and looks up no names, so localhost is mapped by hand and
    // another name gives -1, which serve() answers with a 502.
    if (fd < 0 || inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "host:port" at the start of text (after "http://" for an absolute URL).
bool host_and_port(const std::string& text, std::string& host, int& port) {
    size_t colon = text.find(':');
    size_t end = text.find_first_of("/ ", colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = std::atoi(text.substr(colon + 1, end - colon - 1).c_str());
    return port > 0;
}

}  // namespace

TinyProxy::TinyProxy() {
    listener_ = listen_on_loopback(&port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TinyProxy::~TinyProxy() {
    stopping_ = true;
    // The acceptor goes first: it alone adds to connections_, so the vector can't change during
    // the loop below.
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listener_);
}

std::vector<std::string> TinyProxy::heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

void TinyProxy::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
    }
}

void TinyProxy::serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            close(client);
            return;
        }
        head.append(buf, static_cast<size_t>(n));
    }
    size_t head_end = head.find("\r\n\r\n");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The +2 keeps the line break of the last header and drops the blank line. Recording comes
        // before connecting, so refused requests are listed too.
        heads_.push_back(head.substr(0, head_end == std::string::npos ? head.size() : head_end + 2));
    }
    std::string host;
    int port = 0;
    bool tunnel = head.compare(0, 8, "CONNECT ") == 0;
    size_t url = tunnel ? 8 : head.find("http://");
    int upstream = -1;
    if (url != std::string::npos && host_and_port(head.substr(url + (tunnel ? 0 : 7)), host, port))
        upstream = connect_to(host, port);
    if (upstream < 0) {
        const char reply[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, reply, sizeof reply - 1);
        close(client);
        return;
    }
    bool ok = true;
    if (tunnel) {
        const char reply[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        // Bytes that arrived behind the CONNECT head already belong to the tunnel and must go
        // upstream before the relay starts.
        ok = send_all(client, reply, sizeof reply - 1) &&
             send_all(upstream, head.data() + head_end + 4, head.size() - head_end - 4);
    } else {
        // An origin server takes the absolute form of the request line too.
        ok = send_all(upstream, head.data(), head.size());
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (ok && !stopping_) {
        if (poll(fds, 2, kPollMs) <= 0) continue;
        for (int i = 0; i < 2 && ok; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            // 1 - i picks the opposite socket. End of stream on either side stops both directions.
            ok = n > 0 && send_all(fds[1 - i].fd, buf, static_cast<size_t>(n));
        }
    }
    close(upstream);
    close(client);
}

}  // namespace kalvor_test
