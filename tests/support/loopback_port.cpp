/*
 * Binds to loopback with port 0, so the kernel picks a free port, which getsockname reads back.
 */
#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvor_test {

int listen_on_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

LoopbackPort::LoopbackPort(bool listening) {
    fd_ = listen_on_loopback(&port_);
    // Closing the socket leaves port_ set, so host() and url() still name the port that now
    // refuses connections.
    if (!listening && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

LoopbackPort::~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace kalvor_test
