// A persistent server kept up through its crashes. The process that starts
// it holds the listening socket and serves in workers it forks; when a
// worker ends any other way than by its socket's closing (a crash, a request
// out of CPU time), it forks the next one at once. The requests that come
// meanwhile wait in the socket's queue: a web server, which starts a lone
// FastCGI backend again only after a second, would refuse them with 503.
// Serves the FastCGI backends (one worker) and the standalone servers
// (several, sharing the listening socket).
#pragma once

namespace kalvor {

// Returns in each of count workers (1 to 256), to serve, with the worker's
// slot (0 to count - 1), which the worker forked in its place takes over.
// The supervising process never returns: it ends once every worker has
// ended with status 0 (the socket was closed), or when it has been asked to
// stop (SIGTERM, SIGINT, SIGHUP or SIGUSR1, passed on to the workers) and
// they have ended; its status is the first one other than 0 among theirs,
// else 0. Returns -1 at once, in the process itself, when no worker can be
// forked at all.
int serve_in_workers(int count);

namespace fcgi {

// The FastCGI backend's one worker.
inline void serve_in_worker() { serve_in_workers(1); }

}  // namespace fcgi

}  // namespace kalvor
