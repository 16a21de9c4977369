// DeferixClient and DeferixService end to end: through the web server and
// the messaging server (which starts the stdio build), directly at the cgi
// build, and the asynchronous call with its later GetResult.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <kalvor_build_settings.h>

#include "command_case.h"
#include "process.h"
#include "stack_env.h"

using kalvor_test::bin;
using kalvor_test::CommandCase;
using kalvor_test::run;

namespace {

// The prefix macro must expand to a string literal, since it is joined to the path at compile
// time. The log is shared by every run of the stdio build, so a test that compares appended text
// needs no other process writing to it meanwhile.
const std::string kLogDir = KALVOR_PREFIX "/var/services/Deferix";
const std::string kLog = kLogDir + "/Deferix.log";

// Placeholders are resolved when a test runs, so the case tables need no server addresses. Only an
// argument equal to a whole placeholder is replaced; "Add" or "1.5" passes through unchanged.
std::string expand(const std::string& arg) {
    if (arg == "{msg}") return kalvor_test::messaging_url();
    if (arg == "{cgi}") return kalvor_test::cgi_url("DeferixService.cgi");
    // The comma separates the hops of one forward path: the CGI first, then the messaging server.
    // The client is expected to count them as "path_num = 2".
    if (arg == "{two hops}")
        return kalvor_test::cgi_url("soapInterface2.cgi") + "," + kalvor_test::messaging_url();
    if (arg == "{missing}") return kalvor_test::cgi_url("NoSuchService.cgi");
    return arg;
}

// Runs the client once with its placeholders expanded. The input matters to GetResult, which takes
// the saved answer from there; other calls leave it empty.
kalvor_test::ProcessResult deferix(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {bin("DeferixClient")};
    for (const std::string& a : args) argv.push_back(expand(a));
    kalvor_test::ProcessOptions options;
    options.input = input;
    return run(argv, options);
}

// The client's printout of a fault without detail, hence the fixed "(null)" in the last line. A
// missing actor has to be passed as the text "(null)" too.
std::string fault_lines(const std::string& code, const std::string& string, const std::string& actor) {
    return "Fault message:\n    faultcode: " + code + "\n    faultstring: " + string +
           "\n    faultactor: " + actor + "\n    detail: (null)\n";
}

class DeferixCall : public ::testing::TestWithParam<CommandCase> {
protected:
    // The stdio build keeps its log in this folder, so it has to exist before the first call. An
    // existing folder is no error.
    static void SetUpTestSuite() { std::filesystem::create_directories(kLogDir); }
};

TEST_P(DeferixCall, PrintsWhatTheAnswerSays) {
    kalvor_test::expect_command_case(bin("DeferixClient"), GetParam(), expand);
}

// An answered call expects 0, a fault 3 and a failed exchange 2. Even then a zero result line may
// follow, as in the division by zero. The hop count must be at least the number of forward hops: 0
// stops one hop, 1 stops two, and 2 lets two through.
INSTANTIATE_TEST_SUITE_P(
    Calls, DeferixCall,
    ::testing::Values(
        CommandCase{"Add", {"-s", "{msg}", "Add", "1", "2"}, 0, "", {"\nAddResponse: result=3.000000\n\n"}},
        CommandCase{"Subtract",
                    {"-s", "{msg}", "Subtract", "1", "3"},
                    0,
                    "",
                    {"\nSubtractResponse: result=-2.000000\n\n"}},
        CommandCase{"Multiply",
                    {"-s", "{msg}", "Multiply", "1.5", "4"},
                    0,
                    "",
                    {"\nMultiplyResponse: result=6.000000\n\n"}},
        CommandCase{
            "Divide", {"-s", "{msg}", "Divide", "1", "4"}, 0, "", {"\nDivideResponse: result=0.250000\n\n"}},
        CommandCase{"DivisionByZeroIsAFault",
                    {"-s", "{msg}", "Divide", "1", "0"},
                    3,
                    "",
                    {"\n===== begin response soap message =====\n",
                     fault_lines("SOAP-ENV:service", "division by zero", "(null)"),
                     "\nDivideResponse: result=0.000000\n\n"}},
        CommandCase{"DirectlyAtTheCgiBuild",
                    {"-s", "{cgi}", "Add", "1", "2"},
                    0,
                    "",
                    {"\nAddResponse: result=3.000000\n\n"}},
        CommandCase{"HopCountZeroStopsAOneHopPath",
                    {"-s", "{msg}", "-H", "0", "-f", "{msg}", "Add", "1", "2"},
                    3,
                    "",
                    {"faultstring: hop count exceeded\n", "\nAddResponse: result=0.000000\n\n"}},
        CommandCase{"HopCountOneStopsATwoHopPath",
                    {"-s", "{msg}", "-H", "1", "-f", "{two hops}", "Add", "1", "2"},
                    3,
                    "",
                    {"path_num = 2\n", "faultstring: hop count exceeded\n"}},
        CommandCase{
            "HopCountTwoCarriesATwoHopPath",
            {"-s", "{msg}", "-H", "2", "-f", "{two hops}", "Add", "1", "2"},
            0,
            "",
            {"hopcount = 2\nforward_path = *\n", "path_num = 2\n", "\nAddResponse: result=3.000000\n\n"}},
        CommandCase{
            "MissingServiceIsAnExchangeFailure",
            {"-s", "{missing}", "Add", "1", "2"},
            2,
            "",
            {"InvokeService function error: Cannot invoke transport\n ---> Kalvor Error Code: 0x",
             "CalcSync function error: Cannot invoke service\n", "\nAddResponse: result=0.000000\n\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate client runs share nothing but the text of the first one's standard output, which
// the second sends back to ask for the result.
TEST(DeferixAsync, SavedAnswerBringsTheResultBack) {
    auto sent = deferix({"-s", "{msg}", "AddAsync", "4", "5"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_NE(sent.err.find("Async: Add\n"), std::string::npos) << sent.err;
    size_t id = sent.err.find("MessageID: ");
    ASSERT_NE(id, std::string::npos) << sent.err;
    // The label alone proves little, because a missing id would be printed after it as "(null)".
    EXPECT_EQ(sent.err.find("MessageID: (null)"), std::string::npos) << sent.err;
    // Standard output holds the answer envelope and nothing else.
    EXPECT_EQ(sent.out.rfind("<?xml", 0), 0u) << sent.out;
    EXPECT_NE(sent.out.find("message_id"), std::string::npos) << sent.out;
    // Searches the whole output, unlike the check for the XML declaration, which looks at the
    // start only. A dump marker anywhere would spoil the envelope that GetResult has to read.
    EXPECT_EQ(sent.out.find("=====", 0), std::string::npos);

    // The service runs behind the answer; ask until it has finished.
    kalvor_test::ProcessResult got;
    // Waits at most about ten seconds, 100 tries with 100 ms between them, plus the client's own
    // run time. Any other outcome, success or failure, ends the loop at once and is judged by the
    // checks below.
    for (int tries = 0; tries < 100; ++tries) {
        got = deferix({"-s", "{msg}", "GetResult"}, sent.out);
        if (got.err.find("result not ready yet") == std::string::npos) break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(got.status, 0) << got.err;
    // GetResult is given no operands and prints zeros for them, so the 9 below can only come from
    // the stored call, 4 + 5.
    EXPECT_NE(got.err.find("operand A: 0.000000\noperand B: 0.000000\n"), std::string::npos);
    EXPECT_NE(got.err.find("Result of GetResult: 9.000000\n"), std::string::npos) << got.err;
    EXPECT_EQ(got.out, "");
}

// The envelope is well formed and carries the same unknown id in header and body, so the refusal
// comes from looking up the id, not from reading the XML. The result then stays at zero.
TEST(DeferixAsync, UnknownSavedAnswerIsAFault) {
    // Shaped like the messaging server's answer, with an id it never gave.
    std::string forged =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>"
        "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS
        "\"><message_id>nope</message_id>"
        "</h:kalvor-header-block></SOAP-ENV:Header><SOAP-ENV:Body>"
        "<h:AsyncAccepted xmlns:h=\"" KALVOR_HEADER_NS
        "\"><message_id>nope</message_id>"
        "</h:AsyncAccepted></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    auto got = deferix({"-s", "{msg}", "GetResult"}, forged);
    EXPECT_EQ(got.status, 3) << got.err;
    EXPECT_NE(got.err.find("Fault message:\n"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("Result of GetResult: 0.000000\n"), std::string::npos) << got.err;
}

TEST(DeferixThroughMessaging, EachCallStartsTheStdioBuildOnce) {
    // Repeated here because this test does not use the DeferixCall fixture and may run alone.
    std::filesystem::create_directories(kLogDir);
    std::string before = kalvor_test::read_file(kLog);
    auto r = deferix({"-s", "{msg}", "Multiply", "2", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An exact match: a second start would add another line, and a reported error would add its
    // own text.
    EXPECT_EQ(kalvor_test::appended_to(kLog, before), "start logging...\n");
}

}  // namespace
