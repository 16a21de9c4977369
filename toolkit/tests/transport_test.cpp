// The HTTP transport against a scripted peer: an HTTP server on 127.0.0.1
// that records the requests and sends back raw bytes. Every test runs over
// both of the transport's paths for plain http: the direct one and libcurl;
// the answers and failures also with both calls, the envelope one and the
// one that posts and hands back bytes.
#include <kalvor/KalvorClient.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "encoding_tricks.h"
#include "envelope_text.h"
#include "loopback_port.h"
#include "scripted_peer.h"
#include "string_text.h"

namespace {

using transport_test::ScriptedPeer;

// The transport's two paths for plain http: KALVOR_TRANSPORT_LIBCURL=1 sends
// it through libcurl, as https goes.
enum class Path { Direct, Libcurl };

const char* name_of(Path p) { return p == Path::Direct ? "Direct" : "Libcurl"; }

// Shared by the suites below, so that each case is run on both paths.
const auto kPaths = testing::Values(Path::Direct, Path::Libcurl);

// Chooses the path for the life of a test.
class OnPath {
public:
    // The variable holds for the whole process and must be set before the transport under test is
    // created. Direct sets nothing and relies on the variable being absent.
    explicit OnPath(Path p) {
        if (p == Path::Libcurl) setenv("KALVOR_TRANSPORT_LIBCURL", "1", 1);
    }
    ~OnPath() { unsetenv("KALVOR_TRANSPORT_LIBCURL"); }
    // A copy would remove the variable in its own destructor while the first object still needs
    // it.
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
};

const char* kEnvOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>";
const char* kEnvClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string answer_xml(const std::string& text, const char* declaration = "") {
    // The text goes in byte for byte, without escaping or recoding. Cases can therefore pass
    // EUC-JP or ISO-8859-1 bytes, and must not pass markup characters they don't mean as markup.
    return std::string(declaration) + kEnvOpen + "<EchoResponse><Text>" + text + "</Text></EchoResponse>" +
           kEnvClose;
}

std::string fault_xml() {
    return std::string(kEnvOpen) +
           "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
           "<faultstring>it broke</faultstring></SOAP-ENV:Fault>" +
           kEnvClose;
}

std::string http(const char* status, const char* content_type, const std::string& body, bool keep = false) {
    // An empty content type leaves that header out. With keep the Connection header is left out
    // too, and in HTTP/1.1 the connection then stays open. The length counts bytes and not
    // characters.
    std::string r = std::string("HTTP/1.1 ") + status + "\r\n";
    if (*content_type) r += std::string("Content-Type: ") + content_type + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + (keep ? "" : "\r\nConnection: close") +
           "\r\n\r\n" + body;
}

std::string chunked(const char* status, const std::string& body, size_t piece) {
    std::string r = std::string("HTTP/1.1 ") + status +
                    "\r\nContent-Type: text/xml; charset=utf-8\r\n"
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    // Ten bytes in pieces of 7 go out as a chunk of size 7 and one of size 3, then the closing 0.
    // Sizes are written in hex, so a piece of 4096 is announced as 1000. piece must be above zero,
    // or the loop would not advance.
    for (size_t at = 0; at < body.size(); at += piece) {
        std::string part = body.substr(at, piece);
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        r += size + part + "\r\n";
    }
    return r + "0\r\n\r\n";
}

// Builds an Echo request with one Text child. The text is read as UTF-8 by the tests that pass
// other than ASCII, and the caller releases the envelope.
KalvorEnvelope* echo_request(const char* text) {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* s = nullptr;
    KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "Echo", &block);
    KalvorStringCreateWithMB(text, &s);
    KalvorBlockSetChildValueMB(block, "Text", "string", &s);
    KalvorStringRelease(s);
    return env;
}

std::string child_text(KalvorEnvelope* env, const char* block_name, const char* child) {
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, block_name, &block);
    KalvorString* s = nullptr;
    if (!block || KalvorBlockGetChildValueMB(block, child, "string", &s) != KALVOR_OK) return "(none)";
    return kalvor_test::take_text(s);
}

// The two calls: an envelope posted and its answer parsed, or bytes posted
// and the answer's bytes handed back.
enum class Call { Envelope, Bytes };

const char* name_of(Call c) { return c == Call::Envelope ? "Envelope" : "Bytes"; }

const auto kCalls = testing::Values(Call::Envelope, Call::Bytes);

struct Outcome {
    int rc;
    long status;
    std::string detail;
    // Owned by the caller of post(), who releases it when it is set.
    KalvorEnvelope* response;  // parsed from the answer's bytes for Call::Bytes
    std::string bytes;         // Call::Bytes: the answer as handed back
    std::string charset;       // Call::Bytes: the answer's Content-Type charset
    // Stays -1 for an envelope call, which has no such result; a bytes call puts its own flag
    // here.
    int is_fault = -1;
};

// The request the Bytes call sends: what the Envelope call would write.
std::string request_bytes(KalvorEnvelope* request) {
    KalvorByteArray* bytes = nullptr;
    KalvorByteArrayCreate(&bytes);
    KalvorEnvelopeGetCharEncodingString(request, nullptr, bytes);
    const void* begin = nullptr;
    size_t size = 0;
    KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size);
    // Copied out before the array that holds the bytes is released.
    std::string text(static_cast<const char*>(begin), size);
    KalvorByteArrayRelease(bytes);
    return text;
}

