// Settling a transaction whose decision is recorded: the decision goes to
// every bank that may hold work under it until each one confirms, from the
// request that decided it, from a repeat of that request, and from the
// recovery that takes up what a stopped or unlucky server left unsettled.
#pragma once

#include "server.h"
#include "store.h"

#include <string>

namespace messaging {

// The words of TransactionResponse/Result for a settled transaction.
constexpr const char* kCommitted = "COMMITTED";
constexpr const char* kRolledBack = "ROLLED BACK";

// How long a bank may take to answer a COMMIT or ROLLBACK: the server sends
// it again later, so the client is not kept waiting for a hung bank.
constexpr long kActionTimeoutMs = 10000;

// How long a claim on a transaction lasts, for the request that runs it and
// for a recovery; a claimant that dies loses its claim at once.
constexpr long long kRunClaimSeconds = 300;
constexpr long long kRecoveryClaimSeconds = 120;

// The Result of a transaction as it stands: COMMITTED, ROLLED BACK, or
// "COMMIT PENDING (transaction N)", "ROLLBACK PENDING (transaction N)",
// "DECISION PENDING (transaction N)" while it is not settled.
std::string result_text(const TransactionRecord& t);

// Sends t's decision to each part that needs it and has not confirmed it
// (within action_timeout_ms each), records every answer as it comes and
// then how the transaction stands, releases owner's claim and logs one
// line (what names the run: "" for the request that ran it). The parts of
// t are updated.
void settle(const Context& ctx, Store& store, TransactionRecord& t, const std::string& owner,
            long action_timeout_ms, const std::string& what);

// What one recovery may do.
struct RecoveryBudget {
    int max_transactions = 3;  // transactions settled at the most
    long long seconds = 10;    // no new action is sent after this
    long long min_age = 60;    // only transactions created this long ago
    bool ignore_backoff = false;
};

// What one recovery did.
struct RecoveryReport {
    int settled = 0;  // every part confirmed
    int pending = 0;  // tried, and still waiting for a bank
    std::string error;
};

// Claims the unsettled transactions that are due, one at a time, and
// settles each, within budget. Does nothing when the store does not exist.
RecoveryReport recover_transactions(const Context& ctx, const RecoveryBudget& budget);

}  // namespace messaging
