// A relay's watch on its client. While a relay waits for a service or the
// next hop, the web server may close the response because the client went
// away; the relay then has nobody to answer and ends at once, its service
// with it, rather than waiting out the service's time. A stdio service's
// wait watches the client itself (run_child); a peer over HTTP is waited
// for under a ClientWatch thread.
#pragma once

#include <thread>

namespace messaging {

// Ends this process for a client that went away: its running stdio
// service with it, and a line in the log.
[[noreturn]] void end_for_lost_client();

class ClientWatch {
public:
    // Watches response_fd (the CGI's standard output) from a thread of its
    // own until the object goes.
    explicit ClientWatch(int response_fd);
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace messaging
