// Passing a call on: forwarding it to the next hop of its forwarding path,
// or delivering it to the service its namespace routes to.
#pragma once

#include "server.h"

namespace messaging {

// Sends the request's body blocks to the first URI of its forwarding path,
// under a messaging header for the next hop, and gives that hop's answer.
Reply forward(const Context& ctx, KalvorEnvelope* request);

// Passes the request as it came to the route of its first body block's
// namespace and gives the service's answer. A service, stdio or HTTP, gets
// the bytes the server received when they need no change (ctx.received),
// and its answer goes back as the service wrote it when that is a UTF-8
// envelope.
Reply deliver(const Context& ctx, KalvorEnvelope* request);

}  // namespace messaging
