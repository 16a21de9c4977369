// The message helpers against crafted envelopes: dump framing, report
// formats, fault layout and printing, the common parts of requests and
// responses, the messaging header block and the parameter readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <kalvor_build_settings.h>

#include "SampleHelpers.h"
#include "envelope_text.h"
#include "string_text.h"

namespace {

using kalvor_test::take_text;

const char* const kServiceNs = "http://test.invalid/samples/Calc/";
const char* const kHeaderNs = KALVOR_HEADER_NS;

// The helpers' defaults, in the namespace of these tests, with what a case
// changes.
ClientHelperSettings client_settings(void (*change)(ClientHelperSettings&)) {
    // Works on a copy, so the shared defaults stay as they are. The namespace is set before change
    // runs, which lets a case override it. The parameter is a plain function pointer, so the
    // lambdas passed in cannot capture anything.
    ClientHelperSettings s = kClientHelperDefaults;
    s.service_namespace = kServiceNs;
    change(s);
    return s;
}

// The service-side twin of client_settings, with the same order: defaults, then the test
// namespace, then the change of the case.
ServiceHelperSettings service_settings(void (*change)(ServiceHelperSettings&)) {
    ServiceHelperSettings s = kServiceHelperDefaults;
    s.service_namespace = kServiceNs;
    change(s);
    return s;
}

// The case tables below keep pointers to these objects, so they must have static storage and not
// be locals of a test. Installing one copies it, as SetClientHelperSettings assigns the whole
// struct.
const ClientHelperSettings kClient = client_settings([](ClientHelperSettings&) {});
const ClientHelperSettings kEndOnSameLine =
    client_settings([](ClientHelperSettings& s) { s.dump_end_on_new_line = 0; });
// The digits are a minimum width, not a limit: 0x80002 prints unchanged with the default of 4 and
// as 0x00080002 with 8.
const ClientHelperSettings kEightDigits = client_settings([](ClientHelperSettings& s) { s.code_digits = 8; });
// Reports then read "WriteMessage: Cannot ..." where the client form reads "WriteMessage function
// error: Cannot ...".
const ClientHelperSettings kServiceFormat =
    client_settings([](ClientHelperSettings& s) { s.report_as_service = 1; });
// The default request label is NULL, which means no request dump, so the label has to be set here
// for the dump to appear.
const ClientHelperSettings kDumpsTheRequest = client_settings([](ClientHelperSettings& s) {
    s.invoke_prints_charset = 1;
    s.invoke_request_label = "request";
});
// GetStringParameter's three forms.
const ClientHelperSettings kLengthCopy = client_settings(
    [](ClientHelperSettings& s) { s.param_string_phrase = "create value of parameter buffer"; });
const ClientHelperSettings kAllocatorCopy = client_settings([](ClientHelperSettings& s) {
    s.param_string_phrase = "create KalvorString";
    s.param_copy_by_allocator = 1;
});
// Without the presence test an absent parameter is no longer a success with a NULL text; the
// toolkit's own error comes back.
const ClientHelperSettings kNoPresenceTest =
    client_settings([](ClientHelperSettings& s) { s.param_checks_presence = 0; });
const ClientHelperSettings kFaultThroughElements = client_settings([](ClientHelperSettings& s) {
    s.param_string_phrase = "create KalvorString";
    s.param_copy_by_allocator = 1;
    s.fault_through_elements = 1;
});

const ServiceHelperSettings kService = service_settings([](ServiceHelperSettings&) {});
const ServiceHelperSettings kFlushedService =
    service_settings([](ServiceHelperSettings& s) { s.flush_reports = 1; });
const ServiceHelperSettings kResponseCommonUnderAnotherName =
    service_settings([](ServiceHelperSettings& s) { s.response_common_name = "CreateRequestCommon"; });

// Returns the whole content wherever the position stands. The flush and rewind are also what C
// requires between writing and reading the same stream. The file stays open and belongs to the
// caller.
std::string read_all(FILE* f) {
    std::string text;
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// What the code under test writes on standard error while it is alive.
class StderrCapture {
public:
    // The first flush sends text buffered earlier to the real standard error, so that it is not
    // taken for the output under test. Swapping descriptor 2 itself, and not the stderr stream,
    // also catches writes that go straight to the descriptor.
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(2);
        file_ = tmpfile();
        dup2(fileno(file_), 2);
    }
    // A test that leaves early through an ASSERT still gets its standard error back.
    ~StderrCapture() { take(); }
    std::string take() {
        // A negative saved_ marks a capture that has already ended. Later calls, the destructor's
        // among them, return the kept text and do not touch the descriptors again.
        if (saved_ < 0) return text_;
        // Must come before the dup2, or text still buffered would go to the restored standard
        // error and be missing from the result.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        text_ = read_all(file_);
        fclose(file_);
        return text_;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};

// With an empty header the Header element is left out altogether, not written empty; the NoHeader
// case depends on that. The body is inserted as it stands, so callers escape their own text.
std::string soap(const std::string& body, const std::string& header = "") {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";
    if (!header.empty()) text += "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>";
    return text + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A fault block in the service's own namespace, as CreateFaultMessage builds it, and not the
// SOAP-ENV:Fault that the messaging server case uses.
std::string service_fault(const std::string& parts) {
    return std::string("<m:Fault xmlns:m=\"") + kServiceNs + "\">" + parts + "</m:Fault>";
}

// A parse error is recorded with the offending text but does not stop the test, so the result can
// be NULL. The caller releases the envelope.
KalvorEnvelope* parse(const std::string& xml) {
    KalvorEnvelope* env = nullptr;
    EXPECT_EQ(kalvor_test::parse_envelope_text(xml, &env), 0) << xml;
    return env;
}

// Goes through WriteMessage, which writes the text whole whatever dump_for_log says. The dump
// tests can therefore use the result as the uncut reference text.
std::string serialize(KalvorEnvelope* env) {
    FILE* f = tmpfile();
    EXPECT_EQ(WriteMessage(env, nullptr, f), 0);
    std::string text = read_all(f);
    fclose(f);
    return text;
}

// An unreadable name becomes "?", so that it shows up as a mismatch in the compared text.
std::string name_of(KalvorXMLElm* elm) {
    KalvorString* name = nullptr;
    if (KalvorXMLElmGetName(elm, &name)) return "?";
    return take_text(name);
}

bool in_namespace(KalvorXMLElm* elm, const char* ns) {
    // Starts at 0 because the return code is ignored: a comparison that fails without setting it
    // counts as outside the namespace.
    int same = 0;
    KalvorXMLElmIsSameNamespaceMB(elm, ns, &same);
    return same != 0;
}

// "name(child child(...))" of the element's children; a child outside ns
// is marked with "!".
std::string layout(KalvorXMLElm* elm, const char* ns) {
    std::string text;
    KalvorXMLElm* child = nullptr;
    // A NULL child asks for the first one, and passing the last child back moves on to its
    // sibling. The walk ends on an error or when no child is left.
    while (KalvorXMLElmGetNextChild(elm, &child) == 0 && child) {
        if (!text.empty()) text += " ";
        text += name_of(child) + (in_namespace(child, ns) ? "" : "!");
        // Nested elements go in parentheses after their parent: a forwarder with two children
        // gives "forwarder(hopcount forward_path)". An element without child elements gets no
        // parentheses, and its text is not shown.
        std::string inner = layout(child, ns);
        if (!inner.empty()) text += "(" + inner + ")";
    }
    return text;
}

// The marker for a failed read differs from the values the tests expect, so the comparison fails
// visibly.
std::string string_child(KalvorXMLElm* elm, const char* name) {
    KalvorString* value = nullptr;
    if (KalvorXMLElmGetChildValueMB(elm, name, "string", &value)) return "<unreadable>";
    return take_text(value);
}

// Installs settings whose report stream is a new temporary file, and
// returns the file.
FILE* report_to_temp_file(ServiceHelperSettings settings) {
    // The settings arrive by value, so the shared constants keep their own stream. The installed
    // copy holds the same FILE pointer. The caller closes the file, and nothing may be reported
    // after that until other settings are installed; TearDown does so at the end of the test.
    settings.report_stream = tmpfile();
    SetServiceHelperSettings(&settings);
    return settings.report_stream;
}

// The helpers keep their settings in process-wide variables, so the fixture installs known ones
// before a test and puts the defaults back afterwards. Without that, a setting changed in one test
// would leak into the next. The toolkit is likewise started and shut down around each test.
class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KalvorInitialize(nullptr), 0);
        SetClientHelperSettings(&kClient);
        SetServiceHelperSettings(&kService);
    }
    void TearDown() override {
        // NULL restores the built-in defaults, which also drops a report stream that the test has
        // already closed.
        SetClientHelperSettings(nullptr);
        SetServiceHelperSettings(nullptr);
        KalvorUltimate();
    }
};

