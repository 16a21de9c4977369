// A FastCGI backend kept up through its crashes. The process the web server
// starts holds the listening socket and serves in a worker it forks; when a
// worker ends any other way than by the socket's closing (a crash, a request
// out of CPU time), it forks the next one at once. The requests that come
// meanwhile wait in the socket's queue: the web server, which starts a lone
// backend again only after a second, would refuse them with 503.
#pragma once

namespace kalvor::fcgi {

// Returns in the worker, to serve. The supervising process never returns:
// it ends with the worker that ends with status 0 (the web server closed
// the socket), or when the web server has asked it to stop (SIGTERM,
// SIGINT, SIGHUP or SIGUSR1, passed on to the worker) and the worker has
// ended, with the worker's status. Returns at once, in the process itself,
// when no worker can be forked at all.
void serve_in_worker();

}  // namespace kalvor::fcgi
