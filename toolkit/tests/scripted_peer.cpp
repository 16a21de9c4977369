/*
 * Plays a script back over real sockets from one background thread, which the constructor starts.
 * The thread takes the connections in turn, and for each script entry reads a request and writes
 * the answer. It alone writes the recorded request and the byte count, without a lock, so the
 * accessors join it before they read. A test should therefore call them after its client is done,
 * or they wait for the thread's time-outs to run out.
 */
#include "scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "loopback_port.h"

namespace transport_test {

namespace {

// True also when the other side has closed, since poll reports that as readable; the read that
// follows tells the two apart. A time-out or an error gives false.
bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Sends size bytes; false once the client is gone.
bool send_bytes(int fd, const char* data, size_t size, size_t& sent) {
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE would end
        // the test program. send may take only part of the data, hence the loop.
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
        // Counted after every partial send, so the total is right even when a later one fails.
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Answer answer, bool silent)
    : ScriptedPeer(std::vector<std::vector<Answer>>{{std::move(answer)}}, silent) {}

ScriptedPeer::ScriptedPeer(std::vector<std::vector<Answer>> connections, bool silent)
    : connections_(std::move(connections)), silent_(silent) {
    // Runs before the thread starts, so port_ is set and url() is usable as soon as the
    // constructor returns.
    listener_ = kalvor_test::listen_on_loopback(&port_);
    thread_ = std::thread([this] {
        for (const std::vector<Answer>& script : connections_)
            if (!serve(script)) break;
    });
}

ScriptedPeer::~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
}

const std::string& ScriptedPeer::request() {
    if (thread_.joinable()) thread_.join();
    return request_;
}

size_t ScriptedPeer::sent() {
    if (thread_.joinable()) thread_.join();
    return sent_;
}

// Reads one request, up to the end of its body.
bool ScriptedPeer::read_request(int fd) {
    char buf[65536];
    std::string r;
    // The largest size_t stands for a length not known yet and keeps the loop reading until the
    // blank line arrives.
    size_t need = std::string::npos;
    while (r.size() < need && wait_readable(fd, 10000)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        r.append(buf, static_cast<size_t>(n));
        size_t head = r.find("\r\n\r\n");
        if (head != std::string::npos && need == std::string::npos) {
            size_t cl = r.find("Content-Length: ");
            // With the blank line at 100 and a Content-Length of 20, need is 100 + 4 + 20 = 124. A
            // length found after the headers, or not found, counts as 0.
            need = head + 4 + (cl < head ? std::stoul(r.substr(cl + 16)) : 0);
        }
    }
    request_ += r;
    return !r.empty();
}

// false once the client is gone. A flood ends there, or after a minute
// at the latest.
bool ScriptedPeer::send_answer(int fd, const Answer& a) {
    if (!a.drip_ms) {
        if (!send_bytes(fd, a.bytes.data(), a.bytes.size(), sent_)) return false;
    } else {
        // The client sends nothing more: readable means it has gone.
        char scratch[256];
        for (char c : a.bytes) {
            if (wait_readable(fd, a.drip_ms) && recv(fd, scratch, sizeof scratch, 0) <= 0) return false;
            if (!send_bytes(fd, &c, 1, sent_)) return false;
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!a.flood.empty() && std::chrono::steady_clock::now() < end)
        if (!send_bytes(fd, a.flood.data(), a.flood.size(), sent_)) return false;
    return true;
}

// false ends the whole peer, while a script that stops early still returns true and lets the next
// connection be served.
bool ScriptedPeer::serve(const std::vector<Answer>& script) {
    if (!wait_readable(listener_, 10000)) return false;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return false;
    char buf[65536];
    for (const Answer& answer : script) {
        if (!read_request(fd)) break;
        if (silent_) {
            while (wait_readable(fd, 10000) && read(fd, buf, sizeof buf) > 0) {}
            break;
        }
        if (answer.bytes.empty() && answer.flood.empty()) break;
        if (!send_answer(fd, answer)) break;
    }
    // Ends the sending side first and then drains what the client still sends. Closing with unread
    // data could reset the connection and lose the answer's last bytes.
    shutdown(fd, SHUT_WR);
    while (wait_readable(fd, 2000) && read(fd, buf, sizeof buf) > 0) {}
    close(fd);
    return true;
}

}  // namespace transport_test