// A case of a table: it names itself.
struct Case {
    // Becomes part of the test's name through case_name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* what;
};

// GoogleTest prints the parameter of a failed case with this. The derived case types convert to
// Case, so this one operator serves them; without it the raw bytes of the struct would be printed.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

// A table of cases over the Helpers fixture; c is the case of the test.
template <typename TableCase>
class HelpersTable : public Helpers, public ::testing::WithParamInterface<TableCase> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so it can be bound here
    // already. The this-> is needed because GetParam comes from a base that depends on the
    // template parameter.
    const TableCase& c = this->GetParam();
};

// A generic lambda, since the type of info differs from table to table.
const auto case_name = [](const auto& info) { return std::string(info.param.what); };

// ---- Dumps --------------------------------------------------------------

struct DumpCase : Case {
    const ClientHelperSettings* settings;
    const char* label;
    const char* begin_line;
    // Includes the line break before the marker when dump_end_on_new_line is set, as the
    // comparison covers the whole output.
    const char* end_line;
};

using LabeledDump = HelpersTable<DumpCase>;

TEST_P(LabeledDump, FramesTheEnvelopeTextExactly) {
    SetClientHelperSettings(c.settings);
    KalvorEnvelope* env = parse(soap("<m:Add xmlns:m=\"urn:x\"><A>1</A></m:Add>"));
    // The expected middle part comes from WriteMessage, so the test fixes only the framing and not
    // the toolkit's own way of serialising.
    std::string text = serialize(env);
    FILE* f = tmpfile();
    ASSERT_EQ(WriteLabeledMessage(env, nullptr, c.label, f), 0);
    EXPECT_EQ(read_all(f), std::string(c.begin_line) + text + c.end_line);
    fclose(f);
    KalvorEnvelopeRelease(env);
}

