// Passing a call on: forwarding it to the next hop of its forwarding path,
// or delivering it to the service its namespace routes to.
#pragma once

#include "server.h"

namespace messaging {

// What a relay keeps of its caller's time for itself: to answer that caller
// with a fault of its own when its service or next hop does not answer.
constexpr long kAnswerMarginMs = 250;

// How long the caller of a request waits that names no time_left: the
// service's or next hop's time, and the relay's margin to answer.
constexpr long kCallerWaitMs = kServiceTimeoutMs + kAnswerMarginMs;

// Sends the request's body blocks to the first URI of its forwarding path,
// under a messaging header for the next hop, and gives that hop's answer.
// Refuses a path that names this server itself; every hop waits the time
// its caller has left, less its margin, and tells the next hop what is left
// for it (the forwarder's time_left).
Reply forward(const Context& ctx, KalvorEnvelope* request);

// Passes the request as it came to the route of its first body block's
// namespace and gives the service's answer. A service, stdio or HTTP, gets
// the bytes the server received when they need no change (ctx.received),
// and its answer goes back as the service wrote it when that is a UTF-8
// envelope.
Reply deliver(const Context& ctx, KalvorEnvelope* request);

}  // namespace messaging
