// TransferClient end to end: the messaging server runs the transaction over
// BankService's cgi build on the local stack, synchronously and as an
// asynchronous call with a later GetResult, and with a bank that does not
// answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "stack_env.h"

using kalvor_test::bin;
using kalvor_test::run;

namespace {

// Allowed as a transaction endpoint, but nothing listens there.
const std::string kDeadBank = "http://127.0.0.1:9/cgi-bin/BankService.cgi";

// Both banks are this one CGI program in the committed case, so payer and payee sit behind the
// same endpoint.
std::string bank() { return kalvor_test::cgi_url("BankService.cgi"); }

// Runs TransferClient to its end with the server and both bank endpoints filled in. The options
// come first and args follow, so args starts with the mode, as in {"Sync", "ivalo1234",
// "tereko2345", "10"}; input becomes the child's standard input.
kalvor_test::ProcessResult transfer(const std::vector<std::string>& args, const std::string& bank_a,
                                    const std::string& bank_b, const std::string& input = "") {
    std::vector<std::string> argv = {
        bin("TransferClient"), "-s", kalvor_test::messaging_url(), "-A", bank_a, "-B", bank_b};
    argv.insert(argv.end(), args.begin(), args.end());
    kalvor_test::ProcessOptions options;
    options.input = input;
    return run(argv, options);
}

// The "Response: name = value" lines of a run's summary.
std::map<std::string, std::string> summary(const std::string& err) {
    std::map<std::string, std::string> fields;
    // The leading newline ties a match to the start of a line, so the same words in the middle of
    // a line are not taken for a field.
    const std::string head = "\nResponse: ";
    for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
        size_t name = at + head.size();
        size_t eq = err.find(" = ", name);
        size_t end = err.find('\n', name);
        // An eq beyond end belongs to a later line, so the current one has no value and is
        // skipped; so is a last line without its newline.
        if (eq == std::string::npos || end == std::string::npos || eq > end) continue;
        // For "\nResponse: result = COMMITTED\n" name is 11, eq 17 and end 29, which gives the 6
        // characters "result" and the 9 characters "COMMITTED". A name that occurs twice keeps its
        // last value.
        fields[err.substr(name, eq - name)] = err.substr(eq + 3, end - eq - 3);
    }
    return fields;
}