// A NULL label is printed as an empty string, which leaves two spaces in a row in both marker
// lines.
INSTANTIATE_TEST_SUITE_P(Settings, LabeledDump,
                         ::testing::Values(DumpCase{"EndRightAfterTheText", &kEndOnSameLine, "request",
                                                    "\n===== begin request soap message =====\n",
                                                    "===== end request soap message =====\n"},
                                           DumpCase{"TwoWordLabel", &kClient, "raw response",
                                                    "\n===== begin raw response soap message =====\n",
                                                    "\n===== end raw response soap message =====\n"},
                                           DumpCase{"EndAfterANewLine", &kClient, "response",
                                                    "\n===== begin response soap message =====\n",
                                                    "\n===== end response soap message =====\n"},
                                           DumpCase{"NullLabel", &kEndOnSameLine, nullptr,
                                                    "\n===== begin  soap message =====\n",
                                                    "===== end  soap message =====\n"}),
                         case_name);

TEST_F(Helpers, ReadMessageTakesBackWhatWriteMessageWrote) {
    // Longer than the 256-byte read buffer.
    std::string operand(1000, 'x');
    KalvorEnvelope* env = parse(soap("<m:Add xmlns:m=\"urn:x\"><A>" + operand + "</A></m:Add>"));
    std::string text = serialize(env);
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    // Writing left the position at the end of the file; without the rewind ReadMessage would see
    // an empty stream.
    rewind(f);
    KalvorEnvelope* back = nullptr;
    ASSERT_EQ(ReadMessage(f, nullptr, &back), 0);
    EXPECT_EQ(serialize(back), text);
    fclose(f);
    KalvorEnvelopeRelease(back);
    KalvorEnvelopeRelease(env);
}

TEST_F(Helpers, ReadMessageOfAnEmptyStreamIsTheToolkitsError) {
    FILE* f = tmpfile();
    KalvorEnvelope* env = nullptr;
    StderrCapture err;
    // The read loop ends at once and leaves the result at 0, so the empty byte array still goes to
    // the toolkit, and it is the toolkit that refuses it.
    int ret = ReadMessage(f, nullptr, &env);
    std::string text = err.take();
    fclose(f);
    EXPECT_NE(ret, 0);
    EXPECT_EQ(env, nullptr);
    // The test does not fix which code the toolkit gives; it formats the returned one as the
    // default settings do and checks that the report shows the same.
    char code[16];
    snprintf(code, sizeof code, "0x%04x", ret);
    EXPECT_EQ(text, std::string("ReadMessage function error: Cannot create envelope from byte array\n"
                                " ---> Kalvor Error Code: ") +
                        code + "\n");
}

// ---- Report formats -----------------------------------------------------

struct ReportCase : Case {
    const ClientHelperSettings* settings;
    // Run by the test body after the settings of the case are installed, not when the table is
    // built.
    std::function<int()> call;
    int code;
    const char* report;
};

using ReportFormat = HelpersTable<ReportCase>;

TEST_P(ReportFormat, IsExact) {
    SetClientHelperSettings(c.settings);
    StderrCapture err;
    int ret = c.call();
    EXPECT_EQ(err.take(), c.report);
    EXPECT_EQ(ret, c.code);
}

// The labeled case passes stderr as its output stream, so the begin line and the reports land in
// one captured text in the order of writing. It yields two reports for one failure: WriteMessage
// names the cause, then WriteLabeledMessage repeats the code under its own phrase and returns
// before the end line.
INSTANTIATE_TEST_SUITE_P(
    Settings, ReportFormat,
    ::testing::Values(
        ReportCase{"ClientFourDigits", &kClient, [] { return WriteMessage(nullptr, nullptr, stderr); },
                   SAMPLE_E_GENERIC,
                   "WriteMessage function error: Cannot find envelope\n"
                   " ---> Kalvor Error Code: 0x10000001\n"},
        ReportCase{"ToolkitCodeFourDigits", &kClient,
                   [] { return AddAttribute(nullptr, "e", "a", "string", nullptr, nullptr); },
                   KALVOR_E_NULL_ARGUMENT,
                   "AddAttribute function error: Cannot get specifed element\n"
                   " ---> Kalvor Error Code: 0x80002\n"},
        ReportCase{"EightDigits", &kEightDigits,
                   [] { return AddAttribute(nullptr, "e", "a", "string", nullptr, nullptr); },
                   KALVOR_E_NULL_ARGUMENT,
                   "AddAttribute function error: Cannot get specifed element\n"
                   " ---> Kalvor Error Code: 0x00080002\n"},
        ReportCase{"NoInputStream", &kClient,
                   [] {
                       KalvorEnvelope* env = nullptr;
                       return ReadMessage(nullptr, nullptr, &env);
                   },
                   SAMPLE_E_GENERIC,
                   "ReadMessage function error: Cannot find input file pointer\n"
                   " ---> Kalvor Error Code: 0x10000001\n"},
        ReportCase{"LabeledDumpNamesTheReleaseStep", &kClient,
                   [] { return WriteLabeledMessage(nullptr, nullptr, "x", stderr); }, SAMPLE_E_GENERIC,
                   "\n===== begin x soap message =====\n"
                   "WriteMessage function error: Cannot find envelope\n"
                   " ---> Kalvor Error Code: 0x10000001\n"
                   "WriteLabeledMessage function error: Cannot release byte array\n"
                   " ---> Kalvor Error Code: 0x10000001\n"},
        ReportCase{"ServiceCopyUsesTheServiceFormat", &kServiceFormat,
                   [] { return WriteMessage(nullptr, nullptr, nullptr); }, SAMPLE_E_GENERIC,
                   "WriteMessage: Cannot find envelope\n ---> Kalvor Error Code: 0x10000001\n"}),
    case_name);

