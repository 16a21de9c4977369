/*
 * The transaction request TransferClient sends to the messaging server and
 * the transaction response it reads back. The message helpers must be set
 * up with kTransferClientSettings (TransferClientSettings.h) first.
 */
#ifndef TRANSFER_MESSAGES_H
#define TRANSFER_MESSAGES_H

#include <kalvor/KalvorClient.h>

/* What the transaction response says; every text malloc'ed or NULL. */
struct TransferResult {
    char *result; /* the overall result, or "Fault" */
    char *paymentResult;
    char *paymentComment;
    char *paymentTransactionID;
    char *paymentActionResponse;
    char *depositResult;
    char *depositComment;
    char *depositTransactionID;
    char *depositActionResponse;
};

/* Frees every text and leaves every field NULL. */
void ClearTransferResult(TransferResult *result);

/* A new transaction request: the messaging header block when async_flag is
 * exactly "true", the TransactionControl block naming the two bank
 * endpoints, then the payment block for bank A (account_from pays amount to
 * account_to) and the deposit block for bank B. NULL texts are sent empty.
 * *envelope belongs to the caller; on failure it is left NULL. */
int CreateTransferRequest(const char *bank_a_endpoint, const char *bank_b_endpoint, const char *account_from,
                          const char *account_to, const char *amount, const char *async_flag,
                          KalvorEnvelope **envelope);

/* Gives the transaction request the client's own id of this transfer
 * (TransactionControl's clientTransactionID attribute): the messaging server
 * runs a transfer once per id, and answers a repeat with how the first one
 * stands. Reports under "SetClientTransactionID". */
int SetClientTransactionID(KalvorEnvelope *envelope, const char *id);

/* Whether a transaction result says the transaction is not settled yet
 * ("COMMIT PENDING (transaction N)" and the like). */
int IsPendingResult(const char *result);

/* Reads a transaction response into result and prints what it finds on
 * standard error. A fault answer is printed and sets result->result to
 * "Fault" (0 is returned). Otherwise the result line, then the summary once
 * every body block was read; the code is that of the last transaction
 * identifier, action answer or unexpected block name met (0 when none). */
int ParseTransactionResponse(KalvorEnvelope *response, TransferResult *result);

#endif /* TRANSFER_MESSAGES_H */
