// The PostgreSQL connection a process keeps between the stores it opens. A
// request opens its store more than once, and a FastCGI process once per
// request; a new connection costs milliseconds (the database starts a
// process for it), taking up an idle one costs nothing.
//
// Only the process that made a connection takes it up again: a forked
// child (an asynchronous job) shares its parent's socket and must not say
// a word on it, so it lets its copy go unused and makes its own.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace messaging {

// The idle connection to conninfo this process made, or null. The caller
// then owns it.
PGconn* take_idle_connection(const std::string& conninfo);

// Keeps conn for the next store to conninfo when it is usable and outside
// any transaction, and closes it otherwise (or when one is kept already).
void keep_idle_connection(const std::string& conninfo, PGconn* conn);

}  // namespace messaging
