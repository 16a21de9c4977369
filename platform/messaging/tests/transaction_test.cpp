// The coordinator runs only what a transfer is: run as the CGI program.
#include "process.h"
#include "unit_fixtures.h"

#include <kalvor_build_settings.h>

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

const char* const kPaymentNs = KALVOR_PAYMENT_REQUEST_NS;
const char* const kDepositNs = KALVOR_DEPOSIT_REQUEST_NS;

// A transaction body: TransactionControl naming the bank for ids 1 and 2,
// then blocks.
std::string transaction(const std::string& blocks) {
    // KALVOR_TRANSACTION_NS is pasted between string literals, so it must itself expand to a
    // literal. The blocks follow the control element unescaped and in the order given; nothing
    // here checks that their ids are 1 or 2.
    return "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS
           "\">"
           "<endpoint transactionRequestID=\"1\">http://bank.test/</endpoint>"
           "<endpoint transactionRequestID=\"2\">http://bank.test/</endpoint></t:TransactionControl>" +
           blocks;
}
// The content goes in as it stands, so one block can carry two requests, or a request and an
// action, as some cases need.
std::string body_block(const char* id, const std::string& content) {
    return std::string("<t:TransactionBodyBlock xmlns:t=\"" KALVOR_TRANSACTION_NS
                       "\" transactionRequestID=\"") +
           id + "\">" + content + "</t:TransactionBodyBlock>";
}
// Name and namespace are separate so that a case can mismatch them: DepositRequest with kPaymentNs
// gives an element with a deposit's name in the payment's namespace, which must not pass for a
// deposit.
std::string bank_request(const char* name, const char* ns) {
    return std::string("<p:") + name + " xmlns:p=\"" + ns +
           "\"><account>ivalo1234</account><amount>1</amount></p:" + name + ">";
}
const std::string kPayment = body_block("1", bank_request("PaymentRequest", kPaymentNs));
const std::string kDeposit = body_block("2", bank_request("DepositRequest", kDepositNs));
const std::string kAction = "<t:TransactionAction xmlns:t=\"" KALVOR_TRANSACTION_NS
                            "\" transactionID=\"pt1\">COMMIT</t:TransactionAction>";

TEST(MessagingCgi, TheCoordinatorRunsOnlyWhatATransferIs) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-transaction");
    const std::string config = dir + "/messaging.conf";
    // The one allowed endpoint is the one transaction() names for both ids, so only the case that
    // writes its own endpoint element can fail on it.
    kalvor_test::write_file(config, "store " + dir + "/store.db\nallow-endpoint http://bank.test/\n");
    // Some cases break more than one rule, and the expected text then fixes which is reported.
    // Block 3 has no endpoint in TransactionControl, and the action inside TransactionControl
    // comes with no payment or deposit, yet both expect the fault about the action. The fault
    // member is searched for as a substring, so a fragment of the message is enough.
    const struct {
        const char* name;
        std::string body;
        std::string fault;
    } cases[] = {
        {"deposit only", transaction(kDeposit), "the transaction holds no PaymentRequest"},
        {"payment only", transaction(kPayment), "the transaction holds no DepositRequest"},
        {"two payments", transaction(kPayment + body_block("2", bank_request("PaymentRequest", kPaymentNs))),
         "the transaction holds more than one PaymentRequest"},
        {"client-sent action in a body block", transaction(kPayment + kDeposit + body_block("3", kAction)),
         "a transaction request may not hold a TransactionAction: only the messaging server decides COMMIT "
         "or ROLLBACK"},
        {"client-sent action as a block of its own", transaction(kPayment + kAction + kDeposit),
         "may not hold a TransactionAction"},
        {"client-sent action beside the payment",
         transaction(body_block("1", bank_request("PaymentRequest", kPaymentNs) + kAction) + kDeposit),
         "may not hold a TransactionAction"},
        {"client-sent action in TransactionControl",
         "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS "\">" + kAction + "</t:TransactionControl>",
         "may not hold a TransactionAction"},
        {"another request", transaction(kPayment + body_block("2", bank_request("Withdraw", kDepositNs))),
         "the TransactionBodyBlock 2 holds {" + std::string(kDepositNs) +
             "}Withdraw, which is neither a PaymentRequest nor a DepositRequest"},
        {"a deposit in the payment's namespace",
         transaction(kPayment + body_block("2", bank_request("DepositRequest", kPaymentNs))),
         "which is neither a PaymentRequest nor a DepositRequest"},
        {"two requests in one block",
         transaction(body_block(
             "1", bank_request("PaymentRequest", kPaymentNs) + bank_request("DepositRequest", kDepositNs))),
         "the TransactionBodyBlock 1 holds more than one request"},
        {"endpoint not allowed",
         "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS
         "\"><endpoint transactionRequestID=\"1\">http://attacker.test/</endpoint></t:TransactionControl>" +
             kPayment + kDeposit,
         "the transaction endpoint is not allowed: \"http://attacker.test/\""},
    };
    for (const auto& c : cases) {
        // The trace puts the case's name on a failure, and since the checks are EXPECT and not
        // ASSERT, the remaining cases still run.
        SCOPED_TRACE(c.name);
        kalvor_test::ProcessResult r = run_cgi("POST", envelope("", c.body), config);
        // With position 0, rfind can match only at the very start, so this is a prefix test on the
        // CGI output.
        EXPECT_EQ(r.out.rfind("Status: 500", 0), 0u) << r.out;
        // SOAP 1.1 sends a Server fault with status 500 too, so the code is checked separately to
        // show that the request was blamed.
        EXPECT_NE(r.out.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.fault), std::string::npos) << r.out;
    }
}

}  // namespace
