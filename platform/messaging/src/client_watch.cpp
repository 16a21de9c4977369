#include "client_watch.h"

#include "child_process.h"
#include "log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace messaging {

namespace {

void watch(int response_fd, int stop_fd) {
    for (;;) {
        // No events asked for the response: a pipe or socket whose reader
        // has gone reports POLLERR or POLLHUP all the same.
        pollfd fds[2] = {{response_fd, 0, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) end_for_lost_client();
        if (fds[0].revents & POLLNVAL) return;
    }
}

}  // namespace

void end_for_lost_client() {
    log_line("the client went away before the answer: the relay ends");
    kill_running_child();
    _exit(1);
}

ClientWatch::ClientWatch(int response_fd) {
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    try {
        thread_ = std::thread(watch, response_fd, stop_[0]);
    } catch (const std::system_error&) {
        // No thread to spare: the relay runs unwatched, as before.
    }
}

ClientWatch::~ClientWatch() {
    if (thread_.joinable()) {
        char byte = 0;
        while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {}
        thread_.join();
    }
    for (int fd : stop_)
        if (fd >= 0) close(fd);
}

}  // namespace messaging
