// DeferixService run directly: the stdio build through a pipe, the cgi build
// with a CGI environment, and the stdio build's log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <kalvor/KalvorClient.h>
#include <kalvor_build_settings.h>

#include "../Deferix.h"
#include "envelope_text.h"
#include "process.h"
#include "string_text.h"

using kalvor_test::bin;
using kalvor_test::cgi;
using kalvor_test::run;

namespace {

// Serves both sides of the tests: the default namespace of requests, and the one answer_of expects
// answers to be in.
const std::string kNs = DEFERIX_NS;
const std::string kLogDir = KALVOR_PREFIX "/var/services/Deferix";
const std::string kLog = kLogDir + "/Deferix.log";
// The code is -1, SAMPLE_E_FOREIGN_NAMESPACE, printed as an unsigned 32-bit hexadecimal number.
const std::string kNamespaceReport =
    "ParseRequestCommon: Cannot match namespace\n ---> Kalvor Error Code: 0xffffffff\n";

// The children go in as raw XML without escaping, so a case can leave out an operand or send an
// unusual one. The namespace applies to the method element only.
std::string request(const std::string& method, const std::string& children, const std::string& ns = kNs) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><m:" +
           method + " xmlns:m=\"" + ns + "\">" + children + "</m:" + method +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Operands are text rather than numbers, so that "-0" and "two" reach the service exactly as
// written.
std::string operands(const std::string& a, const std::string& b) {
    return "<A>" + a + "</A><B>" + b + "</B>";
}

// What an answer says: "Result=<value>" or "fault=<faultstring>".
std::string answer_of(const std::string& xml, const std::string& method) {
    KalvorEnvelope* env = nullptr;
    if (kalvor_test::parse_envelope_text(xml, &env)) return "unreadable: " + xml;
    // Stays in place when neither block is found, so a failed comparison shows the whole answer.
    std::string said = "neither: " + xml;
    KalvorBlock* block = nullptr;
    int same = 0;
    // Looks for a fault first; a result is read only when there is none. The flag "same" starts at
    // 0, so an answer counts as ours only once the namespace check has said so.
    if (KalvorEnvelopeGetBodyBlockMB(env, "Fault", &block) == 0 && block) {
        KalvorString* s = nullptr;
        KalvorBlockGetChildValueMB(block, "faultstring", "string", &s);
        KalvorBlockIsSameNamespaceMB(block, kNs.c_str(), &same);
        said = std::string(same ? "" : "(foreign) ") + "fault=" + kalvor_test::take_text(s);
    } else if (KalvorEnvelopeGetBodyBlockMB(env, (method + "Response").c_str(), &block) == 0 && block) {
        // No case expects -999, so a Result that could not be read and left this value untouched
        // shows up as a mismatch.
        double result = -999;
        KalvorBlockGetChildValueMB(block, "Result", "double", &result);
        KalvorBlockIsSameNamespaceMB(block, kNs.c_str(), &same);
        char text[64];
        // %g drops trailing zeros, which gives the short forms used in the table: 3.0 becomes
        // "Result=3" and 0.25 becomes "Result=0.25".
        snprintf(text, sizeof text, "%sResult=%g", same ? "" : "(foreign) ", result);
        said = text;
    }
    KalvorEnvelopeRelease(env);
    return said;
}

// The cgi build's answer, its CGI header lines cut off.
kalvor_test::ProcessResult run_cgi(const std::string& body) {
    auto r = kalvor_test::run_cgi(cgi("DeferixService.cgi"), body, {{"GATEWAY_INTERFACE", "CGI/1.1"}});
    size_t end = r.out.find("\r\n\r\n");
    // Skips the four characters of the blank line. Without one the output is kept whole, and
    // answer_of then reports it as it came.
    r.out = end == std::string::npos ? r.out : r.out.substr(end + 4);
    return r;
}

kalvor_test::ProcessResult run_stdio(const std::string& body) {
    kalvor_test::ProcessOptions options;
    options.input = body;
    return run({bin("DeferixService")}, options);
}

// The toolkit is needed in the test process itself, because answer_of parses envelopes with it.
// DeferixAnswers inherits the same set-up and tear-down.
class Deferix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KalvorInitialize(nullptr); }
    static void TearDownTestSuite() { KalvorUltimate(); }
};

// The method also names the response block to look for, "Add" giving "AddResponse", and the answer
// is written in the form answer_of returns.
struct CalcCase {
    const char* name;
    std::string method;
    std::string request;
    std::string answer;
};

