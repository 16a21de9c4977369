// BankService's stdio build, fed one crafted request per run: payments and
// deposits against the account table, transaction actions, and requests
// that lack what a handler reads.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include <kalvor/KalvorClient.h>

#include "../Transfer.h"
#include "envelope_text.h"
#include "process.h"
#include "string_text.h"

namespace {

// Each test here wraps a body in a SOAP envelope, hands it to a fresh BankService process as its
// input, and checks what the process writes. Answer parses standard output so that blocks, values,
// attributes and namespaces are compared through the toolkit, while standard error is compared as
// plain text. Parsing happens in the test process, so BankTest starts and ends the toolkit around
// each suite derived from it. The parameterized suites take requests from their case tables, and a
// new case normally needs only a new table row.
const std::string kBankNs = BANK_NS;
const std::string kTransactionNs = TRANSACTION_NS;
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The body goes in as markup and is not escaped, so a case can pass whole elements. The SOAP-ENV
// prefix is already bound for anything placed inside.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoapNs + "\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The text is spliced in unescaped, so a caller can pass entities or CDATA and must itself keep
// the result well formed. The AmountIsTextSentBack case depends on this.
std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// The bank's answer, parsed with the toolkit.
class Answer {
public:
    // The parser's return code is not kept; a failure is noticed through parsed() or through a
    // null block.
    explicit Answer(const std::string& text) { kalvor_test::parse_envelope_text(text, &env_); }
    ~Answer() {
        if (env_) KalvorEnvelopeRelease(env_);
    }
    // The destructor releases env_, so a copy would release the same envelope a second time.
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    bool parsed() const { return env_ != nullptr; }

    // Gives null both when nothing was parsed and when the lookup leaves b untouched, so callers
    // assert on the result before going deeper.
    KalvorBlock* block(const char* name) const {
        KalvorBlock* b = nullptr;
        if (env_) KalvorEnvelopeGetBodyBlockMB(env_, name, &b);
        return b;
    }

    static KalvorXMLElm* child(KalvorXMLElm* elm, const char* name) {
        KalvorXMLElm* c = nullptr;
        if (elm) KalvorXMLElmGetChildMB(elm, name, &c);
        return c;
    }

    // The element's own text; "<none>" when it holds no value.
    static std::string text(KalvorXMLElm* elm) {
        KalvorString* s = nullptr;
        if (!elm || KalvorXMLElmGetValueMB(elm, "string", &s) != KALVOR_OK) return "<none>";
        return kalvor_test::take_text(s);
    }

    static std::string attribute(KalvorXMLElm* elm, const char* name) {
        KalvorXMLAttr* attr = nullptr;
        KalvorString* s = nullptr;
        if (!elm || KalvorXMLElmGetAttributeMB(elm, name, &attr) != KALVOR_OK || !attr ||
            KalvorXMLAttrGetValueMB(attr, "string", &s) != KALVOR_OK)
            return "<none>";
        return kalvor_test::take_text(s);
    }

    // The flag counts only when the call itself succeeded, and a null element is in no namespace.
    static bool in_namespace(KalvorXMLElm* elm, const std::string& uri) {
        int same = 0;
        return elm && KalvorXMLElmIsSameNamespaceMB(elm, uri.c_str(), &same) == KALVOR_OK && same;
    }

private:
    KalvorEnvelope* env_ = nullptr;
};

kalvor_test::ProcessResult bank(const std::string& body) {
    kalvor_test::ProcessOptions options;
    options.input = envelope(body);
    return kalvor_test::run({kalvor_test::bin("BankService")}, options);
}

// The derived suites inherit these hooks, and googletest runs them once per suite, so the toolkit
// is started and ended several times within one test process.
class BankTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KalvorInitialize(nullptr); }
    static void TearDownTestSuite() { KalvorUltimate(); }
};

// The comment is the complete text expected, and id_letters is what the transaction identifier
// must start with.
struct TransferCase {
    const char* name;
    const char* request;  // PaymentRequest or DepositRequest
    const char* peer;     // to or from
    std::string account, amount, peer_account;
    const char* response;
    const char* result;
    std::string comment;
    const char* id_letters;
};

class BankTransfer : public BankTest, public ::testing::WithParamInterface<TransferCase> {};

