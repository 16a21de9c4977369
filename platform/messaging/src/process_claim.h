// Who holds a claim on a stored transaction: a process named so that any
// other process on the machine can tell whether it still runs.
#pragma once

#include <string>

namespace messaging {

// This process: the boot it runs in, its pid and its start time, so that a
// pid used again by a later process is not taken for this one, and the
// request it is answering, and the machine's name, for a store that several
// machines share.
std::string this_process_claim();

// A process that answers request after request starts the next one: the
// claims of the requests it answered before are no longer held by it.
void next_request_claims();

// The machine's name ("" when it has none to tell).
std::string host_name();

// Whether the process a claim names is still running (and, for this
// process, still answering the request that made the claim). A process of
// another machine is taken to be: its claim ends with its time.
bool claim_owner_alive(const std::string& owner);

}  // namespace messaging