// Adds only the parameter interface, since Deferix already derives from Test and TestWithParam
// would bring in a second Test base.
class DeferixAnswers : public Deferix, public ::testing::WithParamInterface<CalcCase> {};

// Both builds must exit with 0 even when the answer is a fault: a refused request is still an
// answered one.
TEST_P(DeferixAnswers, BothBuildsAnswerAlike) {
    const CalcCase& c = GetParam();
    auto piped = run_stdio(c.request);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(answer_of(piped.out, c.method), c.answer);
    auto served = run_cgi(c.request);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(answer_of(served.out, c.method), c.answer);
}

// Negative zero compares equal to zero, so it has to give the same fault. With operands "1" and
// "two", A is read and the fault names B. Fault strings are compared letter for letter with the
// service's text.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeferixAnswers,
    ::testing::Values(
        CalcCase{"Add", "Add", request("Add", operands("1", "2")), "Result=3"},
        CalcCase{"Subtract", "Subtract", request("Subtract", operands("1", "3")), "Result=-2"},
        CalcCase{"Multiply", "Multiply", request("Multiply", operands("1.5", "4")), "Result=6"},
        CalcCase{"Divide", "Divide", request("Divide", operands("1", "4")), "Result=0.25"},
        CalcCase{"DivideZeroByTwo", "Divide", request("Divide", operands("0", "2")), "Result=0"},
        CalcCase{"DivisionByZero", "Divide", request("Divide", operands("1", "0")), "fault=division by zero"},
        CalcCase{"DivisionByNegativeZero", "Divide", request("Divide", operands("1", "-0")),
                 "fault=division by zero"},
        CalcCase{"OtherNamespace", "Add", request("Add", operands("1", "2"), "http://elsewhere/"),
                 "fault=cannont parse common part of request"},
        CalcCase{"MissingA", "Add", request("Add", "<B>2</B>"), "fault=cannont get parameter: operand A"},
        CalcCase{"MissingB", "Add", request("Add", "<A>1</A>"), "fault=cannont get parameter: operand B"},
        CalcCase{"OperandNotANumber", "Multiply", request("Multiply", operands("1", "two")),
                 "fault=cannont get parameter: operand B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Deferix, ForeignNamespaceIsReportedOnTheReportStream) {
    std::string foreign = request("Add", operands("1", "2"), "http://elsewhere/");
    auto served = run_cgi(foreign);
    EXPECT_EQ(served.err, kNamespaceReport);

    // Taken just before the stdio run, so that only this process's lines are compared. The same
    // report that the cgi build puts on standard error must land in the log here, with standard
    // error left empty.
    std::string before = kalvor_test::read_file(kLog);
    auto piped = run_stdio(foreign);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(kalvor_test::appended_to(kLog, before), "start logging...\n" + kNamespaceReport);
}

// Each run is a process of its own that appends to the log; three requests therefore leave three
// start lines and keep the earlier text.
TEST_F(Deferix, StdioBuildAppendsOneStartLinePerProcess) {
    std::string before = kalvor_test::read_file(kLog);
    for (int i = 0; i < 3; ++i) run_stdio(request("Add", operands("1", "2")));
    EXPECT_EQ(kalvor_test::appended_to(kLog, before),
              "start logging...\nstart logging...\nstart logging...\n");
}

TEST_F(Deferix, StdioBuildReportsOnStandardErrorWithoutItsLog) {
    // A folder in the log's place cannot be opened for appending.
    std::string saved = kalvor_test::read_file(kLog);
    // The old text is saved first, because the log has to make way for the folder. The folder
    // stays empty, so a plain remove clears it, and the log is written back before any check.
    std::filesystem::remove(kLog);
    std::filesystem::create_directory(kLog);
    auto piped = run_stdio(request("Add", operands("1", "2"), "http://elsewhere/"));
    std::filesystem::remove(kLog);
    kalvor_test::write_file(kLog, saved);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, kNamespaceReport);
    EXPECT_EQ(answer_of(piped.out, "Add"), "fault=cannont parse common part of request");
}

// The exit status is still 0. Only the start of the answer is compared, so the toolkit's wording
// is left open while the foreign namespace is required.
TEST_F(Deferix, RequestForAnotherMethodIsNotAnswered) {
    auto piped = run_stdio(request("Power", operands("2", "3")));
    EXPECT_EQ(piped.status, 0);
    // The toolkit's own fault, not one of ours.
    EXPECT_EQ(answer_of(piped.out, "Power").rfind("(foreign) fault=", 0), 0u) << piped.out;
}

}  // namespace
