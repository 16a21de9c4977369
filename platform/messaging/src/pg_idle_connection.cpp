#include "pg_idle_connection.h"

#include "pq_api.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>

namespace messaging {

namespace {

struct Idle {
    PGconn* conn = nullptr;
    std::string conninfo;
    pid_t owner = 0;
};

std::mutex idle_lock;
Idle idle;  // guarded by idle_lock

// Forgets a connection inherited over a fork: the child closes its copy of
// the socket and leaves the parent's session alone.
void drop_inherited() {
    if (idle.conn && idle.owner != getpid()) {
        close(pq().PQsocket(idle.conn));
        idle.conn = nullptr;
    }
}

// A process that ends closes its idle connection, so that the database
// sees a goodbye rather than a dropped socket.
void close_at_exit() {
    std::lock_guard<std::mutex> hold(idle_lock);
    drop_inherited();
    if (idle.conn) pq().PQfinish(idle.conn);
    idle.conn = nullptr;
}

}  // namespace

PGconn* take_idle_connection(const std::string& conninfo) {
    std::lock_guard<std::mutex> hold(idle_lock);
    drop_inherited();
    if (!idle.conn || idle.conninfo != conninfo) return nullptr;
    PGconn* conn = idle.conn;
    idle.conn = nullptr;
    return conn;
}

void keep_idle_connection(const std::string& conninfo, PGconn* conn) {
    if (!conn) return;
    static const bool registered = atexit(close_at_exit) == 0;
    const PqApi& api = pq();
    std::lock_guard<std::mutex> hold(idle_lock);
    drop_inherited();
    if (registered && !idle.conn && api.PQstatus(conn) == CONNECTION_OK &&
        api.PQtransactionStatus(conn) == PQTRANS_IDLE) {
        idle = Idle{conn, conninfo, getpid()};
        return;
    }
    api.PQfinish(conn);
}

}  // namespace messaging