TEST_F(Helpers, ServiceReportsGoToTheReportStreamAndFlushWhenAsked) {
    FILE* log = report_to_temp_file(kFlushedService);
    ReportServiceError("main", "run service", 0x80033);
    // Flushed: the text is in the file without an fflush of ours.
    struct stat_probe {
        // Asks the descriptor, so text still sitting in the stream's buffer does not count. The
        // check has to precede read_all, which flushes by itself and would hide a missing flush.
        static long size(FILE* f) { return lseek(fileno(f), 0, SEEK_END); }
    };
    EXPECT_GT(stat_probe::size(log), 0);
    EXPECT_EQ(read_all(log), "main: Cannot run service\n ---> Kalvor Error Code: 0x80033\n");
    fclose(log);
}

// ---- Service logs -----------------------------------------------------------

TEST_F(Helpers, LoggedValuesCannotStartALineOfTheirOwn) {
    FILE* log = report_to_temp_file(kService);
    // The value also holds a real backslash followed by an x. It is logged as two backslashes and
    // an x, so it cannot be mistaken for an escape such as the \x01 before it.
    LogServiceValue("PlaceOrder", "security detail", "bad\nPlaceOrder: forged\r\t\x01\\x\x7f");
    LogServiceLine("main", "two\nlines");
    EXPECT_EQ(read_all(log),
              "PlaceOrder: security detail=\"bad\\nPlaceOrder: forged\\r\\t\\x01\\\\x\\x7f\"\n"
              "main: two\\nlines\n");
    fclose(log);
}

TEST_F(Helpers, ALogDumpIsBoundedAndKeepsOneLinePerMessage) {
    const ClientHelperSettings for_log = client_settings([](ClientHelperSettings& s) { s.dump_for_log = 1; });
    std::string accents;  // a cut inside a two-byte character moves before it
    // Two bytes a turn give twice the dump limit, so the cut is certain to fall among these
    // characters. Whether it hits a first or a second byte depends on the length of the markup
    // before them.
    for (int i = 0; i < SAMPLE_LOG_DUMP_BYTES; ++i) accents += "\xc3\xa9";
    // The references in the small operand become real control characters when the envelope is
    // parsed, which is how a message could carry a line break into a log.
    const struct {
        const char* what;
        std::string operand;
        bool cut;
    } cases[] = {
        {"small", "a&#10;main: forged&#13;&#9;b", false},
        {"large", std::string(3 * SAMPLE_LOG_DUMP_BYTES, 'x'), true},
        {"large_utf8", accents, true},
    };
    for (const auto& c : cases) {
        SetClientHelperSettings(&for_log);
        KalvorEnvelope* env = parse(soap("<m:Add xmlns:m=\"urn:x\"><A>" + c.operand + "</A></m:Add>"));
        // The uncut text, needed below for the size in the note and for the byte at which the dump
        // stops.
        std::string text = serialize(env);
        FILE* f = tmpfile();
        ASSERT_EQ(WriteLabeledMessage(env, nullptr, "raw request", f), 0);
        std::string dump = read_all(f);
        fclose(f);
        KalvorEnvelopeRelease(env);
        const std::string begin = "\n===== begin raw request soap message =====\n";
        const std::string end = "\n===== end raw request soap message =====\n";
        ASSERT_EQ(dump.rfind(begin, 0), 0u) << c.what;
        // Makes sure that the two markers do not overlap, as the subtraction for the body would
        // otherwise wrap around to a huge length.
        ASSERT_GE(dump.size(), begin.size() + end.size()) << c.what;
        EXPECT_EQ(dump.substr(dump.size() - end.size()), end) << c.what;
        std::string body = dump.substr(begin.size(), dump.size() - begin.size() - end.size());
        if (!c.cut) {
            // The message's own control characters become references, so
            // that the line breaks left are the serialiser's.
            EXPECT_NE(body.find("<A>a&#10;main: forged&#13;&#9;b</A>"), std::string::npos) << body;
            EXPECT_EQ(body.find("\nmain: forged"), std::string::npos) << body;
            continue;
        }
        // The note gives the full size of the message, not the size of the part shown. Its
        // position in the body is therefore the number of bytes that were kept.
        const std::string note = "\n[message of " + std::to_string(text.size()) + " bytes: the first ";
        size_t at = body.find(note);
        ASSERT_NE(at, std::string::npos) << c.what << body.substr(body.size() - 200);
        EXPECT_LE(at, static_cast<size_t>(SAMPLE_LOG_DUMP_BYTES));
        // With the line before, this leaves two possible values, the limit or one less: a two-byte
        // character makes the cut step back by at most one byte.
        EXPECT_GT(at, static_cast<size_t>(SAMPLE_LOG_DUMP_BYTES) - 2);
        EXPECT_EQ(body.substr(0, at), text.substr(0, at)) << c.what;
        // The first byte left out must start a character. A continuation byte, 10xxxxxx, would
        // mean that the cut had split one.
        EXPECT_NE(static_cast<unsigned char>(text[at]) & 0xc0, 0x80u) << c.what;
    }
}

