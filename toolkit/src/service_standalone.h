// The "standalone" connection: the service serves HTTP/1.1 itself, on
// libmicrohttpd (service_standalone_mhd.h), in single-threaded worker
// processes that share one listening socket (service_standalone.cpp); each
// request goes through the runner as a CGI request would
// (service_standalone_exchange.cpp). Not installed.
#pragma once

#include "service_standalone_mhd.h"

#include <kalvor/KalvorService.h>

#include <memory>
#include <string>
#include <vector>

namespace kalvor::standalone {

// What a worker's requests need of the server.
struct Server {
    KalvorService* service = nullptr;
    const MhdApi* mhd = nullptr;
    std::string port;  // listened on: the requests' SERVER_PORT
    bool tls = false;
    // The process's environment as it started, without any variable of a
    // request (CGI/1.1's, HTTP_*): each request's is this and its own.
    std::vector<std::string> own_environment;
};

// The process's environment for Server::own_environment.
std::vector<std::string> environment_without_requests();

// What the workers know of each other: how many connections each holds and
// whether it waits for work, in memory shared across their fork
// (service_standalone_worker.cpp). nullptr when it cannot be had.
struct WorkerSlots;
struct ReleaseWorkerSlots {
    void operator()(WorkerSlots* slots) const;
};
std::unique_ptr<WorkerSlots, ReleaseWorkerSlots> share_worker_slots(int count);

// Runs daemon (libmicrohttpd without a listening socket of its own) in this
// worker, the one in slot (-1: none), taking connections from listening
// while it holds fewer than connection_limit, until SIGTERM or SIGINT.
// 0, or -1 when the loop cannot be set up.
int serve_worker(const Server& server, MHD_Daemon* daemon, int listening, WorkerSlots* slots, int slot,
                 unsigned connection_limit);

// libmicrohttpd's callbacks for the requests of server (passed as cls).
void* on_request_line(void* server, const char* uri, MHD_Connection* connection);
MHD_Result on_request(void* server, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload_data, size_t* upload_data_size, void** request);
void on_request_done(void* server, MHD_Connection* connection, void** request,
                     MHD_RequestTerminationCode why);

// The socket of the request being answered, while the runner answers it;
// -1 otherwise, and over TLS, whose socket carries no plain text. With
// closing_answer(), what the CPU-time limit needs to answer on its own.
int request_fd();

// A whole HTTP/1.1 answer of status 500 with this envelope, which closes
// the connection.
std::string closing_answer(const std::string& envelope);

}  // namespace kalvor::standalone