// Creates a transport, posts one Echo request by the chosen call and gathers everything the tests
// compare. 0 for max_response or total_ms leaves the transport's own default in place, so tests
// can check the defaults as well.
Outcome post(const std::string& url, size_t max_response = 0, long total_ms = 0, Call call = Call::Envelope) {
    KalvorTransport* t = nullptr;
    EXPECT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    EXPECT_EQ(KalvorTransportSetURL(t, url.c_str()), KALVOR_OK);
    if (max_response) KalvorTransportSetMaxResponseSize(t, max_response);
    if (total_ms) KalvorTransportSetTimeouts(t, 0, total_ms);
    KalvorEnvelope* request = echo_request("hello");
    // All fields start at zero or null except is_fault, so response is null when the call fails
    // without setting it.
    Outcome o{};
    if (call == Call::Envelope) {
        o.rc = KalvorTransportInvoke(t, request, &o.response);
    } else {
        const std::string body = request_bytes(request);
        KalvorByteArray* answer = nullptr;
        o.rc = KalvorTransportInvokeBytes(t, body.data(), body.size(), &answer, &o.is_fault);
        const char* charset = nullptr;
        // Asked for after failed calls too, and has to give a string each time: without a charset
        // it is empty, not null.
        EXPECT_EQ(KalvorTransportGetAnswerCharset(t, &charset), KALVOR_OK);
        o.charset = charset;
        if (o.rc == KALVOR_OK) {
            const void* begin = nullptr;
            size_t size = 0;
            KalvorByteArrayGetBeginSizeConst(answer, &begin, &size);
            o.bytes.assign(static_cast<const char*>(begin), size);
            KalvorByteArrayRelease(answer);
            // Parses the bytes with the charset from the Content-Type, or with null when there was
            // none, which leaves the choice to the document itself. Both calls thus end with a
            // parsed response and share the checks that follow.
            EXPECT_EQ(KalvorEnvelopeCreateFromBytes(o.charset.empty() ? nullptr : o.charset.c_str(),
                                                    o.bytes.data(), o.bytes.size(), &o.response),
                      KALVOR_OK);
        } else {
            // A failed call must not leave an array behind for the caller to release.
            EXPECT_EQ(answer, nullptr);
        }
    }
    // Read before the transport is released, and after failures too: 0 means that no answer came,
    // while a cut or oversized answer still has its status.
    KalvorTransportGetHTTPStatus(t, &o.status);
    const char* detail = nullptr;
    KalvorTransportGetLastErrorDetail(t, &detail);
    o.detail = detail;
    KalvorEnvelopeRelease(request);
    KalvorTransportRelease(t);  // the response outlives the transport
    return o;
}

// ---- answers and refusals, scripted -------------------------------------

struct Exchange {
    // Becomes the first part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // The raw bytes the peer sends, status line included. An empty string makes it close the
    // connection without answering.
    std::string response;
    // A Fault counts as a successful call and has KALVOR_OK here, whatever its HTTP status.
    int rc;
    long status;
    const char* text;  // EchoResponse/Text, or the faultstring when a Fault
    // 0 keeps the transport's built-in cap.
    size_t max_response = 0;
};

// An answer whose EchoResponse start tag carries n attributes
// (kalvor_test::tag_with_attributes).
std::string answer_with_attributes(int n, const char* name_prefix, const char* value_prefix) {
    return std::string(kEnvOpen) +
           kalvor_test::tag_with_attributes("EchoResponse", n, name_prefix, value_prefix, ">") +
           "<Text>x</Text></EchoResponse>" + kEnvClose;
}