TEST_F(Helpers, WholeDumpsStayWholeWithoutTheLogSetting) {
    SetClientHelperSettings(&kClient);
    // Twice the dump limit plus a line break inside the value, so either a cut or a rewritten
    // control character would make the search below fail.
    KalvorEnvelope* env = parse(soap("<m:Add xmlns:m=\"urn:x\"><A>" +
                                     std::string(2 * SAMPLE_LOG_DUMP_BYTES, 'y') + "&#10;</A></m:Add>"));
    FILE* f = tmpfile();
    ASSERT_EQ(WriteLabeledMessage(env, nullptr, "response", f), 0);
    EXPECT_NE(read_all(f).find(serialize(env)), std::string::npos);
    fclose(f);
    KalvorEnvelopeRelease(env);
}

// ---- Exchange ---------------------------------------------------------------

TEST_F(Helpers, UnreachableEndpointIsReportedAtInvokeTransport) {
    // Hides the outer Case inside this test; these cases run in a loop and need no name.
    struct Case {
        const ClientHelperSettings* settings;
        bool prints_charset_and_request;
    } cases[] = {{&kDumpsTheRequest, true}, {&kClient, false}};
    for (const Case& c : cases) {
        SetClientHelperSettings(c.settings);
        KalvorEnvelope* request = parse(soap("<m:Add xmlns:m=\"urn:x\"/>"));
        KalvorEnvelope* response = nullptr;
        StderrCapture err;
        // The loopback address keeps the test off the network. It relies on nothing listening on
        // port 1, so that the connection is refused.
        int ret = InvokeService("http://127.0.0.1:1/cgi-bin/none.cgi", nullptr, "UTF-8", request, &response);
        std::string text = err.take();
        EXPECT_EQ(ret, KALVOR_E_CONNECT);
        EXPECT_EQ(response, nullptr);
        // Compares two truth values, so the second case also proves that the charset line and the
        // request dump are absent at the start when the settings do not ask for them.
        EXPECT_EQ(text.find("char=UTF-8\n\n===== begin request soap message =====\n") == 0,
                  c.prints_charset_and_request)
            << text;
        size_t report = text.find(
            "InvokeService function error: Cannot invoke transport\n"
            " ---> Kalvor Error Code: 0x80021\n");
        ASSERT_NE(report, std::string::npos) << text;
        // The transport's failure is the last word: no response dump follows.
        EXPECT_EQ(text.size(), report + strlen("InvokeService function error: Cannot invoke transport\n"
                                               " ---> Kalvor Error Code: 0x80021\n"));
        KalvorEnvelopeRelease(request);
    }
}

// ---- Faults: layout (service side) ---------------------------------------------

struct FaultCase : Case {
    // NULL for the actor or the detail means that the element is left out, not that it is sent
    // empty.
    const char* actor;
    const char* detail;
    const char* children;
};

using FaultLayout = HelpersTable<FaultCase>;

TEST_P(FaultLayout, HoldsTheGivenPartsInOrder) {
    KalvorEnvelope* env = nullptr;
    // No namespace is passed, so the one from the installed service settings applies; the check on
    // the block below depends on it.
    ASSERT_EQ(CreateFaultMessage(&env, "SOAP-ENV:service", "division by zero", c.actor, c.detail), 0);
    KalvorBlock* fault = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault), 0);
    ASSERT_NE(fault, nullptr);
    EXPECT_TRUE(in_namespace(fault, kServiceNs));
    EXPECT_NE(serialize(env).find("<m:Fault"), std::string::npos);
    // Here the namespace is NULL and no child is expected to carry the "!" mark, unlike the header
    // test, which passes the header's namespace.
    EXPECT_EQ(layout(fault, nullptr), c.children);
    EXPECT_EQ(string_child(fault, "faultcode"), "SOAP-ENV:service");
    EXPECT_EQ(string_child(fault, "faultstring"), "division by zero");
    if (c.actor) {
        EXPECT_EQ(string_child(fault, "faultactor"), c.actor);
    }
    if (c.detail) {
        EXPECT_EQ(string_child(fault, "detail"), c.detail);
    }
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(Parts, FaultLayout,
                         ::testing::Values(FaultCase{"CodeAndString", nullptr, nullptr,
                                                     "faultcode faultstring"},
                                           FaultCase{"WithActor", "http://host/actor", nullptr,
                                                     "faultcode faultstring faultactor"},
                                           FaultCase{"WithAll", "http://host/actor", "why",
                                                     "faultcode faultstring faultactor detail"}),
                         case_name);

