// Passing a call on: forwarding it to the next hop of its forwarding path,
// or delivering it to the service its namespace routes to.
#pragma once

#include "server.h"

namespace messaging {

// Sends the request's body blocks to the first URI of its forwarding path,
// under a messaging header for the next hop, and gives that hop's answer.
kalvor::Envelope forward(const Context& ctx, KalvorEnvelope* request);

// Passes the request as it came to the route of its first body block's
// namespace and gives the service's answer.
kalvor::Envelope deliver(const Context& ctx, KalvorEnvelope* request);

}  // namespace messaging
