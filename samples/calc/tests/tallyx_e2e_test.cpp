// TallyxClient and TallyxService end to end: through the web server, and the
// stdio build through a pipe.
#include <gtest/gtest.h>

#include "../Tallyx.h"
#include "process.h"
#include "stack_env.h"

using kalvor_test::bin;
using kalvor_test::run;

namespace {

// A function and not a constant, so the address is asked for when a test runs and not while the
// program is still starting.
std::string endpoint() { return kalvor_test::cgi_url("TallyxService.cgi"); }

// Operands are command-line text, and result_line is the number as the client prints it, with six
// decimals. There is no name field: the cases are numbered by default, which allows Divide to
// appear twice.
struct CalcCase {
    const char* op;
    const char* a;
    const char* b;
    const char* result_line;
};

class TallyxThroughWebServer : public ::testing::TestWithParam<CalcCase> {};

TEST_P(TallyxThroughWebServer, PrintsTheResultLineAndExitsZero) {
    const CalcCase& c = GetParam();
    auto r = run({bin("TallyxClient"), c.op, c.a, c.b, endpoint()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The line breaks in the pattern tie the number to a line of its own, so 3.000000 cannot match
    // as part of a longer line.
    EXPECT_NE(r.err.find(std::string("\nresult = ") + c.result_line + "\n\n"), std::string::npos) << r.err;
}

// In the last row 1 / 0 is expected as 0.000000 with status 0: this service answers a division by
// zero and sends no fault.
INSTANTIATE_TEST_SUITE_P(Operations, TallyxThroughWebServer,
                         ::testing::Values(CalcCase{"Add", "1", "2", "3.000000"},
                                           CalcCase{"Subtract", "1", "3", "-2.000000"},
                                           CalcCase{"Multiply", "1.5", "4", "6.000000"},
                                           CalcCase{"Divide", "1", "4", "0.250000"},
                                           CalcCase{"Divide", "1", "0", "0.000000"}));

TEST(TallyxClient, PrintsSettingsOnStdoutAndFramedDumpsOnStderr) {
    auto r = run({bin("TallyxClient"), "Add", "1", "2", endpoint()});
    EXPECT_EQ(r.out, "\nOperand: Add\nA = 1.000000\nB = 2.000000\n\nEndpoint URL: " + endpoint() + "\n");
    size_t req = r.err.find("\n=== request envelope begin ===\n<?xml");
    size_t req_end = r.err.find("</SOAP-ENV:Envelope>\n=== request envelope  end  ===\n");
    size_t res = r.err.find("\n=== response envelope begin ===\n<?xml");
    size_t res_end = r.err.find("=== response envelope  end  ===\n");
    // These must come before the order checks: a text that is not found gives npos, the largest
    // value, and the comparisons would then pass or fail for the wrong reason.
    ASSERT_NE(req, std::string::npos) << r.err;
    ASSERT_NE(req_end, std::string::npos) << r.err;
    ASSERT_NE(res, std::string::npos) << r.err;
    ASSERT_NE(res_end, std::string::npos) << r.err;
    // The request frame has to close before the response frame opens, so the two dumps may not be
    // mixed.
    EXPECT_LT(req, req_end);
    EXPECT_LT(req_end, res);
    EXPECT_LT(res, res_end);
    EXPECT_NE(r.err.find("AddResponse"), std::string::npos);
}

// Two operands are required and only the endpoint may be left out. "Add 1" stops at the usage text
// with status 1, before any settings are printed.
TEST(TallyxClient, ShortCommandLineShowsUsage) {
    auto r = run({bin("TallyxClient"), "Add", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: TallyxClient {Add|Subtract|Multiply|Divide} param1 param2 [endpoint]\n\n");
    EXPECT_EQ(r.out, "");
}

// With no answer, the response frame is still printed but is empty: its end line follows directly
// on its begin line. The missing result line keeps a failed call from looking like a result of 0.
TEST(TallyxClient, UnreachableEndpointDumpsBothAndExitsTwo) {
    auto r = run({bin("TallyxClient"), "Add", "1", "2", "http://127.0.0.1:9/cgi-bin/TallyxService.cgi"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\n=== response envelope begin ===\n=== response envelope  end  ===\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("TallyxClient: no answer: could not connect"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("result ="), std::string::npos);
}

// skip
TEST(TallyxClient, FaultAnswerIsReportedWithExitThree) {
    // The service has no method "Power": it answers with a Client fault.
    auto r = run({bin("TallyxClient"), "Power", "2", "3", endpoint()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("TallyxClient: SOAP fault: SOAP-ENV:Client: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("result ="), std::string::npos);
}

// 1 - 3 gives -2, written in the envelope without decimals. The pattern starts at the ">" so that
// attributes on the opening Result tag do not matter.
TEST(TallyxService, StdioBuildAnswersThroughAPipe) {
    const std::string request =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><m:Subtract xmlns:m=\"" TALLYX_NS
        "\">"
        "<A>1</A><B>3</B></m:Subtract></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    kalvor_test::ProcessOptions options;
    options.input = request;
    auto r = run({bin("TallyxService")}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("SubtractResponse"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(">-2</Result>"), std::string::npos) << r.out;
}

// B is absent and keeps its starting 0, so Compute gets 7 / 0 and answers 0. The request also has
// no XML declaration, unlike the one above, and must still be read.
TEST(TallyxService, MissingOperandCountsAsZero) {
    const std::string request =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><m:Divide xmlns:m=\"" TALLYX_NS
        "\">"
        "<A>7</A></m:Divide></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    kalvor_test::ProcessOptions options;
    options.input = request;
    auto r = run({bin("TallyxService")}, options);
    EXPECT_NE(r.out.find(">0</Result>"), std::string::npos) << r.out;
}

}  // namespace
