// TransferClient without the stack: its command line run as a user would
// (calls go to a closed port), the transaction request it builds, and its
// reading of crafted transaction responses.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <kalvor/KalvorClient.h>
#include <kalvor_build_settings.h>

#include "SampleHelpers.h"
#include "Transfer.h"
#include "TransferClientSettings.h"
#include "TransferMessages.h"
#include "command_case.h"
#include "envelope_text.h"
#include "process.h"
#include "string_text.h"
#include "text_pieces.h"

using kalvor_test::bin;
using kalvor_test::CommandCase;
using kalvor_test::take_text;

namespace {

// The tests fall into two halves. The command line cases start the TransferClient program and
// compare its exit status and standard error, with no server behind the endpoint. The
// TransferMessages fixture calls CreateTransferRequest and ParseTransactionResponse directly in
// the test process, after starting the toolkit and installing the client's helper settings. Built
// requests are flattened to text by shape() and compared whole, while responses are put together
// from small block builders and read into the fixture's result. The fixture owns one envelope and
// one result per test and frees both in TearDown.
const std::string kTransactionNs = TRANSACTION_NS;
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
// The cases need nothing to be listening on port 1 of the local machine; they expect the
// connection to fail and check the errors that follow.
const std::string kClosed = "http://127.0.0.1:1/cgi-bin/soapInterface.cgi";
// This must equal the client's default bank endpoint, which is also spelled out in the usage text
// below. The case that gives only -B expects it for bank A.
const std::string kBank = "http://localhost/cgi-bin/BankService.cgi";

// Cases compare this text exactly, so a change to the client's usage message, spacing included,
// has to be made here as well.
const std::string kUsage =
    "Usage: TransferClient [-s endpoint] [-a soapaction] [-c char_enc] method(amount) "
    "[account(from)] [account(to)] [amount]\n"
    "  -s endpoint    SOAP service endpoint URI\n"
    "  -a soapaction  value of SOAPAction HTTP-Header\n"
    "  -c char_enc    character encoding of request message (default: UTF-8)\n"
    "  method         Sync, Async or GetResult.\n"
    "  account(from)  payment from (except for GetResult)\n"
    "  account(to)    deposit to (except for GetResult)\n"
    "  amount         amount of money to transfer (except for GetResult)\n"
    "  (bank endpoints, default: http://localhost/cgi-bin/BankService.cgi)\n"
    "  -A endpoint    bank A, the payment side\n"
    "  -B endpoint    bank B, the deposit side\n"
    "  -i id          the transfer's own id: a repeat with the same id is answered\n"
    "                 with how the first one stands, and is never run twice\n";

// The settings dump; the bank lines only for a command line with -A or -B.
std::string settings_dump(const std::string& endpoint, const std::string& action, const std::string& method,
                          const std::string& from, const std::string& to, const std::string& amount,
                          const std::string& bank_a = "", const std::string& bank_b = "") {
    // Bank A alone decides whether the two lines appear. A case that sets only bank B must
    // therefore still pass bank A's default, as OneBankOptionShowsBothBanks does with kBank;
    // otherwise both lines are left out.
    std::string banks = bank_a.empty() ? "" : "bank A   : " + bank_a + "\nbank B   : " + bank_b + "\n";
    return "SOAPEndpoint: " + endpoint + "\nSOAPAction: " + action +
           "\ncharacter encoding: UTF-8\nmethod   : " + method + "\naccount 1: " + from +
           "\naccount 2: " + to + "\namount   : " + amount + "\n" + banks;
}

// With no header text the Header element is left out altogether, not written empty. Both parts are
// inserted as markup without escaping.
std::string envelope(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoapNs + "\">" +
           (header.empty() ? "" : "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>") + "<SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// ---- Command line ------------------------------------------------------------

class TransferCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(TransferCommandLine, Behaves) { kalvor_test::expect_command_case(bin("TransferClient"), GetParam()); }

// Carries message_id 0123 in the header block and again in the body. The GetResult case that
// supplies it looks for the element with its h prefix in the output, so the prefix here and in
// that case must agree. The case that leaves it out expects reading the saved file to fail.
const std::string kSavedAnswer =
    envelope("<h:accepted xmlns:h=\"" KALVOR_HEADER_NS "\"><h:message_id>0123</h:message_id></h:accepted>",
             "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS
             "\"><h:message_id>0123</h:message_id></h:kalvor-header-block>");

// The exit status is 0 when the client ends by showing its usage or rejecting the method, 1 when
// the arguments cannot be taken in, and 2 when an exchange was tried and failed. Lone dashes stand
// for the endpoint, the action and the encoding in that order, so the values are kClosed, "act"
// and "EUC-JP". Absent accounts and amounts print as "(null)". In the unreachable case the same
// error code appears twice, first from InvokeService and then from its caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferCommandLine,
    ::testing::Values(
        CommandCase{"NoArgumentsShowsTheUsage", {}, 0, kUsage, {}},
        CommandCase{"OnlyOptionsShowsTheUsage", {"-s", kClosed}, 0, kUsage, {}},
        CommandCase{"UnknownOptionShowsTheUsage", {"-x", "1", "Sync"}, 0, kUsage, {}},
        CommandCase{"RepeatedOptionShowsTheUsage", {"-s", "a", "-s", "b", "Sync"}, 0, kUsage, {}},
        CommandCase{"OptionWithoutValueShowsTheUsage", {"-c"}, 0, kUsage, {}},
        CommandCase{"FifthPositionalArgumentFailsTheIntake",
                    {"Sync", "ivalo1234", "tereko2345", "10", "extra"},
                    1,
                    "arguments error: too many parameters\n" + kUsage +
                        "Application Initialize Failed.\nKalvor Error Code: 0x10000001\n",
                    {}},
        // The whole of standard error: the settings dump ends at the amount.
        CommandCase{"UnknownMethodShowsTheUsage",
                    {"-s", kClosed, "Transfer", "a", "b", "1"},
                    0,
                    settings_dump(kClosed, "", "Transfer", "a", "b", "1") +
                        "Transaction Sample: Invalid Method Name\n" + kUsage,
                    {}},
        CommandCase{"OneBankOptionShowsBothBanks",
                    {"-s", kClosed, "-B", "http://b/", "Transfer", "a", "b", "1"},
                    0,
                    settings_dump(kClosed, "", "Transfer", "a", "b", "1", kBank, "http://b/") +
                        "Transaction Sample: Invalid Method Name\n" + kUsage,
                    {}},
        CommandCase{
            "LoneDashesTakeTheOptionsInTurn",
            {"-", kClosed, "-", "act", "-", "EUC-JP", "-A", "http://a/", "-B", "http://b/", "Nothing"},
            0,
            "",
            {"SOAPEndpoint: " + kClosed +
             "\nSOAPAction: act\ncharacter encoding: EUC-JP\nmethod   : Nothing\n"
             "account 1: (null)\naccount 2: (null)\namount   : (null)\n"
             "bank A   : http://a/\nbank B   : http://b/\n"}},
        CommandCase{
            "UnreachableServerIsAnExchangeFailure",
            {"-s", kClosed, "Sync", "ivalo1234", "tereko2345", "10"},
            2,
            "",
            {settings_dump(kClosed, "", "Sync", "ivalo1234", "tereko2345", "10"), "char=UTF-8\n",
             "\n===== begin request soap message =====\n", "<tp:TransactionControl",
             "\n===== end request soap message =====\n",
             "InvokeService function error: Cannot invoke transport\n ---> Kalvor Error Code: 0x00080021\n",
             "Transfer function error: Cannot invoke service\n ---> Kalvor Error Code: 0x00080021\n"}},
        CommandCase{
            "GetResultNeedsNoAccounts",
            {"-s", kClosed, "GetResult"},
            2,
            "",
            {settings_dump(kClosed, "", "GetResult", "(null)", "(null)", "(null)"),
             "<h:message_id>0123</h:message_id>", "GetResult function error: Cannot invoke service\n"},
            {},
            kSavedAnswer},
        CommandCase{"GetResultWithoutSavedAnswer",
                    {"-s", kClosed, "GetResult"},
                    2,
                    "",
                    {"GetResult function error: Cannot input request message from file\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- In-process: request and response --------------------------------------------

class TransferMessages : public ::testing::Test {
protected:
    // The order matters: the toolkit is started first, and the settings are in place before a test
    // body builds or reads a message. TransactionResponse inherits these hooks, so its suite gets
    // the same setup.
    static void SetUpTestSuite() {
        KalvorInitialize(nullptr);
        SetClientHelperSettings(&kTransferClientSettings);
    }
    static void TearDownTestSuite() { KalvorUltimate(); }

    // googletest calls this even after a failed ASSERT, so a test that stops early leaks nothing.
    // The envelope is null if building or parsing it failed, and result_ starts with every field
    // null, so clearing it is fine in tests that never fill it.
    void TearDown() override {
        if (env_) KalvorEnvelopeRelease(env_);
        ClearTransferResult(&result_);
    }

    // The fixture keeps ownership and the returned pointer is only borrowed. Parse once per test,
    // as env_ is the single envelope TearDown releases.
    KalvorEnvelope* parse(const std::string& text) {
        EXPECT_EQ(kalvor_test::parse_envelope_text(text, &env_), KALVOR_OK) << text;
        return env_;
    }

    KalvorEnvelope* env_ = nullptr;
    TransferResult result_ = {};
};

// An element as "name{ns}[transactionRequestID=id]=text" or with its
// children in parentheses; ns is a letter for each namespace of the sample.
std::string shape(KalvorXMLElm* elm) {
    KalvorString* name = nullptr;
    KalvorXMLElmGetName(elm, &name);
    std::string out = take_text(name);
    // An element in none of these namespaces gets no braces, which is how the plain account and
    // amount elements show. The loop does not stop at a match, so two entries with the same URI
    // would print both letters; the expected shapes thus also prove that the banks' request
    // namespaces differ.
    static const char* const kNamespaces[][2] = {
        {TRANSACTION_NS, "T"},
        {BANK_A_REQUEST_NS, "A"},
        {BANK_B_REQUEST_NS, "B"},
        {KALVOR_HEADER_NS, "H"},
    };
    for (const auto& ns : kNamespaces) {
        int same = 0;
        if (KalvorXMLElmIsSameNamespaceMB(elm, ns[0], &same) == KALVOR_OK && same)
            out += std::string("{") + ns[1] + "}";
    }
    // This is the one attribute the shape shows. Any other has to be checked separately, as the
    // ttl type is.
    KalvorXMLAttr* attr = nullptr;
    KalvorString* value = nullptr;
    if (KalvorXMLElmGetAttributeMB(elm, "transactionRequestID", &attr) == KALVOR_OK && attr &&
        KalvorXMLAttrGetValueMB(attr, "string", &value) == KALVOR_OK)
        out += "[transactionRequestID=" + take_text(value) + "]";
    KalvorXMLElm* child = nullptr;
    std::string children;
    // The child pointer is also the cursor: null asks for the first child, and each call moves on
    // from the one held. The loop ends on an error code or on null.
    while (KalvorXMLElmGetNextChild(elm, &child) == KALVOR_OK && child)
        children += (children.empty() ? "" : ",") + shape(child);
    // An element with children is printed without any text of its own. A leaf whose value cannot
    // be read gets no "=", so it differs from one with an empty value.
    if (!children.empty()) return out + "(" + children + ")";
    // The pointer may still hold the attribute's string, which take_text has already been given,
    // so it is cleared before it receives the next value.
    value = nullptr;
    if (KalvorXMLElmGetValueMB(elm, "string", &value) == KALVOR_OK) out += "=" + take_text(value);
    return out;
}

// Body blocks are separated by newlines and children by commas, so the order of the blocks is part
// of what is compared.
std::string body_shape(KalvorEnvelope* env) {
    std::string out;
    KalvorBlock* block = nullptr;
    while (KalvorEnvelopeGetNextBodyBlock(env, &block) == KALVOR_OK && block)
        out += (out.empty() ? "" : "\n") + shape(block);
    return out;
}

// Request id 1 ties bank A's endpoint to the payment and id 2 ties bank B's to the deposit. The
// accounts swap places between the two: ivalo1234 is the account in the payment and "from" in the
// deposit, while tereko2345 is "to" and then the account. The amount stays text, so 10.50 keeps
// its last zero.
const std::string kBodyShape =
    "TransactionControl{T}(endpoint[transactionRequestID=1]=http://bank-a/,"
    "endpoint[transactionRequestID=2]=http://bank-b/)\n"
    "TransactionBodyBlock{T}[transactionRequestID=1](PaymentRequest{A}"
    "(account=ivalo1234,amount=10.50,to=tereko2345))\n"
    "TransactionBodyBlock{T}[transactionRequestID=2](DepositRequest{B}"
    "(account=tereko2345,amount=10.50,from=ivalo1234))";

// The return code of the header lookup is ignored, because a pointer left null is the proof that
// the block is absent.
TEST_F(TransferMessages, SyncRequestHasNoHeaderAndTheThreeBlocksInOrder) {
    ASSERT_EQ(CreateTransferRequest("http://bank-a/", "http://bank-b/", "ivalo1234", "tereko2345", "10.50",
                                    "false", &env_),
              0);
    EXPECT_EQ(body_shape(env_), kBodyShape);
    KalvorBlock* header = nullptr;
    KalvorEnvelopeGetHeaderBlockMB(env_, "kalvor-header-block", &header);
    EXPECT_EQ(header, nullptr);
}

// The body must equal the synchronous one exactly; the asynchronous flag may only add the header
// block.
TEST_F(TransferMessages, AsyncRequestCarriesTheMessagingHeader) {
    ASSERT_EQ(CreateTransferRequest("http://bank-a/", "http://bank-b/", "ivalo1234", "tereko2345", "10.50",
                                    "true", &env_),
              0);
    EXPECT_EQ(body_shape(env_), kBodyShape);
    KalvorBlock* header = nullptr;
    KalvorEnvelopeGetHeaderBlockMB(env_, "kalvor-header-block", &header);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(shape(header), "kalvor-header-block{H}(ttl{H}=80,async{H}=true)");
    KalvorXMLElm* ttl = nullptr;
    KalvorXMLElmGetChildMB(header, "ttl", &ttl);
    // The unit of the 80 is an attribute that shape() does not print, so it is looked for in the
    // element's markup. The match is literal and depends on the kalvor-header prefix.
    std::string markup = kalvor_test::element_text(ttl);
    EXPECT_NE(markup.find("kalvor-header:type=\"second\""), std::string::npos) << markup;
}

// ---- Crafted transaction responses ----

std::string response_block(const std::string& result) {
    // Result has no prefix and no default namespace is declared, so it is in no namespace, unlike
    // the block around it.
    return "<tp:TransactionResponse xmlns:tp=\"" + kTransactionNs + "\"><Result>" + result +
           "</Result></tp:TransactionResponse>";
}

// Each block declares its own prefix, so blocks can be joined in any order or left out. The id
// tells the reader which side the block belongs to, and inner may be empty to imitate a side that
// brought no answer.
std::string body_block(const char* name, const char* id, const std::string& inner) {
    return std::string("<tp:") + name + " xmlns:tp=\"" + kTransactionNs + "\" transactionRequestID=\"" + id +
           "\">" + inner + "</tp:" + name + ">";
}

// Has the form BankService answers with: the result in the transaction namespace carrying
// transactionID, next to a Comment in no namespace.
std::string bank_answer(const char* name, const char* result, const char* id, const char* comment) {
    return std::string("<p:") + name + " xmlns:p=\"" BANK_NS + "\"><t:TransactionResult xmlns:t=\"" +
           kTransactionNs + "\" transactionID=\"" + id + "\">" + result + "</t:TransactionResult><Comment>" +
           comment + "</Comment></p:" + name + ">";
}

// The request id sits on the outer block only. With "1" the word ends up in paymentActionResponse,
// with "2" in depositActionResponse.
std::string action(const char* id, const char* word) {
    return body_block("TransactionActionResponseBodyBlock", id,
                      "<t:TransactionActionResponse xmlns:t=\"" + kTransactionNs + "\">" + word +
                          "</t:TransactionActionResponse>");
}

const std::string kPaymentBlock = body_block(
    "TransactionBodyBlock", "1", bank_answer("PaymentResponse", "SUCCESS", "pt1", "a sent $1 to b"));
const std::string kDepositBlock = body_block(
    "TransactionBodyBlock", "2", bank_answer("DepositResponse", "SUCCESS", "dt2", "b received $1 from a"));

using Fields = std::array<const char*, 9>;  // in TransferResult order; nullptr = absent

// Index 0 is the overall result, 1 to 4 are the payment side and 5 to 8 the deposit side. The
// overall COMMITTED and the banks' COMMITED are different words, and both are compared exactly.
const Fields kCommitted = {"COMMITTED", "SUCCESS", "a sent $1 to b",       "pt1",
                           "COMMITED",  "SUCCESS", "b received $1 from a", "dt2",
                           "COMMITED"};

// The code is the expected return value of the reader, and fields holds what must be in the result
// even when that code is not 0.
struct ResponseCase {
    const char* name;
    std::string body;
    int code;
    Fields fields;
    std::vector<std::string> contains;  // pieces of standard error, in order
    std::vector<std::string> absent;
};

class TransactionResponse : public TransferMessages, public ::testing::WithParamInterface<ResponseCase> {};

// Parsing is asserted before the capture starts, so a malformed case cannot leave standard error
// captured. The capture covers the reader alone, and its text is added to the failure messages.
TEST_P(TransactionResponse, IsReadIntoTheResult) {
    const ResponseCase& c = GetParam();
    ASSERT_NE(parse(envelope(c.body)), nullptr);
    testing::internal::CaptureStderr();
    int code = ParseTransactionResponse(env_, &result_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << err;

    // The order has to match Fields, since the index is the only link between a value and its
    // expectation. A field added to TransferResult needs a place here, in Fields and in the cases.
    const char* const got[9] = {result_.result,
                                result_.paymentResult,
                                result_.paymentComment,
                                result_.paymentTransactionID,
                                result_.paymentActionResponse,
                                result_.depositResult,
                                result_.depositComment,
                                result_.depositTransactionID,
                                result_.depositActionResponse};
    // EXPECT_STREQ accepts a null pointer only against another null pointer, so an absent field
    // differs from an empty one, and also from the text "(null)" that a bank fault can store.
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(got[i], c.fields[i]) << "field " << i << "\n--- stderr:\n" << err;
    kalvor_test::expect_in_order(err, c.contains);
    for (const std::string& piece : c.absent)
        EXPECT_EQ(err.find(piece), std::string::npos) << piece << "\n--- stderr:\n" << err;
}

// Given to the cases as a single piece, so the summary must appear without a break, in this order
// and with these blank lines.
const std::string kCommittedSummary =
    "\nResponse: result = COMMITTED\n"
    "\nResponse: paymentResult = SUCCESS\nResponse: paymentComment = a sent $1 to b\n"
    "Response: paymentTransactionID = pt1\nResponse: paymentActionResponse = COMMITED\n"
    "\nResponse: depositResult = SUCCESS\nResponse: depositComment = b received $1 from a\n"
    "Response: depositTransactionID = dt2\nResponse: depositActionResponse = COMMITED\n";

// Blocks with id 3 or no id are skipped silently, even under a known name, whereas an unknown name
// with id 2 is reported and sets the code although every field is still filled. A bank's fault
// reuses its side's fields: faultstring becomes the result, detail the comment, faultcode the
// transaction id and faultactor the action response. An empty payment block prints an error, yet
// the code is 0 because the deposit blocks after it read well. A fault from the messaging server,
// or an answer without TransactionResponse, prints no summary.
INSTANTIATE_TEST_SUITE_P(
    Crafted, TransactionResponse,
    ::testing::Values(
        ResponseCase{"CommittedTransfer",
                     response_block("COMMITTED") + kPaymentBlock + action("1", "COMMITED") + kDepositBlock +
                         action("2", "COMMITED"),
                     0,
                     kCommitted,
                     {kCommittedSummary},
                     {"Invalid block name"}},
        ResponseCase{"BlockWithRequestIdThreeIsIgnored",
                     response_block("COMMITTED") + kPaymentBlock + action("1", "COMMITED") +
                         body_block("Surprise", "3", "") +
                         body_block("TransactionBodyBlock", "3",
                                    bank_answer("PaymentResponse", "FAILED", "pt3", "three")) +
                         kDepositBlock + action("2", "COMMITED"),
                     0,
                     kCommitted,
                     {kCommittedSummary},
                     {"Invalid block name", "three"}},
        ResponseCase{"BlocksWithoutRequestIdAreIgnored",
                     response_block("COMMITTED") + kPaymentBlock + "<Other>x</Other>" +
                         action("1", "COMMITED") + kDepositBlock + action("2", "COMMITED"),
                     0,
                     kCommitted,
                     {kCommittedSummary},
                     {"Invalid block name"}},
        ResponseCase{"UnexpectedBlockNameIsReported",
                     response_block("COMMITTED") + kPaymentBlock + action("1", "COMMITED") + kDepositBlock +
                         action("2", "COMMITED") + body_block("Surprise", "2", ""),
                     0x10000001,
                     kCommitted,
                     {"Invalid block name: Surprise\n", "Response: depositActionResponse = COMMITED\n"},
                     {}},
        ResponseCase{"BankFaultShowsThroughItsSide",
                     response_block("ROLLED BACK") + kPaymentBlock + action("1", "ROLLBACKED") +
                         body_block("TransactionBodyBlock", "2",
                                    "<SOAP-ENV:Fault xmlns:SOAP-ENV=\"" + kSoapNs +
                                        "\"><faultcode>SOAP-ENV:Server</faultcode>"
                                        "<faultstring>the bank did not answer</faultstring>"
                                        "<faultactor>http://msg/</faultactor></SOAP-ENV:Fault>"),
                     0,
                     {"ROLLED BACK", "SUCCESS", "a sent $1 to b", "pt1", "ROLLBACKED",
                      "the bank did not answer", "(null)", "SOAP-ENV:Server", "http://msg/"},
                     {"Fault message:\n    faultcode: SOAP-ENV:Server\n"
                      "    faultstring: the bank did not answer\n    faultactor: http://msg/\n"
                      "    detail: (null)\n",
                      "Response: depositResult = the bank did not answer\n"
                      "Response: depositComment = (null)\n"
                      "Response: depositTransactionID = SOAP-ENV:Server\n"
                      "Response: depositActionResponse = http://msg/\n"},
                     {}},
        ResponseCase{"BlockWithoutBankAnswerIsReported",
                     response_block("ROLLED BACK") + body_block("TransactionBodyBlock", "1", "") +
                         kDepositBlock + action("2", "ROLLBACKED"),
                     0,
                     {"ROLLED BACK", nullptr, nullptr, nullptr, nullptr, "SUCCESS", "b received $1 from a",
                      "dt2", "ROLLBACKED"},
                     {"ParseTransactionResponse function error: Cannot get Response Block from "
                      "Bank Service A\n ---> Kalvor Error Code: 0x10000001\n",
                      "Response: paymentResult = (null)\n"},
                     {}},
        ResponseCase{"MessagingFaultLeavesOnlyTheResult",
                     "<SOAP-ENV:Fault xmlns:SOAP-ENV=\"" + kSoapNs +
                         "\"><faultcode>SOAP-ENV:Client</faultcode><faultstring>the transaction "
                         "endpoint is not allowed</faultstring></SOAP-ENV:Fault>",
                     0,
                     {"Fault", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                     {"Fault message:\n    faultcode: SOAP-ENV:Client\n"},
                     {"Response: "}},
        ResponseCase{"AnswerWithoutTransactionResponse",
                     kPaymentBlock,
                     0x10000001,
                     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                     {"ParseTransactionResponse function error: Cannot parse common part of "
                      "response\n ---> Kalvor Error Code: 0x10000001\n"},
                     {"Response: "}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
