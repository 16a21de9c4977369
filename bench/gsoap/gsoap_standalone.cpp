// gSOAP's Volleon service as a standalone HTTP server, the way gSOAP's
// documentation builds a multi-threaded one: the main thread accepts and
// queues the connections, a pool of THREADS threads serves them, each with
// a context of its own, its connection kept alive as gSOAP keeps one
// (until 100 requests or the client closes).
//
//   gsoap_standalone PORT THREADS
//
// Listens on 127.0.0.1:PORT (0: a free port), says where on standard error,
// and serves until it is killed.
#include "soapH.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_lock;
std::condition_variable g_queued;
std::deque<SOAP_SOCKET> g_queue;

void serve(struct soap* own) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(g_lock);
            g_queued.wait(hold, [] { return !g_queue.empty(); });
            own->socket = g_queue.front();
            g_queue.pop_front();
        }
        soap_serve(own);
        soap_destroy(own);
        soap_end(own);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gsoap_standalone PORT THREADS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int threads = std::atoi(argv[2]);
    if (port < 0 || port > 65535 || threads < 1 || threads > 256) {
        std::fprintf(stderr, "gsoap_standalone: PORT 0-65535, THREADS 1-256\n");
        return 2;
    }
    struct soap* master = soap_new1(SOAP_IO_KEEPALIVE);
    master->bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(soap_bind(master, "127.0.0.1", port, 1024))) {
        soap_print_fault(master, stderr);
        return 1;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(master->master, reinterpret_cast<sockaddr*>(&bound), &size);
    std::fprintf(stderr, "gsoap_standalone: serving http://127.0.0.1:%d/ in %d threads\n",
                 ntohs(bound.sin_port), threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(serve, soap_copy(master));
    for (;;) {
        const SOAP_SOCKET accepted = soap_accept(master);
        if (!soap_valid_socket(accepted)) continue;
        std::lock_guard<std::mutex> hold(g_lock);
        g_queue.push_back(accepted);
        g_queued.notify_one();
    }
}
