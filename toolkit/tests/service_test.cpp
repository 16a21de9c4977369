// The service runner, driven as a web server and the messaging server drive
// it: the test service started as a CGI program (environment and body on
// standard input) and as a stdio program; and as its own HTTP server (the
// standalone connection), the CGI requests' table sent to it over HTTP.
#include <kalvor/KalvorClient.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "envelope_text.h"
#include "http_connection.h"
#include "process.h"
#include "standalone_service.h"
#include "string_text.h"
#include "text_pieces.h"

namespace {

using kalvor_test::count_of;
using kalvor_test::ProcessOptions;
using kalvor_test::ProcessResult;

// Builds SOAP requests, good, malformed and oversized, hands them to the echo service program and
// judges what comes back. A row of a case table becomes one process run or one HTTP exchange;
// split_cgi and read_answer then take the output apart into status, headers and the fault or echo
// fields. The run's result code and the operator's line are read from standard error, apart from
// the reply. The table from cgi_cases serves both the CGI and the standalone suite, so a row
// changed for one changes the other. The last test spawns the service by hand, because it needs a
// standard output that has no reader.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// An Echo request of text whose Header holds entry.
std::string echo_with_header(const std::string& entry) {
    // SOAP-ENV is declared on the Envelope, so entry may use SOAP-ENV:mustUnderstand and
    // SOAP-ENV:actor as they are, but it must declare a prefix of its own, as the h: entries do.
    // The Text is fixed at "x", since these cases are about the Header alone.
    return "<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>" +
           entry +
           "</SOAP-ENV:Header><SOAP-ENV:Body><Echo><Text>x</Text></Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The same without an XML declaration: its encoding comes from elsewhere.
std::string bare_envelope(const std::string& body) {
    // Only the length of this literal is used, so it must stay as long as the declaration
    // envelope() writes; otherwise the cut would fall inside the declaration or the Envelope tag.
    return envelope(body).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").size());
}

// text goes in unescaped, and callers depend on that: "&lol9;", "&x;" and "&amp;" have to reach
// the parser as references. Text that is meant literally must be escaped by the caller.
std::string echo_request(const std::string& text) {
    return envelope("<Echo><Text>" + text + "</Text></Echo>");
}

// Each entity from lol1 to lol9 refers ten times to the one before it, so a few hundred bytes of
// DTD stand for 10^9 copies of "lol", about 3 GB, if &lol9; were ever expanded. The cases expect a
// refusal that names the DOCTYPE, with no expansion.
std::string billion_laughs() {
    std::string dtd = "<!ENTITY lol0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        std::string prev = "&lol" + std::to_string(i - 1) + ";";
        std::string refs;
        for (int j = 0; j < 10; ++j) refs += prev;
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"" + refs + "\">";
    }
    return "<?xml version=\"1.0\"?><!DOCTYPE lolz [" + dtd + "]>" + echo_request("&lol9;");
}

// An Echo request whose Echo start tag carries n attributes
// (kalvor_test::tag_with_attributes).
std::string many_attributes(int n, const char* name_prefix, const char* value_prefix) {
    // The final ">" leaves the start tag open for content, so the Text and the closing tag can
    // follow. The name prefix decides which limit is met: "a" makes plain attributes, while
    // "xmlns:p" makes namespace declarations, which the service counts under a rule and a result
    // code of their own.
    return envelope(kalvor_test::tag_with_attributes("Echo", n, name_prefix, value_prefix, ">") +
                    "<Text>x</Text></Echo>");
}

// The nested elements are balanced and follow a valid Text, so depth is the only thing wrong with
// the request. A depth of 100000 gives 300000 bytes of start tags and 400000 of end tags.
std::string deep_request(int depth) {
    std::string open, close;
    open.reserve(depth * 3);
    for (int i = 0; i < depth; ++i) open += "<a>";
    for (int i = 0; i < depth; ++i) close += "</a>";
    return envelope("<Echo><Text>x</Text>" + open + close + "</Echo>");
}

// What a response says, read back through the toolkit.
struct Answer {
    // Tells an unreadable response from a readable one whose fields are empty; tests assert it
    // before they trust the other fields.
    bool parsed = false;
    std::string faultcode, faultstring;  // "" when no Fault
    std::string text;                    // EchoResponse/Text
    // No text has this length: cast to size_t, -1 becomes SIZE_MAX, so a response without a Length
    // fails the comparison with the text's size.
    int length = -1;                     // EchoResponse/Length
};

// A child that is missing or cannot be read gives "", the same as an empty one. Tests that need a
// real value must therefore compare with non-empty text.
std::string child_text(KalvorBlock* block, const char* name) {
    KalvorString* s = nullptr;
    if (KalvorBlockGetChildValueMB(block, name, "string", &s) != KALVOR_OK) return "";
    return kalvor_test::take_text(s);
}

// Looks for a Fault and for an EchoResponse independently, so a response holding both would fill
// both sets of fields and fail the faultcode check of a success case. The envelope is released
// only after the texts have been copied into the Answer.
Answer read_answer(const std::string& xml) {
    Answer a;
    KalvorEnvelope* env = nullptr;
    if (kalvor_test::parse_envelope_text(xml, &env) == KALVOR_OK) {
        a.parsed = true;
        KalvorBlock* block = nullptr;
        // A body without this block is an ordinary outcome, so the code goes by the block pointer
        // and not by the call's result.
        KalvorEnvelopeGetBodyBlockMB(env, "Fault", &block);
        if (block) {
            a.faultcode = child_text(block, "faultcode");
            a.faultstring = child_text(block, "faultstring");
        }
        KalvorEnvelopeGetBodyBlockMB(env, "EchoResponse", &block);
        if (block) {
            a.text = child_text(block, "Text");
            KalvorBlockGetChildValueMB(block, "Length", "int", &a.length);
        }
        KalvorEnvelopeRelease(env);
    }
    return a;
}

// A CGI response split into its header lines and body.
struct CgiOutput {
    // Stays 0 when the output has no blank line or no Status header, which matches no expected
    // status.
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Splits at the first blank line; all after it is the body, byte for byte, so its size can be held
// against Content-Length. Header names keep their case, and a repeated header keeps its last
// value.
CgiOutput split_cgi(const std::string& out) {
    CgiOutput c;
    size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) return c;
    c.body = out.substr(end + 4);
    size_t pos = 0;
    while (pos < end) {
        // The last header's line end is the first half of the blank line, so this search succeeds
        // for every pos below end. With "Status: 200\r\n\r\n", end is 11, eol is 11, and pos
        // becomes 13, which ends the loop.
        size_t eol = out.find("\r\n", pos);
        std::string line = out.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            c.headers[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
        pos = eol + 2;
    }
    // atoi stops at the first character that is not a digit, so a reason phrase after the number
    // does no harm.
    if (c.headers.count("Status")) c.status = std::atoi(c.headers["Status"].c_str());
    return c;
}

// Takes the last "run=" on standard error, up to the end of its line: in "run=0x0\n" the newline
// is at 7, and 7 - 0 - 4 = 3 characters give "0x0". Without a newline the count is huge and substr
// stops at the end of the text. No "run=" gives "", which equals no expected code.
std::string run_code(const ProcessResult& r) {
    size_t at = r.err.rfind("run=");
    if (at == std::string::npos) return "";
    return r.err.substr(at + 4, r.err.find('\n', at) - at - 4);
}

// The child gets no request method or content length from here, only the input and the settings in
// env, which suits the stdio connection.
ProcessResult run_service(const char* connection, const std::string& input,
                          std::map<std::string, std::string> env = {}) {
    ProcessOptions o;
    o.input = input;
    o.env = std::move(env);
    return kalvor_test::run({KALVOR_TEST_ECHO_SERVICE, connection}, o);
}

// The cgi build, run as a web server runs it for a request with that body.
ProcessResult run_cgi_service(const std::string& body, const std::map<std::string, std::string>& env = {},
                              const std::string& method = "POST") {
    return kalvor_test::run_cgi(std::vector<std::string>{KALVOR_TEST_ECHO_SERVICE, "cgi"}, body, env, method);
}

// ---- cgi ----------------------------------------------------------------

struct CgiCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string body;
    int status;
    // Compared whole, so "" also demands that there is no Fault; the faultstring is only searched
    // for.
    const char* faultcode;    // "" = an EchoResponse is expected
    const char* faultstring;  // a part of the faultstring
    // Independent of status: a fault the handler builds itself (HandlersOwnFault) is sent with
    // 500, yet the run counts as a success, 0x0.
    const char* run;          // KalvorServiceRun's result
    // For the CGI suite this holds the request's variables as well as the service's settings; the
    // standalone suite puts it in the server's environment instead.
    std::map<std::string, std::string> env = {};
    // The line the runner writes on standard error, for the operator, about
    // a setting that is not valid; "" = none.
    std::string logged = "";
};

// The runner's line for the operator about a setting that is not valid.
std::string bad_setting_line(const std::string& detail) {
    // Holds the whole line with its newline, so a match also proves that nothing follows the
    // detail on that line.
    return "EchoService: The service's settings are not valid: " + detail + "\n";
}

// A run's standard error holds that line once, or (logged "") no line about
// the settings at all.
void expect_operator_line(const std::string& err, const std::string& logged) {
    // A valid run is searched for the general phrase, so a complaint about any setting fails it.
    // For a bad setting the exact line must appear once; a line logged twice fails as well.
    if (logged.empty())
        EXPECT_EQ(err.find("settings are not valid"), std::string::npos) << err;
    else
        EXPECT_EQ(count_of(err, logged), 1) << err;
}

// Called once for each suite that uses the table, so each suite holds its own copy of the rows,
// large bodies included.
std::vector<CgiCase> cgi_cases() {
    // 16 << 20 is 16777216 bytes. The row that sends it sets no limit, so it also requires that
    // the default request limit lets through a body a little over 16 MiB.
    std::string big(16 << 20, 'x');
    // Rows about limits change one setting each, except AnnouncedLengthBeyondMemory. That one
    // raises the request limit to 2^64 - 1, so that an announced length of 2^63 - 1 is not turned
    // away as too large (413) but gets as far as the failed allocation.
    return {
        {"GoodRequest", echo_request("h\xc3\xa9llo"), 200, "", "", "0x0"},
        {"FirstBlockWithAMethodWins", envelope("<Unknown/><Echo><Text>second</Text></Echo>"), 200, "", "",
         "0x0"},
        {"SixteenMebibytes", echo_request(big), 200, "", "", "0x0"},
        {"MalformedXml", envelope("<Echo><Text>x</Echo>"), 500, "SOAP-ENV:Client", "not well-formed XML",
         "0x80008"},
        {"EmptyBody", "", 500, "SOAP-ENV:Client", "The request is empty", "0x80031"},
        {"NotAnEnvelope", "<Echo><Text>x</Text></Echo>", 500, "SOAP-ENV:Client", "not a SOAP 1.1 envelope",
         "0x8000c"},
        {"ExternalEntity",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
             echo_request("&x;"),
         500, "SOAP-ENV:Client", "DOCTYPE", "0x80009"},
        {"BillionLaughs", billion_laughs(), 500, "SOAP-ENV:Client", "DOCTYPE", "0x80009"},
        {"NestedTooDeep", deep_request(100000), 500, "SOAP-ENV:Client", "nested too deeply", "0x8000b"},
        {"HundredThousandAttributes", many_attributes(100000, "a", ""), 500, "SOAP-ENV:Client",
         "a start tag has more than 256 attributes", "0x80014"},
        {"HundredThousandNamespaceDeclarations", many_attributes(100000, "xmlns:p", "urn:"), 500,
         "SOAP-ENV:Client", "more than 256 namespace declarations are in scope", "0x80015"},
        {"UndeclaredPrefix", envelope("<p:Echo><Text>x</Text></p:Echo>"), 500, "SOAP-ENV:Client",
         "Namespace prefix p on Echo is not defined", "0x80008"},
        // libxml2's later messages quote the bytes; the fault names the
        // first, fatal one, and stays valid text (read_answer parses it).
        {"BytesThatAreNotUtf8", echo_request("&\xff\xfe;"), 500, "SOAP-ENV:Client",
         "Input is not proper UTF-8", "0x80008"},
        {"NoRegisteredMethod", envelope("<Unknown><Text>x</Text></Unknown>"), 500, "SOAP-ENV:Client",
         "Service EchoService has no method Unknown", "0x80032"},
        {"EmptyBodyElement", envelope(""), 500, "SOAP-ENV:Client", "holds no method block", "0x80032"},
        // The header rule: an entry for this receiver (no actor, or the
        // next one) marked mustUnderstand is one the service declared.
        {"EntryItDoesNotUnderstand",
         echo_with_header("<h:Unknown xmlns:h=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\"/>"), 500,
         "SOAP-ENV:MustUnderstand",
         "EchoService does not understand the header entry Unknown (namespace urn:x), which must be "
         "understood",
         "0x80036"},
        {"EntryMarkedTrueItDoesNotUnderstand",
         echo_with_header("<h:Unknown xmlns:h=\"urn:x\" SOAP-ENV:mustUnderstand=\" true \"/>"), 500,
         "SOAP-ENV:MustUnderstand", "Unknown (namespace urn:x)", "0x80036"},
        {"EntryForTheNextActorItDoesNotUnderstand",
         echo_with_header("<Unknown SOAP-ENV:mustUnderstand=\"1\" "
                          "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"/>"),
         500, "SOAP-ENV:MustUnderstand", "the header entry Unknown, which must be understood", "0x80036"},
        {"EntryOfTheRightNameInAnotherNamespace",
         echo_with_header("<h:Understood xmlns:h=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\"/>"), 500,
         "SOAP-ENV:MustUnderstand", "Understood (namespace urn:x)", "0x80036"},
        {"EntryItUnderstands",
         echo_with_header("<h:Understood xmlns:h=\"urn:kalvor-test:header\" SOAP-ENV:mustUnderstand=\"1\"/>"),
         200, "", "", "0x0"},
        {"EntryForAnotherActor",
         echo_with_header(
             "<h:Unknown xmlns:h=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\" SOAP-ENV:actor=\"urn:other\"/>"),
         200, "", "", "0x0"},
        {"OptionalEntry", echo_with_header("<h:Unknown xmlns:h=\"urn:x\" SOAP-ENV:mustUnderstand=\"0\"/>"),
         200, "", "", "0x0"},
        {"UnqualifiedMustUnderstandIsNoMark",
         echo_with_header("<h:Unknown xmlns:h=\"urn:x\" mustUnderstand=\"1\"/>"), 200, "", "", "0x0"},
        // Multi-reference values: the Text is the multiRef's; a loop is
        // refused as a request the service cannot read.
        {"TextAsAMultiReference",
         envelope("<Echo><Text href=\"#t\"/></Echo><multiRef id=\"t\">shared</multiRef>"), 200, "", "",
         "0x0"},
        {"MultiReferenceLoop",
         envelope("<Echo><Text href=\"#t\"/></Echo><multiRef id=\"t\"><a href=\"#t\"/></multiRef>"), 500,
         "SOAP-ENV:Client", "the multi-reference value #t refers back to itself", "0x80008"},
        {"HandlerFails", envelope("<Fail/>"), 500, "SOAP-ENV:Server", "The method Fail failed", "0x80033"},
        {"HandlerLeavesNoResponse", envelope("<Nothing/>"), 500, "SOAP-ENV:Server",
         "The method Nothing built no response", "0x80033"},
        {"HandlersOwnFault", envelope("<Refuse/>"), 500, "SOAP-ENV:Client", "refused by the handler", "0x0"},
        {"LargerThanTheCap",
         echo_request(std::string(2000, 'x')),
         413,
         "SOAP-ENV:Client",
         "larger than the limit of 1000 bytes",
         "0x8000a",
         {{"KALVOR_MAX_REQUEST_BYTES", "1000"}}},
        {"BadRequestLimitSetting",
         echo_request("x"),
         500,
         "SOAP-ENV:Server",
         "The service's settings are not valid",
         "0x80012",
         {{"KALVOR_MAX_REQUEST_BYTES", "-1"}},
         bad_setting_line("KALVOR_MAX_REQUEST_BYTES=\"-1\" is negative: a whole number of bytes from 1 to " +
                          std::to_string(SIZE_MAX) + " is expected")},
        {"BadCpuTimeSetting",
         echo_request("x"),
         500,
         "SOAP-ENV:Server",
         "The service's settings are not valid",
         "0x80012",
         {{"KALVOR_MAX_CPU_SECONDS", "1s"}},
         bad_setting_line("KALVOR_MAX_CPU_SECONDS=\"1s\" is not a whole number in decimal digits: a whole "
                          "number of seconds from 1 to 2147483647 is expected")},
        {"BadDocumentLimitSetting",
         echo_request("x"),
         500,
         "SOAP-ENV:Server",
         "The service's settings are not valid",
         "0x80012",
         {{"KALVOR_MAX_DOCUMENT_BYTES", "lots"}},
         bad_setting_line("KALVOR_MAX_DOCUMENT_BYTES=\"lots\" is not a whole number in decimal digits: a "
                          "whole number of bytes from 1 to " +
                          std::to_string(SIZE_MAX) + " is expected")},
        {"AnnouncedLengthBeyondMemory",
         echo_request("x"),
         500,
         "SOAP-ENV:Server",
         "The service ran out of memory",
         "0x80003",
         {{"KALVOR_MAX_REQUEST_BYTES", "18446744073709551615"}, {"CONTENT_LENGTH", "9223372036854775807"}}},
    };
}

// GoogleTest finds this by argument type and prints the name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const CgiCase& c, std::ostream* os) { *os << c.name; }

class CgiRequest : public testing::TestWithParam<CgiCase> {};

// Even a refused request must end with exit status 0: the fault travels in the reply, and the
// reason in the run code on standard error.
TEST_P(CgiRequest, IsAnsweredWithAnEnvelopeAndANormalExit) {
    const CgiCase& c = GetParam();
    ProcessResult r = run_cgi_service(c.body, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_code(r), c.run) << r.err;
    EXPECT_EQ(r.err.find("libcurl mapped"), std::string::npos);
    expect_operator_line(r.err, c.logged);

    CgiOutput out = split_cgi(r.out);
    EXPECT_EQ(out.status, c.status) << r.out.substr(0, 300);
    EXPECT_EQ(out.headers["Content-Type"], "text/xml; charset=utf-8");
    // Counted in bytes from the raw output, so a stray byte before or after the envelope shows up
    // here.
    EXPECT_EQ(out.headers["Content-Length"], std::to_string(out.body.size()));
    Answer a = read_answer(out.body);
    ASSERT_TRUE(a.parsed) << out.body.substr(0, 300);
    EXPECT_EQ(a.faultcode, c.faultcode);
    // In success rows the expected part is "", which find locates at 0 in any text; there the
    // faultcode comparison does the work.
    EXPECT_NE(a.faultstring.find(c.faultstring), std::string::npos) << a.faultstring;
    EXPECT_EQ(out.body.find("root:"), std::string::npos);  // nothing of /etc/passwd
    if (!*c.faultcode) {
        // Length counts bytes of UTF-8, not characters: the text of GoodRequest has five
        // characters but a Length of 6, as its second one takes two bytes.
        EXPECT_FALSE(a.text.empty());
        EXPECT_EQ(static_cast<size_t>(a.length), a.text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Service, CgiRequest, testing::ValuesIn(cgi_cases()),
                         [](const testing::TestParamInfo<CgiCase>& i) { return i.param.name; });

// The same requests to the standalone connection, each case's settings in
// the environment of a server of its own: the same statuses and faults over
// HTTP/1.1, and a request refused before it is read leaves the connection
// closed. The CGI variables of a case are not the client's to set there.
class StandaloneRequest : public testing::TestWithParam<CgiCase> {};

// The row's run code is not compared here; status, fault and operator line stand for the result.
TEST_P(StandaloneRequest, IsAnsweredAsTheCgiBuildAnswersIt) {
    const CgiCase& c = GetParam();
    if (c.env.count("CONTENT_LENGTH")) GTEST_SKIP() << "the length is the client's over HTTP";
    // A copy, because the parameter is const and the worker count has to be added to the row's own
    // settings.
    std::map<std::string, std::string> env = c.env;
    env["KALVOR_STANDALONE_WORKERS"] = "1";
    kalvor_test::StandaloneService server({KALVOR_TEST_ECHO_SERVICE, "standalone"}, env);
    ASSERT_TRUE(server.listening()) << server.err();
    kalvor_test::HttpConnection connection(server.port());
    kalvor_test::HttpReply reply = connection.exchange(kalvor_test::post_request("/EchoService", c.body));
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
    // HttpReply is asked for header names in lower case, unlike CgiOutput, which keeps them as the
    // service wrote them.
    EXPECT_EQ(reply.headers["content-type"], "text/xml; charset=utf-8");
    Answer a = read_answer(reply.body);
    ASSERT_TRUE(a.parsed) << reply.body.substr(0, 300);
    EXPECT_EQ(a.faultcode, c.faultcode);
    EXPECT_NE(a.faultstring.find(c.faultstring), std::string::npos) << a.faultstring;
    if (!*c.faultcode) {
        EXPECT_EQ(static_cast<size_t>(a.length), a.text.size());
    }
    // The rest of a body refused for its size may still be on its way, and its bytes must not be
    // taken for the next request, so the server has to close this connection.
    if (c.status == 413) {
        EXPECT_TRUE(connection.closed_by_server());
    }
    // The server is stopped before its standard error is judged, so a line written while it shuts
    // down is counted too.
    EXPECT_EQ(server.stop(), 0);
    expect_operator_line(server.err(), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Service, StandaloneRequest, testing::ValuesIn(cgi_cases()),
                         [](const testing::TestParamInfo<CgiCase>& i) { return i.param.name; });

// "0" is a valid number but below the smallest limit, 1. The operator gets the setting's name and
// value; the reply is searched for the common prefix "KALVOR_", so no setting's name may reach the
// peer.
TEST(CgiService, NamesABadSettingInItsDetailButNotToThePeer) {
    ProcessResult r = run_cgi_service(echo_request("x"), {{"KALVOR_MAX_REQUEST_BYTES", "0"}});
    EXPECT_NE(r.err.find("detail=KALVOR_MAX_REQUEST_BYTES=\"0\" is 0"), std::string::npos) << r.err;
    EXPECT_EQ(split_cgi(r.out).body.find("KALVOR_"), std::string::npos) << r.out;
}

TEST(CgiService, AnswersTheRequestTextBack) {
    std::string body = echo_request("h\xc3\xa9llo &amp; &#x263A;");
    ProcessResult r = run_cgi_service(body);
    Answer a = read_answer(split_cgi(r.out).body);
    EXPECT_EQ(a.text, "h\xc3\xa9llo & \xe2\x98\xba");
    // In bytes: 6 for the first word with its two-byte letter, 3 for " & ", and 3 for U+263A,
    // which makes 12. The references are counted as the characters they stand for.
    EXPECT_EQ(a.length, 12);
}

TEST(CgiService, TakesTheCharsetFromContentType) {
    // The byte E9 is a letter in ISO-8859-1 but does not form valid UTF-8 before "l". As the
    // envelope declares no encoding, the request can be read only if the charset of CONTENT_TYPE
    // is used; the answer comes back in UTF-8.
    std::string body = bare_envelope("<Echo><Text>h\xe9llo</Text></Echo>");
    ProcessResult r = run_cgi_service(body, {{"CONTENT_TYPE", "text/xml; charset=ISO-8859-1"}});
    EXPECT_EQ(read_answer(split_cgi(r.out).body).text, "h\xc3\xa9llo");
}

TEST(CgiService, RefusesMethodsOtherThanPost) {
    for (const char* method : {"GET", "HEAD", "PUT"}) {
        // The body is empty on purpose. A POST with an empty body ends in 0x80031 and status 500,
        // so 0x80035 with 405 shows that the method is judged before the body.
        ProcessResult r = run_cgi_service("", {}, method);
        ASSERT_EQ(r.status, 0) << method;
        EXPECT_EQ(run_code(r), "0x80035");
        CgiOutput out = split_cgi(r.out);
        EXPECT_EQ(out.status, 405) << method;
        EXPECT_EQ(out.headers["Allow"], "POST");
        Answer a = read_answer(out.body);
        EXPECT_EQ(a.faultcode, "SOAP-ENV:Client");
        EXPECT_EQ(a.faultstring, "The service accepts only HTTP POST requests");
    }
}

TEST(CgiService, ReadsExactlyContentLengthBytes) {
    // Trailing bytes past CONTENT_LENGTH are not part of the request.
    std::string body = echo_request("exact");
    // If the service read past the announced length, "<garbage" after the envelope would make the
    // document malformed and the status 500.
    ProcessResult r = run_cgi_service(body + "<garbage", {{"CONTENT_LENGTH", std::to_string(body.size())}});
    EXPECT_EQ(split_cgi(r.out).status, 200);
    EXPECT_EQ(read_answer(split_cgi(r.out).body).text, "exact");

    // A body shorter than announced, and a length that is not a number.
    for (const char* length : {"100000", "12x", "-5"}) {
        r = run_cgi_service(body, {{"CONTENT_LENGTH", length}});
        ASSERT_EQ(r.status, 0);
        CgiOutput out = split_cgi(r.out);
        // These are errors in the HTTP request itself, so they get 400, where a complete body that
        // is not valid XML gets 500.
        EXPECT_EQ(out.status, 400) << length;
        EXPECT_EQ(read_answer(out.body).faultcode, "SOAP-ENV:Client") << length;
    }
}

// ---- a handler that runs away ------------------------------------------

struct RunawayCase {
    const char* name;
    // "cgi" picks the CGI run and the unwrapping of its headers; any other value is run as stdio.
    const char* connection;
    const char* method;
    std::map<std::string, std::string> env;
    // The whole faultstring, compared for equality, unlike the partial texts in the other tables.
    const char* faultstring;
    int exit_status;
};

void PrintTo(const RunawayCase& c, std::ostream* os) { *os << c.name; }

class RunawayHandler : public testing::TestWithParam<RunawayCase> {};

TEST_P(RunawayHandler, IsEndedByTheProcessLimitsWithAServerFault) {
    const RunawayCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (c.env.count("KALVOR_MAX_ADDRESS_SPACE_BYTES"))
        GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
    // The method's name becomes an empty element, so Spin is sent as <Spin/>; the handler needs no
    // arguments to use up its limit.
    std::string request = envelope(std::string("<") + c.method + "/>");
    ProcessResult r = std::string(c.connection) == "cgi" ? run_cgi_service(request, c.env)
                                                         : run_service("stdio", request, c.env);
    EXPECT_EQ(r.status, c.exit_status) << r.err;
    // On stdio the output is the envelope and nothing else; for cgi this is replaced by the part
    // after the headers.
    std::string body = r.out;
    if (std::string(c.connection) == "cgi") {
        CgiOutput out = split_cgi(r.out);
        EXPECT_EQ(out.status, 500);
        // Holds for the reply written from the signal handler too: even when the process is cut
        // short, its headers must fit the body.
        EXPECT_EQ(out.headers["Content-Length"], std::to_string(out.body.size()));
        body = out.body;
    }
    Answer a = read_answer(body);
    ASSERT_TRUE(a.parsed) << body.substr(0, 300);
    EXPECT_EQ(a.faultcode, "SOAP-ENV:Server");
    EXPECT_EQ(a.faultstring, c.faultstring);
}

// The limit is on CPU time, not elapsed time, so a handler that loops reaches it after about a
// second of work, however busy the machine is.
const std::map<std::string, std::string> kOneCpuSecond = {{"KALVOR_MAX_CPU_SECONDS", "1"}};
// 256u << 20 is 268435456 bytes, passed as decimal digits because the settings accept nothing
// else.
const std::map<std::string, std::string> kSmallAddressSpace = {
    {"KALVOR_MAX_ADDRESS_SPACE_BYTES", std::to_string(256u << 20)}};

// Out of CPU time the process answers from its signal handler and exits
// with 1; out of memory the runner answers as for any failed allocation.
INSTANTIATE_TEST_SUITE_P(
    Service, RunawayHandler,
    testing::Values(
        RunawayCase{"CgiSpin", "cgi", "Spin", kOneCpuSecond, "The service ran out of CPU time", 1},
        RunawayCase{"StdioSpin", "stdio", "Spin", kOneCpuSecond, "The service ran out of CPU time", 1},
        RunawayCase{"CgiHoard", "cgi", "Hoard", kSmallAddressSpace, "The service ran out of memory", 0},
        RunawayCase{"StdioHoard", "stdio", "Hoard", kSmallAddressSpace, "The service ran out of memory", 0}),
    [](const testing::TestParamInfo<RunawayCase>& i) { return i.param.name; });

// ---- stdio --------------------------------------------------------------

struct StdioCase {
    const char* name;
    // The complete standard input; its end marks the end of the request, as no length is
    // announced.
    std::string input;
    const char* faultcode;
    const char* faultstring;
    const char* run;
    std::map<std::string, std::string> env = {};
    std::string logged = "";  // as for CgiCase
};

void PrintTo(const StdioCase& c, std::ostream* os) { *os << c.name; }

class StdioRequest : public testing::TestWithParam<StdioCase> {};

// There is no status to check on stdio, so the faultcode alone tells success from failure.
TEST_P(StdioRequest, IsAnsweredWithOneEnvelope) {
    const StdioCase& c = GetParam();
    ProcessResult r = run_service("stdio", c.input, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_code(r), c.run) << r.err;
    EXPECT_EQ(r.err.find("libcurl mapped"), std::string::npos);
    expect_operator_line(r.err, c.logged);
    // rfind with position 0 can match only at the start, so it returns 0 or npos. Any header or
    // log text ahead of the XML declaration fails here.
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out.substr(0, 200);  // no framing
    Answer a = read_answer(r.out);
    ASSERT_TRUE(a.parsed) << r.out.substr(0, 300);
    EXPECT_EQ(a.faultcode, c.faultcode);
    EXPECT_NE(a.faultstring.find(c.faultstring), std::string::npos) << a.faultstring;
}

// In BadRequestLimitSetting the variable is set to "", which is not the same as leaving it unset:
// the service refuses it as a bad setting and does not fall back to its default.
INSTANTIATE_TEST_SUITE_P(
    Service, StdioRequest,
    testing::Values(
        StdioCase{"GoodRequest", echo_request("hello"), "", "", "0x0"},
        StdioCase{"MalformedXml", "<SOAP-ENV:Envelope", "SOAP-ENV:Client", "not well-formed XML", "0x80008"},
        StdioCase{"EmptyInput", "", "SOAP-ENV:Client", "The request is empty", "0x80031"},
        StdioCase{"BillionLaughs", billion_laughs(), "SOAP-ENV:Client", "DOCTYPE", "0x80009"},
        StdioCase{"NoRegisteredMethod", envelope("<Unknown/>"), "SOAP-ENV:Client", "has no method Unknown",
                  "0x80032"},
        StdioCase{"HandlerFails", envelope("<Fail/>"), "SOAP-ENV:Server", "failed", "0x80033"},
        StdioCase{"LargerThanTheCap",
                  echo_request(std::string(5000, 'x')),
                  "SOAP-ENV:Client",
                  "larger than the limit of 1000 bytes",
                  "0x8000a",
                  {{"KALVOR_MAX_REQUEST_BYTES", "1000"}}},
        StdioCase{"BadRequestLimitSetting",
                  echo_request("x"),
                  "SOAP-ENV:Server",
                  "The service's settings are not valid",
                  "0x80012",
                  {{"KALVOR_MAX_REQUEST_BYTES", ""}},
                  bad_setting_line("KALVOR_MAX_REQUEST_BYTES=\"\" is set but empty: a whole number "
                                   "of bytes from 1 to " +
                                   std::to_string(SIZE_MAX) + " is expected")}),
    [](const testing::TestParamInfo<StdioCase>& i) { return i.param.name; });

TEST(StdioService, SurvivesAReaderThatIsGone) {
    // Standard output is a pipe nobody reads: the write fails with EPIPE,
    // which must not kill the service.
    int out[2], in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    // Closed before the spawn, so neither process holds a read end and the child's first write to
    // standard output fails at once.
    close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without this the child would inherit the write end of its own standard input, and would
    // never see end of file after the parent closes its copy.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with SIGPIPE at its default action.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal set takes effect only with this flag. An ignored signal stays ignored across
    // exec, so if the test runner ignored SIGPIPE, the child would inherit that and the test would
    // prove nothing.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::string path = KALVOR_TEST_ECHO_SERVICE;
    // posix_spawn wants writable char pointers and a null at the end; path is a local, non-const
    // string so that data() can supply the first.
    char* argv[] = {path.data(), const_cast<char*>("stdio"), nullptr};
    pid_t pid;
    // posix_spawn returns the error number itself, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    std::string request = echo_request("hello");
    // The request is a few hundred bytes and fits in the pipe's buffer, so one write takes it
    // whole without waiting for the child to read.
    ASSERT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Must come before waitpid: the child reads until end of file, and the two would otherwise
    // wait for each other forever.
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Death by SIGPIPE would make WIFEXITED false, and the message then names the signal. The exit
    // status has a meaning only when the process ended by itself.
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