TEST_F(Helpers, FaultWithNamespaceArgumentUsesThatNamespace) {
    // The defaults have no service namespace, so the one found on the fault can only come from the
    // argument.
    SetServiceHelperSettings(&kServiceHelperDefaults);
    KalvorEnvelope* env = nullptr;
    ASSERT_EQ(
        CreateFaultMessage(&env, "urn:shop", "SOAP-ENV:service", "invalid code parameter", nullptr, nullptr),
        0);
    KalvorBlock* fault = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault);
    EXPECT_TRUE(in_namespace(fault, "urn:shop"));
    KalvorEnvelopeRelease(env);
}

// ---- Faults: printing (client side) ---------------------------------------------

TEST_F(Helpers, ReceivedFaultPrintsFourPartsAndIsNoFailure) {
    const std::string fault_lines =
        "Fault message:\n"
        "    faultcode: SOAP-ENV:service\n"
        "    faultstring: division by zero\n"
        "    faultactor: (null)\n"
        "    detail: (null)\n";
    // The two settings read the fault in different ways; the printed lines and the results must
    // not differ between them.
    for (const ClientHelperSettings* settings : {&kClient, &kFaultThroughElements}) {
        SetClientHelperSettings(settings);
        KalvorEnvelope* env = parse(soap(service_fault(
            "<faultcode>SOAP-ENV:service</faultcode><faultstring>division by zero</faultstring>")));
        KalvorBlock* block = nullptr;
        int is_fault = 0;
        StderrCapture err;
        // A fault returns 0 just like the expected response, and block then points to the Fault. A
        // caller has to look at is_fault before it reads results from the block.
        EXPECT_EQ(ParseResponseCommon(env, "DivideResponse", &block, kServiceNs, &is_fault), 0);
        EXPECT_EQ(err.take(), fault_lines);
        EXPECT_EQ(is_fault, 1);
        EXPECT_EQ(name_of(block), "Fault");
        KalvorEnvelopeRelease(env);
    }
}

TEST_F(Helpers, FaultFormWithOutParametersHandsTheTextsBack) {
    SetClientHelperSettings(&kFaultThroughElements);
    KalvorEnvelope* env = parse(soap(service_fault(
        "<faultcode>SOAP-ENV:Server</faultcode><faultstring>no</faultstring><detail>d</detail>")));
    KalvorBlock* fault = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault);
    // Must come from the heap, since the helper frees the old text before it stores the new one.
    // The other three start as NULL for the same reason.
    char* code = strdup("old");  // replaced and freed
    char *string = nullptr, *actor = nullptr, *detail = nullptr;
    StderrCapture err;
    EXPECT_EQ(ParseFaultMessage(fault, &code, &string, &actor, &detail), 0);
    EXPECT_EQ(err.take(),
              "Fault message:\n    faultcode: SOAP-ENV:Server\n    faultstring: no\n"
              "    faultactor: (null)\n    detail: d\n");
    EXPECT_STREQ(code, "SOAP-ENV:Server");
    EXPECT_STREQ(string, "no");
    // An absent part comes back as the text "(null)" and not as a NULL pointer, so callers cannot
    // detect absence by testing the pointer.
    EXPECT_STREQ(actor, "(null)");
    EXPECT_STREQ(detail, "d");
    for (char* t : {code, string, actor, detail}) free(t);
    KalvorEnvelopeRelease(env);
}

// ---- Common part of a response ----------------------------------------------

struct ResponseCase : Case {
    std::string body;
    int code;
    const char* report;
};

using ResponseCommon = HelpersTable<ResponseCase>;

TEST_P(ResponseCommon, ChecksTheResponseBlock) {
    KalvorEnvelope* env = parse(soap(c.body));
    KalvorBlock* block = nullptr;
    // Starts at 1 so that the check for 0 below proves that the helper clears it, on its failures
    // as well as on success.
    int is_fault = 1;
    StderrCapture err;
    EXPECT_EQ(ParseResponseCommon(env, "AddResponse", &block, kServiceNs, &is_fault), c.code);
    EXPECT_EQ(err.take(), c.report);
    EXPECT_EQ(is_fault, 0);
    KalvorEnvelopeRelease(env);
}

// A body that holds neither the response nor a fault fails without a report, while a response in a
// foreign namespace is reported. Callers that want a message for the first have to print it
// themselves.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ResponseCommon,
    ::testing::Values(ResponseCase{"Expected",
                                   std::string("<m:AddResponse xmlns:m=\"") + kServiceNs +
                                       "\"><Result>3</Result></m:AddResponse>",
                                   0, ""},
                      ResponseCase{"NeitherFaultNorResponse",
                                   std::string("<m:SubtractResponse xmlns:m=\"") + kServiceNs + "\"/>",
                                   SAMPLE_E_GENERIC, ""},
                      ResponseCase{"OtherNamespace", "<m:AddResponse xmlns:m=\"http://elsewhere/\"/>",
                                   SAMPLE_E_GENERIC,
                                   "ParseResponseCommon function error: Cannot match namespace\n"
                                   " ---> Kalvor Error Code: 0x10000001\n"}),
    case_name);

// ---- Common part of a request (service side) ----------------------------------

