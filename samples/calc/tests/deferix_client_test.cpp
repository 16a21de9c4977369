// DeferixClient's command line, settings dump and failure paths, run as a
// user would; calls go to a closed port, so no stack is needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"
#include "process.h"

using kalvor_test::bin;
using kalvor_test::CommandCase;

namespace {

// Cases compare this text as a whole, so a change of wording or spacing in the client's usage has
// to be repeated here. It must stay above kTooMany, which is built from it: strings at namespace
// scope are initialized in the order they are defined in the file.
const std::string kUsage =
    "Usage: DeferixClient [options] method [op_a] [op_b]\n"
    "  method         Add[Async], Subtract[Async], Multiply[Async], Divide[Async]\n"
    "                 or GetResult.\n"
    "  op_a           first operand (except for GetResult)\n"
    "  op_b           second operand (except for GetResult)\n"
    " [options]  -s endpoint    SOAP service endpoint URI\n"
    "  -a soapaction  value of SOAPAction HTTP-Header\n"
    "  -c char_enc    character encoding of request message (default: UTF-8)\n"
    "\n"
    "  (messaging options)\n"
    "  -H hopcount             set hopcount (>= 0)\n"
    "  -f path1[,path2[,...]]  set forward path by URI (Commas are not allowed)\n"
    "                          e.g.http://host/cgi-bin/soapInterface.cgi\n"
    "  -F forward_path_file    set forward path from input file\n";

// Port 1 on the loopback address is expected to have no listener, so a call fails while
// connecting, after the settings and the request have been printed.
const std::string kClosed = "http://127.0.0.1:1/cgi-bin/soapInterface.cgi";

// The usage text stands in the middle here: first the reason, then the usage, then the failed
// initialization with its code.
const std::string kTooMany = "arguments error: too many parameters\n" + kUsage +
                             "Application Initialize Failed.\nKalvor Error Code: 0x10000001\n";

// The operands are passed as the client prints them, with six decimals: "1" on the command line is
// expected as "1.000000". The SOAPAction is fixed as empty and the encoding as UTF-8, so this
// helper does not fit a case that sets -a or -c.
std::string settings_dump(const std::string& endpoint, const std::string& method, const std::string& a,
                          const std::string& b) {
    return "SOAPEndpoint: " + endpoint + "\nSOAPAction: \ncharacter encoding: UTF-8\nmethod: " + method +
           "\noperand A: " + a + "\noperand B: " + b + "\n";
}

// A folder with the -F files of the cases.
std::string data_dir() {
    // The lambda runs on the first call only, so the files are written once per test process and
    // the later cases share the same folder.
    static std::string dir = [] {
        std::string d = kalvor_test::temp_dir("deferix_client");
        // Three entries are hidden in this file: a URI of more than 300 characters, an empty line,
        // and a last line with no line break after it. FileListTakesLongLinesWhole expects
        // path_num = 3 with an empty second entry.
        kalvor_test::write_file(d + "/long.txt", "http://h/" + std::string(300, 'x') + "\n\nlast");
        kalvor_test::write_file(d + "/crlf.txt", "http://h/a\r\nhttp://h/b\r\n");
        return d;
    }();
    return dir;
}

// A case whose whole standard error is known.
CommandCase exact(const char* name, std::vector<std::string> args, int status, std::string err) {
    // Pass a non-empty err: Behaves skips the comparison when it is empty, and the case would then
    // check no more than the status and the empty standard output.
    return CommandCase{name, std::move(args), status, std::move(err), {}, {}, ""};
}

// A call whose standard error holds these pieces in order, and not those.
CommandCase call(const char* name, std::vector<std::string> args, std::vector<std::string> contains,
                 std::vector<std::string> absent = {}, std::string input = "") {
    // The status is fixed at 2, the client's exit for an exchange that failed, because each of
    // these cases calls the closed port. err stays empty so that only the pieces are checked.
    return CommandCase{
        name, std::move(args), 2, "", std::move(contains), std::move(absent), std::move(input)};
}

class DeferixCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DeferixCommandLine, Behaves) {
    // "@name" stands for the -F file of that name.
    kalvor_test::expect_command_case(bin("DeferixClient"), GetParam(), [](const std::string& arg) {
        return arg.rfind("@", 0) == 0 ? data_dir() + "/" + arg.substr(1) : arg;
    });
}

// The innermost of two messages for a failed call: the cases expect it first, followed by the
// message of the calling function, such as CalcSync or Deferix.
const std::string kInvokeFailed =
    "InvokeService function error: Cannot invoke transport\n ---> Kalvor Error Code: 0x80021\n";

