// The toolkit's limits on a request, at the services behind the stack's web
// server: each hostile shape is refused with its own Client fault before
// the tree is built, at every service (a column of the table), while an
// envelope of 16 MiB is still answered; and the web server's body limit
// agrees with the services' request cap. Every way of sending a request in
// an encoding (encoding_tricks.h) is read, or refused, by a service and by
// the messaging server alike, each in the encoding it counts the markup in.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <cctype>
#include <string>
#include <tuple>

#include "encoding_tricks.h"
#include "envelope_text.h"
#include "raw_http.h"
#include "stack_env.h"

namespace {

using kalvor_test::repeated;
using kalvor_test::tag_with_attributes;

struct Endpoint {
    const char* name;
    const char* path;
    std::string open, close;  // the method block around the payload
    const char* answer;       // the answer's body block
};

const Endpoint kEndpoints[] = {
    {"Tallyx", "/cgi-bin/TallyxService.cgi",
     "<m:Add xmlns:m=\"" KALVOR_SERVICES_NS("/samples/Tallyx/") "\"><A>1</A><B>2</B>", "</m:Add>",
     "AddResponse"},
    {"Salutor", "/cgi-bin/Salutor.cgi",
     "<m:Hello xmlns:m=\"" KALVOR_SERVICES_NS("/samples/Hello/") "\"><MyName xmlns=\"\">Kalvor</MyName>",
     "</m:Hello>", "HelloResponse"},
    {"Dictionary", "/Vocabrix/Vocabrixv06.asmx", "<m:GetDicList xmlns:m=\"" VOCABRIX_NAMESPACE "\">",
     "</m:GetDicList>", "GetDicListResponse"},
};

std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS "\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct Shape {
    const char* name;
    std::string payload;      // inside the method block
    const char* faultstring;  // a part of it; "" = the answer is expected
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> s = {
        {"SixteenMebibytes", "<Pad>" + std::string(16u << 20, 'x') + "</Pad>", ""},
        {"HundredThousandAttributes", tag_with_attributes("Pad", 100000, "a", ""),
         "a start tag has more than 256 attributes"},
        {"HundredThousandNamespaceDeclarations", tag_with_attributes("Pad", 100000, "xmlns:p", "urn:"),
         "more than 256 namespace declarations are in scope"},
        // The node budget of the default 64 MiB limit: 2097152.
        {"OverTheNodeBudget", repeated("<a/>", 2100000), "the document has more than 2097152 nodes"},
        {"UndeclaredPrefix", "<p:Pad/>", "Namespace prefix p on Pad is not defined"},
    };
    return s;
}

// The faultstring of an answer, or "(answer)" when its first body block is
// `answer`; what else came back otherwise.
std::string outcome(const stack_test::HttpAnswer& a, const char* answer) {
    kalvor::Envelope env;
    if (int rc = kalvor::parse(a.body, env))
        return "(no envelope: " + std::string(KalvorGetErrorString(rc)) + ") " + a.body.substr(0, 200);
    KalvorBlock* block = kalvor::first_body_block(env.get());
    if (kalvor::is_fault(env.get()))
        return kalvor::child_text(block, "faultstring").value_or("(no faultstring)");
    if (block && kalvor::local_name(block) == answer) return "(answer)";
    return "(unexpected " + (block ? kalvor::local_name(block) : std::string("empty body")) + ")";
}

class RequestShape : public testing::TestWithParam<std::tuple<Shape, Endpoint>> {};

TEST_P(RequestShape, IsAnsweredOrRefusedWithItsOwnFault) {
    const auto& [shape, endpoint] = GetParam();
    stack_test::HttpAnswer a =
        stack_test::http("POST", endpoint.path, envelope(endpoint.open + shape.payload + endpoint.close));
    std::string got = outcome(a, endpoint.answer);
    if (!*shape.faultstring) {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(got, "(answer)");
    } else {
        EXPECT_EQ(a.status, 500);
        EXPECT_NE(got.find(shape.faultstring), std::string::npos) << got;
        EXPECT_EQ(got.rfind("The request", 0), 0u) << got;  // the runner's Client fault
    }
}