bool starts_with(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// A committed transfer of 10 from ivalo1234 to tereko2345.
void expect_committed_summary(const std::string& err) {
    // The map is not const because operator[] adds an empty string for an absent field. A missing
    // line therefore shows up as a failed comparison, not as an exception.
    auto s = summary(err);
    EXPECT_EQ(s["result"], "COMMITTED") << err;
    EXPECT_EQ(s["paymentResult"], "SUCCESS");
    EXPECT_EQ(s["paymentComment"], "ivalo1234 sent $10 to tereko2345");
    // Only the head of the ID is fixed: "pt" for the payment or "dt" for the deposit, then the
    // account. The rest is left open.
    EXPECT_TRUE(starts_with(s["paymentTransactionID"], "ptivalo1234")) << s["paymentTransactionID"];
    EXPECT_EQ(s["paymentActionResponse"], "COMMITED");
    EXPECT_EQ(s["depositResult"], "SUCCESS");
    EXPECT_EQ(s["depositComment"], "tereko2345 received $10 from ivalo1234");
    EXPECT_TRUE(starts_with(s["depositTransactionID"], "dttereko2345")) << s["depositTransactionID"];
    EXPECT_EQ(s["depositActionResponse"], "COMMITED");
}

TEST(TransferSync, BetweenTwoKnownAccountsIsCommitted) {
    auto r = transfer({"Sync", "ivalo1234", "tereko2345", "10"}, bank(), bank());
    EXPECT_EQ(r.status, 0) << r.err;
    // The summary goes to standard error; a synchronous run leaves standard output empty.
    EXPECT_EQ(r.out, "");
    expect_committed_summary(r.err);
}

TEST(TransferSync, UnknownPayerRollsBothSidesBack) {
    auto r = transfer({"Sync", "nobody42", "tereko2345", "10"}, bank(), bank());
    // The exit statuses told apart in these tests are 0 for a committed transfer, 3 for a rollback
    // or fault and 2 for an answer that cannot be read whole.
    EXPECT_EQ(r.status, 3) << r.err;
    auto s = summary(r.err);
    EXPECT_EQ(s["result"], "ROLLED BACK") << r.err;
    EXPECT_EQ(s["paymentResult"], "FAILED");
    EXPECT_EQ(s["paymentComment"], "Service Failed invalid account: nobody42");
    EXPECT_EQ(s["paymentActionResponse"], "ROLLBACKED");
    // The deposit itself worked, yet its action is a rollback because the payment failed: the
    // result and the action response of a side are separate facts.
    EXPECT_EQ(s["depositResult"], "SUCCESS");
    EXPECT_EQ(s["depositActionResponse"], "ROLLBACKED");
}

// One run with a single unreachable bank. The dead and alive words double as prefixes of the
// summary's field names, so they must match its spelling.
struct DeadBankCase {
    const char* name;
    bool bank_a_dead;
    const char* dead;   // the side that failed: "payment" or "deposit"
    const char* alive;  // the side that was rolled back
};

class TransferDeadBank : public ::testing::TestWithParam<DeadBankCase> {};

TEST_P(TransferDeadBank, RollsTheOtherSideBackAndShowsWhichFailed) {
    const DeadBankCase& c = GetParam();
    // Bank A holds the payer and bank B the payee, so a dead bank A has to show up as the failed
    // payment.
    auto r = transfer({"Sync", "ivalo1234", "tereko2345", "10"}, c.bank_a_dead ? kDeadBank : bank(),
                      c.bank_a_dead ? bank() : kDeadBank);
    EXPECT_EQ(r.status, 3) << r.err;
    auto s = summary(r.err);
    // Held as std::string so that a suffix can be added: "payment" + "Result" looks up
    // paymentResult.
    const std::string dead = c.dead, alive = c.alive;
    EXPECT_EQ(s["result"], "ROLLED BACK") << r.err;
    EXPECT_EQ(s[alive + "Result"], "SUCCESS");
    EXPECT_EQ(s[alive + "ActionResponse"], "ROLLBACKED");
    // The messaging server's fault in place of the bank's answer.
    EXPECT_EQ(s[dead + "TransactionID"], "SOAP-ENV:Server") << r.err;
    EXPECT_NE(s[dead + "Result"].find(kDeadBank), std::string::npos) << r.err;
    EXPECT_NE(s[dead + "Result"].find("did not answer"), std::string::npos) << r.err;
}

// The lambda turns the case name into the test's suffix, BankA or BankB. GoogleTest wants these
// names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sides, TransferDeadBank,
                         ::testing::Values(DeadBankCase{"BankA", true, "payment", "deposit"},
                                           DeadBankCase{"BankB", false, "deposit", "payment"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferSync, EndpointTheServerRefusesIsAFault) {
    // Host and port are those of kDeadBank and only the path differs, yet the outcome is a fault
    // for the whole call instead of a rollback with a summary.
    auto r = transfer({"Sync", "ivalo1234", "tereko2345", "10"}, bank(), "http://127.0.0.1:9/elsewhere");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("    faultstring: the transaction endpoint is not allowed"), std::string::npos)
        << r.err;
    // Only the result is set, and no summary is printed.
    EXPECT_TRUE(summary(r.err).empty()) << r.err;
}

TEST(TransferSync, CommittedAnswerThatCannotBeReadWholeIsNoSuccess) {
    auto r = run({bin("TransferClient"), "-s", kalvor_test::test_cgi_url("transfer_odd_answer.cgi"), "Sync",
                  "a", "b", "1"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Invalid block name: Surprise"), std::string::npos) << r.err;
    // The summary still reports the commit, so only the exit status and the message tell the
    // caller that part of the answer was not understood.
    EXPECT_EQ(summary(r.err)["result"], "COMMITTED") << r.err;
}

TEST(TransferAsync, SavedAnswerBringsTheSameSummaryAsSync) {
    auto sent = transfer({"Async", "ivalo1234", "tereko2345", "10"}, bank(), bank());
    // Fatal on failure, because the rest of the test feeds this run's output to GetResult.
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err.find("MessageID: (null)"), std::string::npos) << sent.err;
    EXPECT_NE(sent.err.find("MessageID: "), std::string::npos) << sent.err;
    // The request asked for an asynchronous call.
    EXPECT_NE(sent.err.find(">true</"), std::string::npos) << sent.err;
    // Standard output holds the answer envelope and nothing else.
    EXPECT_EQ(sent.out.rfind("<?xml", 0), 0u) << sent.out;
    EXPECT_NE(sent.out.find("message_id"), std::string::npos) << sent.out;
    EXPECT_EQ(sent.out.find("====="), std::string::npos) << sent.out;

    // The transaction runs behind the answer; ask until it has finished.
    kalvor_test::ProcessResult got;
    // At most 100 tries with 100 ms between them, so about 10 seconds of waiting plus the runs
    // themselves. If the result is still not ready, the last run falls through to the checks below
    // and fails there.
    for (int tries = 0; tries < 100; ++tries) {
        // The saved envelope goes back in on standard input; it is what links this run to the
        // earlier call.
        got = transfer({"GetResult"}, bank(), bank(), sent.out);
        // Anything but "not ready" ends the polling, an error included, so a real failure is
        // reported at once.
        if (got.err.find("result not ready yet") == std::string::npos) break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(got.status, 0) << got.err;
    // GetResult is given no accounts or amount, and the client prints the absent ones as (null).
    EXPECT_NE(got.err.find("account 1: (null)\naccount 2: (null)\namount   : (null)\n"), std::string::npos)
        << got.err;
    EXPECT_EQ(got.out, "");
    expect_committed_summary(got.err);
}

}  // namespace
