// What TransferClient, the messaging server's transaction and BankService
// agree on: the namespaces of the transfer messages.
#pragma once

#include <kalvor_build_settings.h>

// The transaction's own blocks: control, body blocks, the transaction result.
#define TRANSACTION_NS KALVOR_TRANSACTION_NS
// The payment request to bank A and the deposit request to bank B.
#define BANK_A_REQUEST_NS KALVOR_PAYMENT_REQUEST_NS
#define BANK_B_REQUEST_NS KALVOR_DEPOSIT_REQUEST_NS
// The bank's answers.
#define BANK_NS KALVOR_SERVICES_NS("/samples/a_bank_transfer/")
