// A transfer run as one transaction over the banks a request names.
#pragma once

#include "server.h"

namespace messaging {

// The words of TransactionResponse/Result.
constexpr const char* kCommitted = "COMMITTED";
constexpr const char* kRolledBack = "ROLLED BACK";
constexpr const char* kCommitIncomplete = "COMMIT INCOMPLETE";
constexpr const char* kRollbackIncomplete = "ROLLBACK INCOMPLETE";

// Whether a body block starts a transaction (TransactionControl in the
// transaction namespace).
bool is_transaction_request(KalvorBlock* block);

// Sends every TransactionBodyBlock's request to its bank, commits when all
// of them succeed and rolls back otherwise, and answers with the
// TransactionResponse and each bank's answers. Every transaction and its
// decision are in the store before a COMMIT or ROLLBACK goes out.
kalvor::Envelope run_transaction(const Context& ctx, KalvorEnvelope* request);

}  // namespace messaging