INSTANTIATE_TEST_SUITE_P(Services, RequestShape,
                         testing::Combine(testing::ValuesIn(shapes()), testing::ValuesIn(kEndpoints)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// A request one byte over the cap (64 MiB) passes the web server and hears
// the toolkit's own SOAP fault, from a service and from the messaging
// server alike, in the connection type under test; the web server's limit
// lies just above, and a request far beyond it is refused before its body
// is read.
TEST(RequestCap, JustOverItTheProgramAnswersAndFarOverItTheWebServerRefuses) {
    const size_t cap = 64u << 20;
    // Only the size counts: the program refuses it before reading a byte.
    const std::string body(cap + 1, 'x');
    const std::string base = kalvor_test::service_base_path();
    for (const std::string& path : {base + "TallyxService.cgi", base + "soapInterface.cgi"}) {
        SCOPED_TRACE(path);
        stack_test::HttpAnswer a = stack_test::http("POST", path, body);
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(outcome(a, ""), "The request is larger than the limit of 67108864 bytes");

        std::string raw = stack_test::exchange(
            kalvor_test::stack_port(), "POST " + path +
                                           " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                           "Content-Length: 1073741824\r\n\r\n");
        EXPECT_EQ(raw.rfind("HTTP/1.0 413", 0), 0u) << raw.substr(0, 200);
    }
}

// ---- encodings -------------------------------------------------------

// A reader of requests on the stack, of the connection type under test.
struct Reader {
    const char* name;
    const char* program;
    const char* ns;
    bool messaging;  // its faults name the toolkit's error text
};

const Reader kReaders[] = {
    {"Tallyx", "TallyxService.cgi", KALVOR_SERVICES_NS("/samples/Tallyx/"), false},
    {"Messaging", "soapInterface.cgi", KALVOR_SERVICES_NS("/samples/Deferix/"), true},
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

// What a Client fault for the toolkit's code rc says.
std::string refusal_text(int rc, bool messaging) {
    if (messaging) return KalvorGetErrorString(rc);
    switch (rc) {
    case KALVOR_E_ENCODING: return "character encoding is unknown, or its text is not valid in it";
    case KALVOR_E_MALFORMED_XML: return "not well-formed XML";
    case KALVOR_E_TOO_MANY_ATTRIBUTES: return "a start tag has more than 256 attributes";
    default: return KalvorGetErrorString(rc);
    }
}

// POSTs bytes with the charset named in Content-Type (nullptr: a media type
// alone).
stack_test::HttpAnswer post_in(const std::string& path, const char* charset, const std::string& bytes) {
    const std::string raw =
        stack_test::exchange(kalvor_test::stack_port(),
                             "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml" +
                                 (charset ? std::string("; charset=") + charset : "") +
                                 "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
    stack_test::HttpAnswer a;
    if (raw.compare(0, 5, "HTTP/") != 0) return a;
    a.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    a.body = raw.substr(raw.find("\r\n\r\n") + 4);
    return a;
}

class RequestEncoding : public testing::TestWithParam<std::tuple<kalvor_test::EncodingTrick, Reader>> {};

TEST_P(RequestEncoding, IsReadInTheEncodingItsMarkupIsCountedIn) {
    const auto& [trick, reader] = GetParam();
    const std::string path = kalvor_test::service_base_path() + reader.program;
    auto request = [&, ns = reader.ns](const std::string& payload) {
        return trick.bytes("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS
                           "\"><SOAP-ENV:Body><m:Add xmlns:m=\"" +
                           std::string(ns) + "\"><A>1</A><B>2</B>" + payload +
                           "</m:Add></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    };
    stack_test::HttpAnswer benign = post_in(path, trick.charset, request(""));
    stack_test::HttpAnswer hostile =
        post_in(path, trick.charset, request(tag_with_attributes("Pad", 100000, "a", "")));
    if (trick.rc == KALVOR_OK) {
        EXPECT_EQ(benign.status, 200);
        EXPECT_EQ(outcome(benign, "AddResponse"), "(answer)");
    } else {
        EXPECT_EQ(benign.status, 500);
        EXPECT_NE(outcome(benign, "").find(refusal_text(trick.rc, reader.messaging)), std::string::npos)
            << outcome(benign, "");
    }
    const int hostile_rc = trick.rc == KALVOR_OK ? KALVOR_E_TOO_MANY_ATTRIBUTES : trick.rc;
    EXPECT_EQ(hostile.status, 500);
    EXPECT_NE(outcome(hostile, "").find(refusal_text(hostile_rc, reader.messaging)), std::string::npos)
        << outcome(hostile, "");
}

INSTANTIATE_TEST_SUITE_P(Readers, RequestEncoding,
                         testing::Combine(testing::ValuesIn(kalvor_test::encoding_tricks()),
                                          testing::ValuesIn(kReaders)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// A client of the toolkit set to any of these charsets talks to a service
// and to the messaging server of the toolkit: its request is written in
// the charset, named in Content-Type, and read in it (UTF-16 with the byte
// order mark the toolkit writes).
class ClientCharset : public testing::TestWithParam<std::tuple<const char*, Reader>> {};

TEST_P(ClientCharset, IsReadByTheServices) {
    const auto& [charset, reader] = GetParam();
    kalvor::Envelope request;
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, kalvor::out_ptr(request)), KALVOR_OK);
    KalvorBlock* add = nullptr;
    KalvorEnvelopeAddBodyBlockMB(request.get(), "Add", &add);
    KalvorBlockSetNamespaceMB(add, reader.ns, "m");
    double a = 1, b = 2;
    KalvorBlockSetChildValueMB(add, "A", "double", &a);
    KalvorBlockSetChildValueMB(add, "B", "double", &b);
    kalvor::Transport t;
    ASSERT_EQ(KalvorTransportCreate(kalvor::out_ptr(t)), KALVOR_OK);
    KalvorTransportSetURL(
        t.get(), (kalvor_test::stack_url() + kalvor_test::service_base_path() + reader.program).c_str());
    ASSERT_EQ(KalvorTransportSetCharset(t.get(), charset), KALVOR_OK);
    kalvor::Envelope response;
    const char* detail = "";
    const int rc = KalvorTransportInvoke(t.get(), request.get(), kalvor::out_ptr(response));
    KalvorTransportGetLastErrorDetail(t.get(), &detail);
    ASSERT_EQ(rc, KALVOR_OK) << detail;
    KalvorBlock* block = kalvor::first_body_block(response.get());
    EXPECT_EQ(kalvor::local_name(block), "AddResponse")
        << kalvor::child_text(block, "faultstring").value_or("");
    EXPECT_EQ(kalvor::child_text(block, "Result").value_or(""), "3");
}

INSTANTIATE_TEST_SUITE_P(Readers, ClientCharset,
                         testing::Combine(testing::Values("UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-7",
                                                          "ISO-2022-JP", "Shift_JIS", "ISO-8859-1"),
                                          testing::ValuesIn(kReaders)),
                         [](const auto& i) {
                             std::string name = std::get<0>(i.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