// Deposit cases are also sent in BANK_A_REQUEST_NS, so they need the service to accept a
// DepositRequest in that namespace. A FAILED result is still a normal answer: the exit status is 0
// and an identifier is present.
TEST_P(BankTransfer, AnswersWithResultCommentAndIdentifier) {
    const TransferCase& c = GetParam();
    const std::string body = std::string("<p:") + c.request + " xmlns:p=\"" + BANK_A_REQUEST_NS + "\">" +
                             element("account", c.account) + element("amount", c.amount) +
                             element(c.peer, c.peer_account) + "</p:" + c.request + ">";
    // The clock is read on both sides of the run, so the seconds inside the identifier must fall
    // within the two readings, ends included, however long the process takes.
    const long long before = static_cast<long long>(time(nullptr));
    auto r = bank(body);
    const long long after = static_cast<long long>(time(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;

    Answer answer(r.out);
    ASSERT_TRUE(answer.parsed()) << r.out;
    KalvorBlock* block = answer.block(c.response);
    ASSERT_NE(block, nullptr) << r.out;
    EXPECT_TRUE(Answer::in_namespace(block, kBankNs));
    KalvorXMLElm* result = Answer::child(block, "TransactionResult");
    EXPECT_TRUE(Answer::in_namespace(result, kTransactionNs)) << r.out;
    EXPECT_EQ(Answer::text(result), c.result);
    EXPECT_EQ(Answer::text(Answer::child(block, "Comment")), c.comment);

    // The letters, the account, then the whole time() value in seconds.
    const std::string id = Answer::attribute(result, "transactionID");
    // For account ivalo1234 the head is "ptivalo1234", and a full identifier could be
    // "ptivalo12341700000000". The account itself ends in digits, so the time can be found only by
    // skipping the known head. The assertion below also proves the identifier is at least that
    // long before its tail is read.
    const std::string head = c.id_letters + c.account;
    ASSERT_EQ(id.compare(0, head.size(), head), 0) << id;
    const long long seconds = std::atoll(id.c_str() + head.size());
    // Turning the number back into text rejects what atoll lets through: trailing characters,
    // leading zeros, or an empty tail, which would read as 0.
    EXPECT_EQ(id.substr(head.size()), std::to_string(seconds));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

// The account must match as a whole: rusma3456 is known, but rusma34567, one digit longer, is not.
// The peer is never checked, as "x" and nobody42 both succeed. In the last case the entity and the
// CDATA section are decoded on reading, so the amount becomes "1.5 & <more>" and must come back in
// the comment as that same text.
INSTANTIATE_TEST_SUITE_P(
    Accounts, BankTransfer,
    ::testing::Values(
        TransferCase{"PaymentFromKnownAccount", "PaymentRequest", "to", "ivalo1234", "10", "tereko2345",
                     "PaymentResponse", "SUCCESS", "ivalo1234 sent $10 to tereko2345", "pt"},
        TransferCase{"PaymentFromUnknownAccount", "PaymentRequest", "to", "nobody42", "10", "tereko2345",
                     "PaymentResponse", "FAILED", "Service Failed invalid account: nobody42", "pt"},
        TransferCase{"AccountsAreCaseSensitive", "PaymentRequest", "to", "IVALO1234", "10", "tereko2345",
                     "PaymentResponse", "FAILED", "Service Failed invalid account: IVALO1234", "pt"},
        TransferCase{"DepositChecksOnlyItsOwnAccount", "DepositRequest", "from", "felda4567", "5", "nobody42",
                     "DepositResponse", "SUCCESS", "felda4567 received $5 from nobody42", "dt"},
        TransferCase{"DepositToUnknownAccount", "DepositRequest", "from", "rusma34567", "5", "ivalo1234",
                     "DepositResponse", "FAILED", "Service Failed invalid account: rusma34567", "dt"},
        TransferCase{"AmountIsTextSentBack", "PaymentRequest", "to", "rusma3456",
                     "1.5 &amp; <![CDATA[<more>]]>", "x", "PaymentResponse", "SUCCESS",
                     "rusma3456 sent $1.5 & <more> to x", "pt"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActionCase {
    const char* name;
    const char* value;
    const char* answer;  // "": no value
};

class BankAction : public BankTest, public ::testing::WithParamInterface<ActionCase> {};

// Standard error is compared whole, so the service may log the identifier line and nothing else.
// The identifier must also come back unchanged on the answer, even when the word is not
// recognised.
TEST_P(BankAction, ConfirmsOnlyTheExactWords) {
    const ActionCase& c = GetParam();
    auto r = bank("<t:TransactionAction xmlns:t=\"" + kTransactionNs +
                  "\" transactionID=\"ptivalo12341700000000\">" + c.value + "</t:TransactionAction>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "transactionID: ptivalo12341700000000\n");
    Answer answer(r.out);
    KalvorBlock* block = answer.block("TransactionActionResponse");
    ASSERT_NE(block, nullptr) << r.out;
    EXPECT_TRUE(Answer::in_namespace(block, kTransactionNs));
    EXPECT_EQ(Answer::attribute(block, "transactionID"), "ptivalo12341700000000");
    EXPECT_EQ(Answer::text(block), c.answer);
}

// The breaks are written as character references because an XML parser turns literal line breaks
// in an attribute into spaces. The log must show each as a backslash and a letter, so one
// identifier stays on one line; only the final newline is real.
TEST_F(BankTest, LogsATransactionIdWithItsLineBreaksEscaped) {
    auto r = bank("<t:TransactionAction xmlns:t=\"" + kTransactionNs +
                  "\" transactionID=\"pt&#10;forged line&#13;\">COMMIT</t:TransactionAction>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "transactionID: pt\\nforged line\\r\n");
}

// The answers are spelled COMMITED and ROLLBACKED, and the comparison is exact. An unrecognised or
// empty word still gets a response block, only with empty text.
INSTANTIATE_TEST_SUITE_P(Words, BankAction,
                         ::testing::Values(ActionCase{"Commit", "COMMIT", "COMMITED"},
                                           ActionCase{"Rollback", "ROLLBACK", "ROLLBACKED"},
                                           ActionCase{"LowerCaseCommit", "commit", ""},
                                           ActionCase{"NoWord", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingCase {
    const char* name;
    std::string body;
    const char* faultstring;
};

class BankMissing : public BankTest, public ::testing::WithParamInterface<MissingCase> {};

// The fault is looked up as an ordinary body block. The exit status is not checked here, unlike in
// the other tests.
TEST_P(BankMissing, IsAClientFaultNamingWhatIsMissing) {
    const MissingCase& c = GetParam();
    auto r = bank(c.body);
    Answer answer(r.out);
    KalvorBlock* fault = answer.block("Fault");
    ASSERT_NE(fault, nullptr) << r.out;
    EXPECT_TRUE(Answer::in_namespace(fault, kSoapNs));
    EXPECT_EQ(Answer::text(Answer::child(fault, "faultcode")), "SOAP-ENV:Client");
    EXPECT_EQ(Answer::text(Answer::child(fault, "faultstring")), c.faultstring);
}

// Several missing names are joined by a comma and a space, as in "amount, to", and the text is
// compared whole, so their order matters. An element that is not expected, such as "to" in a
// deposit, is not mentioned. A missing attribute is reported in the same form as a missing
// element.
INSTANTIATE_TEST_SUITE_P(
    Requests, BankMissing,
    ::testing::Values(
        MissingCase{"PaymentWithoutAmountAndTo",
                    "<PaymentRequest>" + element("account", "ivalo1234") + "</PaymentRequest>",
                    "missing in PaymentRequest: amount, to"},
        MissingCase{"DepositWithoutAccount",
                    "<DepositRequest>" + element("amount", "1") + element("from", "x") + "</DepositRequest>",
                    "missing in DepositRequest: account"},
        MissingCase{"DepositWithToInsteadOfFrom",
                    "<DepositRequest>" + element("account", "felda4567") + element("amount", "1") +
                        element("to", "x") + "</DepositRequest>",
                    "missing in DepositRequest: from"},
        MissingCase{"ActionWithoutTransactionID",
                    "<t:TransactionAction xmlns:t=\"" + kTransactionNs + "\">COMMIT</t:TransactionAction>",
                    "missing in TransactionAction: transactionID"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