// Names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. Some pairs differ on purpose: a second -s or -c ends in the usage text, while a
// second -H wins, so 5 then 3 sends 3. "a,,b" after -f gives two paths because the empty piece is
// dropped, while an empty line in a -F file is kept as a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeferixCommandLine,
    ::testing::Values(
        // Usage exits: status 0, nothing but the usage text (and its message).
        exact("NoArguments", {}, 0, kUsage), exact("OptionsButNoMethod", {"-s", kClosed}, 0, kUsage),
        exact("UnknownOption", {"-x", "v", "Add"}, 0, kUsage),
        exact("OptionOfTwoLetters", {"-sx", "v", "Add"}, 0, kUsage), exact("MissingValue", {"-s"}, 0, kUsage),
        exact("RepeatedEndpoint", {"-s", "a", "-s", "b", "Add"}, 0, kUsage),
        exact("RepeatedCharset", {"-c", "UTF-8", "-c", "EUC-JP", "Add"}, 0, kUsage),
        exact("NegativeHopCount", {"-H", "-1", "Add", "1", "2"}, 0,
              "hopcount should be more than equal 0\n" + kUsage),
        exact("CommaListThenFileList", {"-f", "a,,b", "-F", "@long.txt", "Add"}, 0, kUsage),
        // Settings errors: status 1.
        exact("ThreeOperands", {"Add", "1", "2", "3"}, 1, kTooMany),
        exact("OptionAfterOperands", {"Add", "1", "2", "-s", kClosed}, 1, kTooMany),
        exact("UnknownMethod", {"Power", "1", "2"}, 1,
              settings_dump("http://localhost/cgi-bin/soapInterface.cgi", "Power", "1.000000", "2.000000") +
                  "Error: Operation[Power] is not supported.\n" + kUsage),
        // Calls that cannot reach the endpoint: reported, status 2.
        call("UnreachableEndpoint", {"-s", kClosed, "Add", "1", "2"},
             {settings_dump(kClosed, "Add", "1.000000", "2.000000"), "char=UTF-8\n",
              "\n===== begin request soap message =====\n<?xml",
              "</SOAP-ENV:Envelope>\n===== end request soap message =====\n", kInvokeFailed,
              "CalcSync function error: Cannot invoke service\n"
              " ---> Kalvor Error Code: 0x80021\n",
              "\nAddResponse: result=0.000000\n\n"},
             {"begin response", "hopcount", "forwarder"}),
        call("OperandsMayBeNegative", {"-s", kClosed, "Subtract", "-5", "-2.5"},
             {"operand A: -5.000000\noperand B: -2.500000\n", "<A xsi:type=\"xsd:double\">-5</A>",
              "<B xsi:type=\"xsd:double\">-2.5</B>"}),
        call("HopCountZeroIsSent", {"-s", kClosed, "-H", "0", "Add", "1", "2"},
             {"operand B: 2.000000\nhopcount = 0\nchar=", ">0</kalvor-header:hopcount>"}, {"forward_path"}),
        call("LastHopCountWins", {"-s", kClosed, "-H", "5", "-H", "3", "Add", "1", "2"},
             {"hopcount = 3\n", ">3</kalvor-header:hopcount>"}),
        call("CommaListDropsEmptyPieces", {"-s", kClosed, "-f", "a,,b", "Add", "1", "2"},
             {"forward_path = *\n", "path_num = 2\nforwardPathList[0] = a\nforwardPathList[1] = b\n",
              "<kalvor-header:forwarder><kalvor-header:forward_path xsi:type=\"xsd:string\">a<"},
             {"hopcount"}),
        call("FileListTakesLongLinesWhole", {"-s", kClosed, "-F", "@long.txt", "Add", "1", "2"},
             {"path_num = 3\nforwardPathList[0] = http://h/" + std::string(300, 'x') +
              "\nforwardPathList[1] = \nforwardPathList[2] = last\n"}),
        call("FileListLineBreaksAreNotPartOfTheURI", {"-s", kClosed, "-F", "@crlf.txt", "Add", "1", "2"},
             {"path_num = 2\nforwardPathList[0] = http://h/a\nforwardPathList[1] = http://h/b\n"}),
        call("UnreadableFileListIsSkipped", {"-s", kClosed, "-F", "/nonexistent/paths", "Add", "1", "2"},
             {"Can not open /nonexistent/pathsSOAPEndpoint: "}, {"forward_path", "path_num"}),
        call("AsyncSendsTheBaseMethodWithTheAsyncHeader", {"-s", kClosed, "AddAsync", "1", "2"},
             {"method: AddAsync\n", "Async: Add\n", ">80</kalvor-header:ttl>", ">true</kalvor-header:async>",
              "<m:Add ", kInvokeFailed, "Deferix function error: Cannot invoke service\n",
              "MessageID: (null)\n"}),
        call("GetResultNeedsNoOperandsAndSendsTheSavedAnswer", {"-s", kClosed, "GetResult"},
             {settings_dump(kClosed, "GetResult", "0.000000", "0.000000"), "<saved>yes</saved>",
              kInvokeFailed, "GetResult function error: Cannot invoke service\n",
              "Result of GetResult: 0.000000\n"},
             {"kalvor-header"},
             "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
             "<saved>yes</saved></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
        call("GetResultWithoutASavedAnswer", {"-s", kClosed, "GetResult"},
             {"ReadMessage function error: Cannot create envelope from byte array\n",
              "GetResult function error: Cannot input request message from file\n",
              "Result of GetResult: 0.000000\n"},
             {"begin request"})),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