std::vector<Exchange> exchanges() {
    std::string big(64 << 10, 'x');
    return {
        {"Answer200", http("200 OK", "text/xml; charset=utf-8", answer_xml("h\xc3\xa9llo")), KALVOR_OK, 200,
         "h\xc3\xa9llo"},
        {"FaultUnder500", http("500 Internal Server Error", "text/xml; charset=utf-8", fault_xml()),
         KALVOR_OK, 500, "it broke"},
        {"FaultUnderAnyStatus", http("400 Bad Request", "text/xml", fault_xml()), KALVOR_OK, 400, "it broke"},
        {"Chunked", chunked("200 OK", answer_xml("chunks"), 7), KALVOR_OK, 200, "chunks"},
        {"NoCharsetAnywhere", http("200 OK", "text/xml", answer_xml("h\xc3\xa9llo")), KALVOR_OK, 200,
         "h\xc3\xa9llo"},
        {"CharsetFromDeclaration",
         http("200 OK", "text/xml",
              answer_xml("\xbc\xad\xbd\xf1", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>")),
         KALVOR_OK, 200, "\xe8\xbe\x9e\xe6\x9b\xb8"},
        {"ContentTypeCharsetWins", http("200 OK", "text/xml; charset=\"ISO-8859-1\"", answer_xml("h\xe9llo")),
         KALVOR_OK, 200, "h\xc3\xa9llo"},
        // As Axis 1 answers: the value is an independent multiRef element.
        {"AnswerWithAMultiReference",
         http("200 OK", "text/xml",
              std::string(kEnvOpen) +
                  "<EchoResponse><Text href=\"#id0\"/></EchoResponse><multiRef id=\"id0\">shared</multiRef>" +
                  kEnvClose),
         KALVOR_OK, 200, "shared"},
        // A service that refuses a header entry: the client reads its fault.
        {"MustUnderstandFault",
         http("500 Internal Server Error", "text/xml",
              std::string(kEnvOpen) +
                  "<SOAP-ENV:Fault><faultcode>SOAP-ENV:MustUnderstand</faultcode>"
                  "<faultstring>The header entry H must be understood</faultstring></SOAP-ENV:Fault>" +
                  kEnvClose),
         KALVOR_OK, 500, "The header entry H must be understood"},
        {"NotFound", http("404 Not Found", "text/html", "<html>gone</html>"), KALVOR_E_HTTP_STATUS, 404,
         nullptr},
        {"RedirectNotFollowed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n",
         KALVOR_E_HTTP_STATUS, 302, nullptr},
        {"ServerErrorWithoutEnvelope", http("500 Internal Server Error", "text/html", "<p>oops</p>"),
         KALVOR_E_HTTP_STATUS, 500, nullptr},
        {"NonFaultEnvelopeUnder404", http("404 Not Found", "text/xml", answer_xml("x")), KALVOR_E_HTTP_STATUS,
         404, nullptr},
        {"EmptyBody", http("200 OK", "text/xml", ""), KALVOR_E_EMPTY_RESPONSE, 200, nullptr},
        {"MalformedAnswer", http("200 OK", "text/xml", "<SOAP-ENV:Envelope"), KALVOR_E_MALFORMED_XML, 200,
         nullptr},
        {"ChunkedOverTheCap", chunked("200 OK", answer_xml(big), 4096), KALVOR_E_RESPONSE_TOO_LARGE, 200,
         nullptr, 16 << 10},
        {"DeclaredOverTheCap", http("200 OK", "text/xml", answer_xml(big)), KALVOR_E_RESPONSE_TOO_LARGE, 200,
         nullptr, 16 << 10},
        // No cap set: the built-in 64 MiB refuses the length as soon as it
        // is declared, before a byte of the body.
        {"DeclaredOverTheDefaultCap",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 67108865\r\nConnection: "
         "close\r\n\r\n" +
             answer_xml("x"),
         KALVOR_E_RESPONSE_TOO_LARGE, 200, nullptr},
        {"AnswerWithTooManyAttributes", http("200 OK", "text/xml", answer_with_attributes(100000, "a", "")),
         KALVOR_E_TOO_MANY_ATTRIBUTES, 200, nullptr},
        {"AnswerWithTooManyNamespaceDeclarations",
         http("200 OK", "text/xml", answer_with_attributes(100000, "xmlns:p", "urn:")),
         KALVOR_E_TOO_MANY_NAMESPACES, 200, nullptr},
        {"InterimAnswerFirst",
         "HTTP/1.1 100 Continue\r\n\r\n" + http("200 OK", "text/xml", answer_xml("after 100")), KALVOR_OK,
         200, "after 100"},
        {"LengthByClosing",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + answer_xml("eof"),
         KALVOR_OK, 200, "eof"},
        {"CutShort",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" +
             answer_xml("x"),
         KALVOR_E_TRANSPORT, 200, nullptr},
        {"NothingAtAll", "", KALVOR_E_EMPTY_RESPONSE, 0, nullptr},
        {"AnswerWithAnUndeclaredPrefix",
         http("200 OK", "text/xml", std::string(kEnvOpen) + "<p:EchoResponse/>" + kEnvClose),
         KALVOR_E_MALFORMED_XML, 200, nullptr},
    };
}

// googletest calls this to print a parameter. Without it a failure would print the raw fields, and
// some answers run to many kilobytes.
void PrintTo(const Exchange& x, std::ostream* os) { *os << x.name; }

class ScriptedExchange : public testing::TestWithParam<std::tuple<Exchange, Path, Call>> {};

// The body of a scripted answer sent in one piece (not chunked).
std::string sent_body(const std::string& response) {
    // Searches from the end, because an interim 100 answer has a blank line of its own before the
    // real head. This needs bodies without a blank line, which holds for the exchanges above.
    size_t end = response.rfind("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST_P(ScriptedExchange, GivesTheExpectedAnswerOrCode) {
    const Exchange& x = std::get<0>(GetParam());
    // Declared before post() creates the transport and kept until the test ends.
    OnPath path(std::get<1>(GetParam()));
    const Call call = std::get<2>(GetParam());
    ScriptedPeer peer(x.response);
    Outcome o = post(peer.url(), x.max_response, 0, call);
    EXPECT_EQ(o.rc, x.rc) << std::hex << o.rc << " " << o.detail;
    EXPECT_EQ(o.status, x.status);
    if (x.rc == KALVOR_OK) {
        ASSERT_NE(o.response, nullptr);
        EXPECT_EQ(o.detail, "");
        std::string got = child_text(o.response, "EchoResponse", "Text");
        // An answer without EchoResponse/Text is taken for a Fault and its faultstring compared
        // instead. If that is missing too, got stays "(none)" and the comparison with the expected
        // text fails.
        bool fault = got == "(none)";
        if (fault) got = child_text(o.response, "Fault", "faultstring");
        EXPECT_EQ(got, x.text);
        if (call == Call::Bytes) {
            // The text above was parsed from the bytes with the charset
            // handed back: the Content-Type's, or none.
            EXPECT_EQ(o.is_fault, fault ? 1 : 0);
            // The bytes handed back have the chunk sizes removed, so they differ from what was
            // sent; for chunked answers the parsed text above is the check.
            if (x.response.find("chunked") == std::string::npos) {
                EXPECT_EQ(o.bytes, sent_body(x.response));
            }
        }
        KalvorEnvelopeRelease(o.response);
    } else {
        // Each failure has to come with a text that explains it. The wording is left open here.
        EXPECT_NE(o.detail, "");
    }
}

// Combine runs every exchange on both paths and with both calls, four tests each, with names such
// as Chunked_Libcurl_Bytes.
INSTANTIATE_TEST_SUITE_P(Transport, ScriptedExchange,
                         testing::Combine(testing::ValuesIn(exchanges()), kPaths, kCalls),
                         [](const testing::TestParamInfo<std::tuple<Exchange, Path, Call>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    name_of(std::get<1>(i.param)) + "_" + name_of(std::get<2>(i.param));
                         });

// ---- hostile answers ----------------------------------------------------

// What a hostile server may send, each row ending as the row says on both
// paths (the two columns) within the time limit plus a margin, and using no
// more memory than the response cap allows: the same verdict whichever
// path reads it.
struct Hostile {
    const char* name;
    transport_test::Answer answer;
    int rc;
    long status;  // the status line read, 0 for none
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

constexpr long kHostileLimitMs = 1500;
constexpr size_t kHostileCap = 1 << 20;

// An answer's head and an envelope body, with the fields given (lines,
// each with its CRLF) instead of a Content-Length of the body's.
std::string head_and_body(const char* status_line, const std::string& fields, const std::string& body) {
    return std::string(status_line) + "\r\nContent-Type: text/xml\r\n" + fields + "\r\n" + body;
}

std::string length_field(size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

std::vector<Hostile> hostile_answers() {
    using transport_test::Answer;
    const std::string body = answer_xml("hostile");
    const std::string chunk_body = chunked("200 OK", body, 64).substr(chunked("200 OK", "", 1).size() - 5);
    const std::string chunked_field = "Transfer-Encoding: chunked\r\n";
    const size_t n = body.size();
    return {
        {"DuplicateContentLength", head_and_body("HTTP/1.1 200 OK", length_field(n) + length_field(n), body),
         KALVOR_E_TRANSPORT, 200},
        {"DifferingContentLengths",
         head_and_body("HTTP/1.1 200 OK", length_field(n) + length_field(n - 1), body), KALVOR_E_TRANSPORT,
         200},
        {"ContentLengthList",
         head_and_body("HTTP/1.1 200 OK",
                       "Content-Length: " + std::to_string(n) + ", " + std::to_string(n) + "\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"ContentLengthWithChunked",
         head_and_body("HTTP/1.1 200 OK", length_field(n) + chunked_field, chunk_body), KALVOR_E_TRANSPORT,
         200},
        {"SignedContentLength",
         head_and_body("HTTP/1.1 200 OK", "Content-Length: +" + std::to_string(n) + "\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"NegativeContentLength", head_and_body("HTTP/1.1 200 OK", "Content-Length: -1\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"EmptyContentLength", head_and_body("HTTP/1.1 200 OK", "Content-Length:\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"TransferEncodingIdentity",
         head_and_body("HTTP/1.1 200 OK", "Transfer-Encoding: identity\r\nConnection: close\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"TransferEncodingGzipChunked",
         head_and_body("HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked\r\n", chunk_body),
         KALVOR_E_TRANSPORT, 200},
        {"TransferEncodingChunkedTwice",
         head_and_body("HTTP/1.1 200 OK", "Transfer-Encoding: chunked, chunked\r\n", chunk_body),
         KALVOR_E_TRANSPORT, 200},
        {"Http09", body, KALVOR_E_TRANSPORT, 0},
        {"FourDigitStatus", head_and_body("HTTP/1.1 2000 OK", length_field(n), body), KALVOR_E_TRANSPORT, 0},
        {"StatusWithoutDigits", head_and_body("HTTP/1.1 OK", length_field(n), body), KALVOR_E_TRANSPORT, 0},
        {"Http2StatusLine", head_and_body("HTTP/2 200", length_field(n), body), KALVOR_E_TRANSPORT, 0},
        {"StatusOutOfRange", head_and_body("HTTP/1.1 999 Odd", length_field(n), body), KALVOR_E_HTTP_STATUS,
         999},
        {"NoContentWithABody", head_and_body("HTTP/1.1 204 No Content", length_field(n), body),
         KALVOR_E_EMPTY_RESPONSE, 204},
        {"InterimAnswerWithABody",
         "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\nhello" + http("200 OK", "text/xml", body),
         KALVOR_E_TRANSPORT, 100},
        {"SwitchingProtocols",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n" + body,
         KALVOR_E_TRANSPORT, 101},
        {"HeaderLineWithoutColon", head_and_body("HTTP/1.1 200 OK", length_field(n) + "Oops\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"SpaceBeforeColon",
         head_and_body("HTTP/1.1 200 OK", "Content-Length : " + std::to_string(n) + "\r\n", body),
         KALVOR_E_TRANSPORT, 200},
        {"FoldedHeaderLine",
         head_and_body("HTTP/1.1 200 OK", length_field(n) + "X-Folded: a\r\n b\r\n", body), KALVOR_OK, 200},
        {"NulInAHeader",
         head_and_body("HTTP/1.1 200 OK", length_field(n) + std::string("X-Nul: a\0b\r\n", 11), body),
         KALVOR_E_TRANSPORT, 200},
        {"ChunkSizeOverflow",
         head_and_body("HTTP/1.1 200 OK", chunked_field, "FFFFFFFFFFFFFFFFFF\r\n" + body), KALVOR_E_TRANSPORT,
         200},
        {"ChunkSizeNotHex", head_and_body("HTTP/1.1 200 OK", chunked_field, "zz\r\n" + body),
         KALVOR_E_TRANSPORT, 200},
        {"ChunkedWithoutLastChunk",
         head_and_body("HTTP/1.1 200 OK", chunked_field, chunk_body.substr(0, chunk_body.size() - 5)),
         KALVOR_E_TRANSPORT, 200},
        {"HeadCutShort", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Le", KALVOR_E_TRANSPORT, 200},
        {"OneHugeHeaderLine",
         head_and_body("HTTP/1.1 200 OK", length_field(n) + "X-Huge: " + std::string(128 << 10, 'h') + "\r\n",
                       body),
         KALVOR_E_RESPONSE_TOO_LARGE, 200},
        {"BareLineFeeds",
         "HTTP/1.1 200 OK\nContent-Type: text/xml\nContent-Length: " + std::to_string(n) + "\n\n" + body,
         KALVOR_OK, 200},
        {"StatusWithoutReason", head_and_body("HTTP/1.1 200", length_field(n), body), KALVOR_OK, 200},
        {"Http10Answer", head_and_body("HTTP/1.0 200 OK", length_field(n), body), KALVOR_OK, 200},
        {"ContentLengthWithLeadingZeros",
         head_and_body("HTTP/1.1 200 OK", "Content-Length: 000" + std::to_string(n) + "\r\n", body),
         KALVOR_OK, 200},
        // What must end at the limit, or at a cap, whatever the server goes on sending.
        {"InterimAnswerFlood", Answer::flooding("", "HTTP/1.1 100 Continue\r\n\r\n"),
         KALVOR_E_RESPONSE_TOO_LARGE, 100},
        {"HeaderFlood", Answer::flooding("HTTP/1.1 200 OK\r\n", "X-Flood: ffffffffffffffff\r\n"),
         KALVOR_E_RESPONSE_TOO_LARGE, 200},
        {"TrailerFlood",
         Answer::flooding(head_and_body("HTTP/1.1 200 OK", chunked_field, "5\r\nhello\r\n0\r\n"),
                          "X-Trailer: tttttttttttttttt\r\n"),
         KALVOR_E_RESPONSE_TOO_LARGE, 200},
        {"BodyFlood",
         Answer::flooding(head_and_body("HTTP/1.1 200 OK", chunked_field, ""),
                          "1000\r\n" + std::string(4096, 'b') + "\r\n"),
         KALVOR_E_RESPONSE_TOO_LARGE, 200},
        {"DripOfOneByteASecond", Answer::dripping(http("200 OK", "text/xml", body), 1000), KALVOR_E_TIMEOUT,
         0},
        {"HeaderDrip", Answer::dripping("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(100, 's'), 50),
         KALVOR_E_TIMEOUT, 200},
    };
}

long peak_rss_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss * 1024L;
}

class HostileAnswer : public testing::TestWithParam<std::tuple<Hostile, Path>> {};

TEST_P(HostileAnswer, EndsAsTheRowSaysWithinTheLimitAndTheCap) {
    const auto& [h, path] = GetParam();
    OnPath on(path);
    ScriptedPeer peer(h.answer);
    const long rss_before = peak_rss_bytes();
    const auto started = std::chrono::steady_clock::now();
    Outcome o = post(peer.url(), kHostileCap, kHostileLimitMs);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.rc, h.rc) << std::hex << o.rc << " " << o.detail;
    EXPECT_EQ(o.status, h.status) << o.detail;
    if (o.rc == KALVOR_OK) {
        EXPECT_EQ(child_text(o.response, "EchoResponse", "Text"), "hostile");
        KalvorEnvelopeRelease(o.response);
    } else {
        EXPECT_NE(o.detail, "");
    }
    EXPECT_LT(took, std::chrono::milliseconds(kHostileLimitMs + 1500));
    EXPECT_LT(peak_rss_bytes() - rss_before, static_cast<long>(kHostileCap) + (32 << 20));
}

INSTANTIATE_TEST_SUITE_P(Transport, HostileAnswer,
                         testing::Combine(testing::ValuesIn(hostile_answers()), kPaths), [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    name_of(std::get<1>(i.param));
                         });

// ---- answers in every encoding ------------------------------------------

// A hostile answer is a hostile document too: each encoding trick
// (encoding_tricks.h) sent as an answer, with its charset in Content-Type,
// is read as the text it holds, or refused as the parser refuses it, and
// its twin with 100000 attributes is refused for them.
class AnswerEncoding : public testing::TestWithParam<std::tuple<kalvor_test::EncodingTrick, Path, Call>> {};

TEST_P(AnswerEncoding, IsReadInTheEncodingItsMarkupIsCountedIn) {
    const auto& [trick, path, call] = GetParam();
    OnPath on(path);
    const std::string content_type =
        trick.charset ? std::string("text/xml; charset=") + trick.charset : "text/xml";
    for (bool hostile : {false, true}) {
        SCOPED_TRACE(hostile ? "hostile" : "benign");
        const std::string answer =
            trick.bytes(std::string(kEnvOpen) + "<EchoResponse><Text>hello</Text>" +
                        (hostile ? kalvor_test::tag_with_attributes("Pad", 100000, "a", "") : "") +
                        "</EchoResponse>" + kEnvClose);
        ScriptedPeer peer(http("200 OK", content_type.c_str(), answer));
        Outcome o = post(peer.url(), 0, 0, call);
        const int rc = trick.rc == KALVOR_OK && hostile ? KALVOR_E_TOO_MANY_ATTRIBUTES : trick.rc;
        EXPECT_EQ(o.rc, rc) << o.detail;
        if (o.rc == KALVOR_OK) {
            EXPECT_EQ(child_text(o.response, "EchoResponse", "Text"), "hello");
            if (call == Call::Bytes) {
                EXPECT_EQ(o.bytes, answer);
            }
            KalvorEnvelopeRelease(o.response);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, AnswerEncoding,
                         testing::Combine(testing::ValuesIn(kalvor_test::encoding_tricks()), kPaths, kCalls),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    name_of(std::get<1>(i.param)) + "_" + name_of(std::get<2>(i.param));
                         });

// ---- the request on the wire --------------------------------------------

struct ActionCase {
    const char* name;
    const char* given;  // nullptr = none set
    // The header's value with its quotes. An action that is quoted already gets no second pair;
    // one that is empty or not set at all is sent as two quote marks.
    const char* header;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class RequestHeaders : public testing::TestWithParam<std::tuple<ActionCase, Path>> {};

std::string header(const std::string& request, const std::string& name) {
    // The line break in front and the colon behind keep the name from matching inside another
    // header or in the request line. The match is case-sensitive, so the tests also fix how the
    // transport spells its headers.
    size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos) return "(absent)";
    // Skips the line break (2), the name and the colon (1): a match for Host at 20 puts the value
    // at 20 + 4 + 3 = 27.
    at += name.size() + 3;
    size_t eol = request.find("\r\n", at);
    std::string value = request.substr(at, eol - at);
    // Drops the spaces after the colon. A value of nothing but spaces becomes empty; passing npos
    // to substr would throw.
    return value.substr(value.find_first_not_of(' ') == std::string::npos ? value.size()
                                                                          : value.find_first_not_of(' '));
}

TEST_P(RequestHeaders, CarryTheCharsetAndTheActionQuotedOnce) {
    const ActionCase& c = std::get<0>(GetParam());
    OnPath path(std::get<1>(GetParam()));
    ScriptedPeer peer(http("200 OK", "text/xml", answer_xml("ok")));
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetURL(t, peer.url().c_str()), KALVOR_OK);
    // The Null case does not make the call at all, so it shows what a transport sends by default.
    if (c.given) {
        ASSERT_EQ(KalvorTransportSetSOAPAction(t, c.given), KALVOR_OK);
    }
    ASSERT_EQ(KalvorTransportSetCharset(t, "ISO-8859-1"), KALVOR_OK);
    // The text is UTF-8 here and the charset set above is ISO-8859-1, so the transport has to
    // recode it: c3 a9 must reach the peer as e9.
    KalvorEnvelope* request = echo_request("h\xc3\xa9llo");
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_OK);
    if (response) KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
    KalvorTransportRelease(t);

    const std::string& r = peer.request();
    EXPECT_EQ(r.rfind("POST /soap HTTP/1.1\r\n", 0), 0u) << r.substr(0, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/xml; charset=ISO-8859-1");
    EXPECT_EQ(header(r, "SOAPAction"), c.header);
    EXPECT_EQ(header(r, "Expect"), "(absent)");
    std::string body = r.substr(r.find("\r\n\r\n") + 4);
    // Compared with the bytes that arrived. A length taken before the recoding would be one too
    // many, as the accented letter shrinks from two bytes to one.
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(body.size()));
    EXPECT_NE(body.find("ISO-8859-1"), std::string::npos) << body;  // the declaration
    // Left open at the end, since the start tag may carry attributes such as a type.
    EXPECT_NE(body.find("<Text"), std::string::npos);
    EXPECT_NE(body.find("h\xe9llo</Text>"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Transport, RequestHeaders,
    testing::Combine(testing::Values(ActionCase{"Unquoted", "urn:calc#Add", "\"urn:calc#Add\""},
                                     ActionCase{"AlreadyQuoted", "\"urn:calc#Add\"", "\"urn:calc#Add\""},
                                     ActionCase{"Null", nullptr, "\"\""}, ActionCase{"Empty", "", "\"\""}),
                     kPaths),
    [](const testing::TestParamInfo<std::tuple<ActionCase, Path>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + name_of(std::get<1>(i.param));
    });

// The tests below run once per path.
class EitherPath : public testing::TestWithParam<Path> {
protected:
    // The path is chosen while the fixture is built, before the test's body runs, and undone when
    // the fixture is destroyed after it.
    EitherPath() : path_(GetParam()) {}

private:
    OnPath path_;
};

INSTANTIATE_TEST_SUITE_P(Transport, EitherPath, kPaths,
                         [](const testing::TestParamInfo<Path>& i) { return std::string(name_of(i.param)); });

TEST_P(EitherPath, SendsLargeRequestsWithoutWaitingForContinue) {
    // A request over 1 MiB: without an empty Expect: header curl would send
    // "Expect: 100-continue" and wait before the body.
    ScriptedPeer peer(http("200 OK", "text/xml", answer_xml("ok")));
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetURL(t, peer.url().c_str()), KALVOR_OK);
    KalvorEnvelope* request = echo_request(std::string(1 << 20, 'y').c_str());
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_OK);
    if (response) KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
    KalvorTransportRelease(t);
    // Joins the peer's thread, which can end promptly because the transport has been released.
    EXPECT_EQ(header(peer.request(), "Expect"), "(absent)");
    // The Text alone is 1 MiB, so with the head and the markup a request that arrived whole is
    // larger than that.
    EXPECT_GT(peer.request().size(), size_t{1} << 20);
}

// The caller's bytes go out as they are, with the transport's charset and
// SOAPAction, on the connection an envelope call left open.
TEST_P(EitherPath, PostsTheCallersBytesAsTheyAre) {
    // The byte e9 is valid in the declared ISO-8859-1 but not as UTF-8 in this place. Recoding the
    // body or writing it out anew would show in the comparison at the end.
    const std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + std::string(kEnvOpen) +
                             "<Echo><Text>h\xe9llo " + std::string(1 << 20, 'y') + "</Text></Echo>" +
                             kEnvClose;
    const std::string second = answer_xml("two");
    // One script with two entries is one connection that carries two requests. The first answer
    // must leave it open, hence keep.
    ScriptedPeer peer({{http("200 OK", "text/xml", answer_xml("one"), /*keep=*/true),
                        http("200 OK", "text/xml; charset=utf-8", second, /*keep=*/true)}});
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetURL(t, peer.url().c_str()), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetSOAPAction(t, "urn:x#Echo"), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetCharset(t, "ISO-8859-1"), KALVOR_OK);
    KalvorEnvelope* request = echo_request("x");
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_OK);
    if (response) KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
    KalvorByteArray* answer = nullptr;
    int is_fault = -1;
    ASSERT_EQ(KalvorTransportInvokeBytes(t, body.data(), body.size(), &answer, &is_fault), KALVOR_OK);
    const void* begin = nullptr;
    size_t size = 0;
    KalvorByteArrayGetBeginSizeConst(answer, &begin, &size);
    // The bytes come back as sent, with nothing parsed or rewritten on the way.
    EXPECT_EQ(std::string(static_cast<const char*>(begin), size), second);
    EXPECT_EQ(is_fault, 0);
    const char* charset = nullptr;
    EXPECT_EQ(KalvorTransportGetAnswerCharset(t, &charset), KALVOR_OK);
    // From the second answer, whose Content-Type names it; the first had none, so the value
    // belongs to the latest call.
    EXPECT_STREQ(charset, "utf-8");
    KalvorByteArrayRelease(answer);
    KalvorTransportRelease(t);

    const std::string& wire = peer.request();
    // The first request starts at offset 0, so a search from 1 finds the second. The peer serves a
    // single connection here, so both must have come on it.
    size_t at = wire.find("POST /soap HTTP/1.1", 1);
    ASSERT_NE(at, std::string::npos) << "the second request came on another connection";
    const std::string r = wire.substr(at);
    EXPECT_EQ(header(r, "Content-Type"), "text/xml; charset=ISO-8859-1");
    EXPECT_EQ(header(r, "SOAPAction"), "\"urn:x#Echo\"");
    EXPECT_EQ(header(r, "Expect"), "(absent)");
    EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), body);
}

// ---- settings and failures without an answer ----------------------------

TEST(Transport, AcceptsOnlyHttpAndHttpsUrls) {
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    for (const char* ok : {"http://localhost/cgi-bin/x.cgi", "HTTPS://example.org:8443/"})
        EXPECT_EQ(KalvorTransportSetURL(t, ok), KALVOR_OK) << ok;
    for (const char* bad : {"", "ftp://example.org/", "file:///etc/passwd", "http://", "example.org/soap",
                            "http://a/b\r\nX-Injected: 1"})
        EXPECT_EQ(KalvorTransportSetURL(t, bad), KALVOR_E_URL) << bad;
    EXPECT_EQ(KalvorTransportSetURL(t, nullptr), KALVOR_E_URL);
    // Credentials in the URL go over https only.
    EXPECT_EQ(KalvorTransportSetURL(t, "https://user:secret@example.org/"), KALVOR_OK);
    EXPECT_EQ(KalvorTransportSetURL(t, "http://user:secret@example.org/"), KALVOR_E_URL);
    KalvorEnvelope* refused = echo_request("x");
    KalvorEnvelope* none = nullptr;
    EXPECT_EQ(KalvorTransportInvoke(t, refused, &none), KALVOR_E_URL);
    const char* detail = nullptr;
    KalvorTransportGetLastErrorDetail(t, &detail);
    EXPECT_STREQ(detail, "an http:// URL may not hold user information: credentials go over https only");
    KalvorEnvelopeRelease(refused);
    // Header text cannot end the header it goes in.
    EXPECT_EQ(KalvorTransportSetSOAPAction(t, "a\r\nX-Injected: 1"), KALVOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(KalvorTransportSetCharset(t, "utf-8\r\nX-Injected: 1"), KALVOR_E_ENCODING);
    KalvorTransportRelease(t);

    KalvorEnvelope* request = echo_request("x");
    KalvorEnvelope* response = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    EXPECT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_E_URL);  // none set
    EXPECT_EQ(response, nullptr);
    KalvorTransportRelease(t);
    KalvorEnvelopeRelease(request);
}

TEST_P(EitherPath, ReportsARefusedConnection) {
    const kalvor_test::LoopbackPort nobody(false);
    for (Call call : {Call::Envelope, Call::Bytes}) {
        SCOPED_TRACE(name_of(call));
        Outcome o = post(nobody.url("/soap"), 0, 0, call);
        EXPECT_EQ(o.rc, KALVOR_E_CONNECT) << o.detail;
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.detail, "");
    }
}

TEST_P(EitherPath, GivesUpOnASilentPeer) {
    for (Call call : {Call::Envelope, Call::Bytes}) {
        SCOPED_TRACE(name_of(call));
        // The empty string still counts as one entry: the peer reads the request and only then
        // falls silent, so the client times out waiting for the answer and not while connecting.
        ScriptedPeer peer("", /*silent=*/true);
        // post() is called with 0 for its time limit and sets none itself, which leaves this
        // variable to decide. It is removed right after the call, before the peer for the next
        // round starts.
        setenv("KALVOR_TIMEOUT_MS", "300", 1);  // the default comes from the environment
        Outcome o = post(peer.url(), 0, 0, call);
        unsetenv("KALVOR_TIMEOUT_MS");
        EXPECT_EQ(o.rc, KALVOR_E_TIMEOUT) << o.detail;
        EXPECT_EQ(o.response, nullptr);
        // 300 ms, given in seconds.
        EXPECT_EQ(o.detail, "timed out after 0.3 s");
    }
}

// Two calls on one transport, the second on the first one's connection when
// the server keeps it, on a new one when the server closed it unanswered.
TEST_P(EitherPath, KeepsTheConnectionAndOpensAnotherWhenTheServerClosedIt) {
    const std::string first = http("200 OK", "text/xml", answer_xml("one"), /*keep=*/true);
    const std::string second = http("200 OK", "text/xml", answer_xml("two"), /*keep=*/true);
    using Script = std::vector<std::vector<transport_test::Answer>>;
    for (const Script& script : {Script{{first, second}}, Script{{first, ""}, {second}}}) {
        ScriptedPeer peer(script);
        KalvorTransport* t = nullptr;
        ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
        ASSERT_EQ(KalvorTransportSetURL(t, peer.url().c_str()), KALVOR_OK);
        KalvorEnvelope* request = echo_request("x");
        for (const char* expected : {"one", "two"}) {
            KalvorEnvelope* response = nullptr;
            ASSERT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_OK) << expected << script.size();
            EXPECT_EQ(child_text(response, "EchoResponse", "Text"), expected);
            KalvorEnvelopeRelease(response);
        }
        KalvorEnvelopeRelease(request);
        KalvorTransportRelease(t);
    }
}

// A host name, no port of 80 and a query all reach the request line and Host.
TEST_P(EitherPath, NamesTheHostAndSendsTheQuery) {
    ScriptedPeer peer(http("200 OK", "text/xml", answer_xml("ok")));
    std::string port = peer.url().substr(std::string("http://127.0.0.1:").size());
    port = port.substr(0, port.find('/'));
    Outcome o = post("http://localhost:" + port + "/soap?x=1");
    EXPECT_EQ(o.rc, KALVOR_OK) << o.detail;
    if (o.response) KalvorEnvelopeRelease(o.response);
    EXPECT_EQ(peer.request().rfind("POST /soap?x=1 HTTP/1.1\r\n", 0), 0u) << peer.request().substr(0, 100);
    // The port belongs in Host because it is not the default 80, and the name is sent as written
    // in the URL, not as the address it resolves to.
    EXPECT_EQ(header(peer.request(), "Host"), "localhost:" + port);
}

TEST(Transport, RefusesNullArguments) {
    KalvorTransport* t = nullptr;
    KalvorEnvelope* env = nullptr;
    long status;
    const char* detail;
    EXPECT_EQ(KalvorTransportCreate(nullptr), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportInvoke(nullptr, nullptr, &env), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportGetHTTPStatus(nullptr, &status), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportGetLastErrorDetail(nullptr, &detail), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportRelease(nullptr), KALVOR_E_NULL_ARGUMENT);
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    // Now with a live transport, so it is the missing request that is refused and not the
    // transport.
    EXPECT_EQ(KalvorTransportInvoke(t, nullptr, &env), KALVOR_E_NULL_ARGUMENT);
    KalvorByteArray* answer = nullptr;
    int is_fault = 0;
    // Null data with a size of 1. The two calls after it leave out one result pointer each, so
    // that every pointer is tested by itself.
    EXPECT_EQ(KalvorTransportInvokeBytes(t, nullptr, 1, &answer, &is_fault), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportInvokeBytes(t, "x", 1, nullptr, &is_fault), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportInvokeBytes(t, "x", 1, &answer, nullptr), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorTransportGetAnswerCharset(t, nullptr), KALVOR_E_NULL_ARGUMENT);
    // The refused calls have not touched the caller's pointer, so there is nothing to release.
    EXPECT_EQ(answer, nullptr);
    KalvorTransportRelease(t);
}

}  // namespace