TEST_F(Helpers, RequestInAnotherNamespaceIsMinusOne) {
    FILE* log = report_to_temp_file(kService);
    KalvorEnvelope* env = parse(soap("<m:Add xmlns:m=\"http://elsewhere/\"><A>1</A></m:Add>"));
    KalvorBlock* block = nullptr;
    // The code is -1, and as the report prints codes as unsigned hexadecimal it appears there as
    // 0xffffffff.
    EXPECT_EQ(ParseRequestCommon(env, "Add", &block), SAMPLE_E_FOREIGN_NAMESPACE);
    EXPECT_EQ(read_all(log),
              "ParseRequestCommon: Cannot match namespace\n"
              " ---> Kalvor Error Code: 0xffffffff\n");
    // The optional last argument takes the place of the namespace from the settings, so the same
    // envelope now passes.
    EXPECT_EQ(ParseRequestCommon(env, "Add", &block, "http://elsewhere/"), 0);
    fclose(log);
    KalvorEnvelopeRelease(env);
}

TEST_F(Helpers, ResponseCommonIsNamedAfterTheSettings) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    for (const auto* settings : {&kResponseCommonUnderAnotherName, &kService}) {
        SetServiceHelperSettings(settings);
        StderrCapture err;
        // The spaces make this an invalid element name, so building stops at the body block. The
        // half-built envelope must not be handed out, hence the check that env is still NULL.
        EXPECT_EQ(CreateResponseCommon(&env, "not a name", &block, "urn:x"), KALVOR_E_INVALID_NAME);
        EXPECT_EQ(err.take(), std::string(settings->response_common_name) +
                                  ": Cannot add body part\n ---> Kalvor Error Code: 0x8000e\n");
        EXPECT_EQ(env, nullptr);
    }
}

// ---- Messaging header block ----------------------------------------------------

struct HeaderCase : Case {
    const char* async_flag;
    // A negative count means that no hopcount element is asked for; 0 is a real value and is sent.
    int hop_count;
    std::vector<std::string> paths;
    const char* layout;
    const char* printed;
};

using MessagingHeader = HelpersTable<HeaderCase>;

TEST_P(MessagingHeader, HoldsTheAskedElementsInTheHeaderNamespace) {
    std::vector<char*> paths;
    // The interface takes plain char pointers. They point into the strings of the case, which
    // outlive the call.
    for (const std::string& p : c.paths) paths.push_back(const_cast<char*>(p.c_str()));
    KalvorEnvelope* env = nullptr;
    KalvorBlock* body = nullptr;
    StderrCapture err;
    ASSERT_EQ(CreateRequestCommon(&env, "Add", c.async_flag, c.hop_count, paths.data(),
                                  static_cast<int>(paths.size()), &body),
              0);
    EXPECT_EQ(err.take(), c.printed);

    KalvorBlock* header = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetHeaderBlockMB(env, "kalvor-header-block", &header), 0);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(in_namespace(header, kHeaderNs));
    EXPECT_EQ(layout(header, kHeaderNs), c.layout);

    std::string text = serialize(env);
    // Only the asynchronous cases have a ttl in their layout, so the layout also decides whether
    // these values are checked.
    if (std::string(c.layout).find("ttl") != std::string::npos) {
        int ttl = 0;
        KalvorBlockGetChildValueMB(header, "ttl", "int", &ttl);
        EXPECT_EQ(ttl, 80);
        EXPECT_EQ(string_child(header, "async"), "true");
        EXPECT_NE(text.find("kalvor-header:type=\"second\""), std::string::npos) << text;
    }
    // Stays NULL in the cases without a forwarder; the loop below then has to count no paths at
    // all.
    KalvorXMLElm* forwarder = nullptr;
    KalvorBlockGetChildMB(header, "forwarder", &forwarder);
    if (c.hop_count >= 0) {
        int hop = -1;
        EXPECT_EQ(KalvorXMLElmGetChildValueMB(forwarder, "hopcount", "int", &hop), 0);
        EXPECT_EQ(hop, c.hop_count);
    }
    size_t i = 0;
    for (KalvorXMLElm* child = nullptr; KalvorXMLElmGetNextChild(forwarder, &child) == 0 && child;) {
        if (name_of(child) != "forward_path") continue;
        KalvorString* value = nullptr;
        KalvorXMLElmGetValueMB(child, "string", &value);
        // Guards the index in the next line against a surplus path. The comparison after the loop
        // catches a missing one.
        ASSERT_LT(i, c.paths.size());
        EXPECT_EQ(take_text(value), c.paths[i++]);
    }
    EXPECT_EQ(i, c.paths.size());

    // The body block follows, in the service namespace with the prefix "m".
    EXPECT_EQ(name_of(body), "Add");
    EXPECT_TRUE(in_namespace(body, kServiceNs));
    EXPECT_NE(text.find("<m:Add"), std::string::npos);
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MessagingHeader,
    ::testing::Values(HeaderCase{"SyncIsAnEmptyBlock", "false", -1, {}, "", ""},
                      HeaderCase{"OnlyExactTrueIsAsync", "True", -1, {}, "", ""},
                      HeaderCase{"Async", "true", -1, {}, "ttl async", ""},
                      HeaderCase{"HopCountZeroIsSent", "false", 0, {}, "forwarder(hopcount)", ""},
                      HeaderCase{"PathsWithoutHopCount",
                                 "false",
                                 -1,
                                 {"a", "b", "c"},
                                 "forwarder(forward_path forward_path forward_path)",
                                 "path_num = 3\nforwardPathList[0] = a\nforwardPathList[1] = b\n"
                                 "forwardPathList[2] = c\n"},
                      HeaderCase{"Everything",
                                 "true",
                                 2,
                                 {"http://h/x"},
                                 "ttl async forwarder(hopcount forward_path)",
                                 "path_num = 1\nforwardPathList[0] = http://h/x\n"}),
    case_name);

