// Asynchronous calls: accepted at once with a message id, run in the
// background, their answers kept in the store until the client asks.
#pragma once

#include "server.h"

#include <string>

namespace messaging {

// The body block of the answer to an asynchronous call, in the header
// namespace. Sending that answer back unchanged asks for the result.
constexpr const char* kAcceptedBlock = "AsyncAccepted";

// Whether a body block is our accepted block (a request for a result).
bool is_result_request(KalvorBlock* block);

// Stores the call, starts run_call on it in the background (as a
// synchronous call) and answers with its id.
Reply accept_async(const Context& ctx, KalvorEnvelope* request, CallRunner run_call);

// The stored answer for the header's message_id, or a fault saying why
// there is none (unknown, not ready yet, expired). refresh, when given,
// may replace a stored answer that no longer holds.
Reply get_result(const Context& ctx, AnswerRefresher refresh = nullptr);

// 128 random bits as 32 lowercase hex digits; "" when the system has no
// randomness to give.
std::string new_message_id();

}  // namespace messaging