// ---- The messaging server's answer -------------------------------------------------

struct AnswerCase : Case {
    std::string body;
    std::string header;
    int code;  // -2: any non-zero code
    const char* message_id;
    // Only a prefix, because the rest may hold a toolkit code that the table does not fix. An
    // empty string leaves the output unchecked.
    const char* printed;  // prefix of standard error
};

using ServerAnswer = HelpersTable<AnswerCase>;

TEST_P(ServerAnswer, YieldsTheMessageId) {
    KalvorEnvelope* env = parse(soap(c.body, c.header));
    char* id = nullptr;
    StderrCapture err;
    int ret = ParseServerResponse(env, &id);
    std::string text = err.take();
    if (c.code == -2)
        EXPECT_NE(ret, 0);
    else
        EXPECT_EQ(ret, c.code);
    if (c.message_id)
        EXPECT_STREQ(id, c.message_id);
    else
        EXPECT_EQ(id, nullptr);
    EXPECT_EQ(text.substr(0, strlen(c.printed)), c.printed) << text;
    free(id);
    KalvorEnvelopeRelease(env);
}

// A fault from the server is printed and still returns 0, but without a message id. A caller that
// needs the id has to test the pointer as well as the return code.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServerAnswer,
    ::testing::Values(AnswerCase{"MessageId", "",
                                 std::string("<h:kalvor-header-block xmlns:h=\"") + kHeaderNs +
                                     "\"><message_id>m-42</message_id></h:kalvor-header-block>",
                                 0, "m-42", ""},
                      AnswerCase{"ForeignHeader", "",
                                 "<h:kalvor-header-block xmlns:h=\"http://elsewhere/\">"
                                 "<message_id>m-42</message_id></h:kalvor-header-block>",
                                 SAMPLE_E_GENERIC, nullptr,
                                 "ParseServerResponse function error: Cannot match namespace\n"
                                 " ---> Kalvor Error Code: 0x10000001\n"},
                      AnswerCase{"Fault",
                                 "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                 "<faultstring>store full</faultstring></SOAP-ENV:Fault>",
                                 "", 0, nullptr, "Fault message:\n    faultcode: SOAP-ENV:Server\n"},
                      AnswerCase{"NoHeader", "", "", -2, nullptr,
                                 "ParseServerResponse function error: Cannot get message_id\n"}),
    case_name);

// ---- String parameters ---------------------------------------------------------------

struct ParameterCase : Case {
    const ClientHelperSettings* settings;
    bool present;
    bool fails;
};

using StringParameter = HelpersTable<ParameterCase>;

TEST_P(StringParameter, CopiesTheTextOrTellsItIsAbsent) {
    SetClientHelperSettings(c.settings);
    // The accented text takes 10 bytes for 8 characters, so a copy sized by characters would come
    // out short. The &amp; shows that the parsed value is returned and not the raw markup.
    KalvorEnvelope* env =
        parse(soap(std::string("<m:R xmlns:m=\"urn:x\">") +
                   (c.present ? "<code>\xC3\xA9t\xC3\xA9 &amp; co</code>" : "") + "</m:R>"));
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "R", &block);
    // Deliberately neither NULL nor a valid pointer: the helper has to set it to NULL itself when
    // the parameter is absent. That holds for the failing case too, as free is called on it at the
    // end.
    char* text = reinterpret_cast<char*>(1);
    StderrCapture err;
    int ret = GetStringParameter(block, "code", &text);
    std::string printed = err.take();
    if (c.fails) {
        EXPECT_EQ(ret, KALVOR_E_NO_ELEMENT);
        EXPECT_NE(printed.find("Cannot get value of parameter"), std::string::npos) << printed;
    } else {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(printed, "");
        if (c.present)
            EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9 & co");
        else
            EXPECT_EQ(text, nullptr);
    }
    free(text);
    KalvorEnvelopeRelease(env);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StringParameter,
    ::testing::Values(ParameterCase{"LengthCopyPresent", &kLengthCopy, true, false},
                      ParameterCase{"LengthCopyAbsent", &kLengthCopy, false, false},
                      ParameterCase{"AllocatorCopyPresent", &kAllocatorCopy, true, false},
                      ParameterCase{"AllocatorCopyAbsent", &kAllocatorCopy, false, false},
                      ParameterCase{"NoPresenceTestPresent", &kNoPresenceTest, true, false},
                      ParameterCase{"NoPresenceTestAbsentIsTheToolkitsAnswer", &kNoPresenceTest, false,
                                    true}),
    case_name);

TEST_F(Helpers, ExitStatusNeverReadsAsSuccess) {
    EXPECT_EQ(SampleExitStatus(0), 0);
    EXPECT_EQ(SampleExitStatus(KALVOR_E_CONNECT), KALVOR_E_CONNECT);
    // The system keeps only the low 8 bits of an exit status. 0x80100 ends in 00 and would read as
    // success, so it becomes 1, while 0x80021 ends in 0x21 and passes unchanged.
    EXPECT_EQ(SampleExitStatus(0x80100), 1);
}

}  // namespace
