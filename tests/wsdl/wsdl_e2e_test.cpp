// The services' WSDLs against the running stack: what GET ...?wsdl serves,
// and the messaging schemas over real messages. The peers that call the
// services from these WSDLs are the rows of peer_matrix_e2e_test.cpp.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "process.h"
#include "stack_env.h"

using kalvor_test::bin;
using kalvor_test::run;

namespace {

// Debian's interpreter, whose packages hold lxml.
const char* kPython = "/usr/bin/python3";

std::string script(const std::string& name) { return KALVOR_TEST_SOURCE_DIR "/tests/wsdl/" + name; }

// A status of 0 means no HTTP answer was obtained.
struct Http {
    int status = 0;
    std::string body;
};

// curl's -w puts a newline and the status code after the body. Splitting at the last newline keeps
// the body's own: "<a/>\n\n200" gives the body "<a/>\n" and status 200.
Http get(const std::string& url) {
    auto r = run({"curl", "-s", "-w", "\n%{http_code}", url});
    Http h;
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return h;
    h.status = std::atoi(r.out.c_str() + nl + 1);
    h.body = r.out.substr(0, nl);
    return h;
}

// Matches this exact spelling of the element only, and takes the first one; "" when there is none.
std::string address_of(const std::string& wsdl) {
    std::smatch m;
    std::regex address(R"(<soap:address location="([^"]*)\"/>)");
    return std::regex_search(wsdl, m, address) ? m[1].str() : "";
}

struct Served {
    const char* path;      // below the stack's URL
    const char* document;  // the tree's WSDL
};

// Each Served pair goes through both tests below.
class ServedWsdl : public ::testing::TestWithParam<Served> {};

// The document in canonical form (xmllint --c14n), "" when it is not XML.
std::string canonical(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    kalvor_test::write_file(path, text);
    auto r = run({"xmllint", "--c14n", path});
    return r.status == 0 ? r.out : "";
}

// The expected text is the tree's WSDL with its location attributes set to the requested URL. Both
// sides are compared in canonical form, so attribute order, quoting and the way empty elements are
// written do not count as differences.
TEST_P(ServedWsdl, IsTheTreesDocumentWithTheRequestsOwnAddress) {
    const Served& s = GetParam();
    std::string url = kalvor_test::stack_url() + s.path;
    std::string tree = kalvor_test::read_file(KALVOR_TEST_SOURCE_DIR "/" + std::string(s.document));
    // read_file gives "" for a missing file, so a wrong path stops the test here.
    ASSERT_FALSE(tree.empty()) << s.document;
    std::string dir = kalvor_test::temp_dir("served-wsdl");
    // Every location="..." is replaced. The match is case-sensitive, so a schemaLocation attribute
    // would be left alone and compared as it is.
    std::string own =
        canonical(dir, "own.wsdl",
                  std::regex_replace(tree, std::regex(R"(location="[^"]*")"), "location=\"" + url + "\""));
    ASSERT_FALSE(own.empty()) << s.document << " is not well-formed XML";
    // The address is checked separately because it is the one part that must differ from the tree.
    // A body that is not XML becomes "" in canonical form and cannot equal own, which was checked
    // to be non-empty.
    for (const char* query : {"?wsdl", "?WSDL"}) {
        Http h = get(url + query);
        EXPECT_EQ(h.status, 200) << url << query;
        EXPECT_EQ(address_of(h.body), url);
        EXPECT_EQ(canonical(dir, "served.wsdl", h.body), own)
            << "only the address may differ from " << s.document;
    }
}

// These are near misses: no query at all, a value after wsdl, another name, and a name that merely
// begins with wsdl. Each must get 405, so the query has to match as a whole, not by prefix.
TEST_P(ServedWsdl, AnyOtherGetIsStillRefused) {
    std::string url = kalvor_test::stack_url() + GetParam().path;
    for (const char* query : {"", "?wsdl=1", "?xsd", "?wsdlx"})
        EXPECT_EQ(get(url + query).status, 405) << query;
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServedWsdl,
    ::testing::Values(Served{"/cgi-bin/TallyxService.cgi", "samples/calc/TallyxService.wsdl"},
                      Served{"/cgi-bin/DeferixService.cgi", "samples/calc/DeferixService.wsdl"},
                      Served{"/cgi-bin/BazaretService.cgi", "samples/shopping/BazaretService.wsdl"},
                      Served{"/cgi-bin/BankService.cgi", "samples/transfer/BankService.wsdl"},
                      Served{"/cgi-bin/VolleonService.cgi", "samples/volleon/VolleonService.wsdl"},
                      Served{"/cgi-bin/Salutor.cgi", "samples/salutor/Salutor.wsdl"},
                      Served{"/Vocabrix/Vocabrixv06.asmx", "platform/dictionary/Vocabrixv06.wsdl"},
                      Served{"/cgi-bin/soapInterface.cgi", "platform/messaging/soapInterface.wsdl"}));

// The text of a client's labelled dump on standard error.
std::string dump(const std::string& err, const std::string& label) {
    // The end marker is searched for only from the begin marker on, so an earlier one is ignored.
    // The newline in front of it stays in the returned text. The result is "" when either marker
    // is missing.
    std::string begin = "===== begin " + label + " soap message =====\n";
    std::string end = "===== end " + label + " soap message =====";
    size_t b = err.find(begin), e = err.find(end, b == std::string::npos ? 0 : b);
    if (b == std::string::npos || e == std::string::npos) return "";
    return err.substr(b + begin.size(), e - b - begin.size());
}

// Returns the path so that a file can be written right inside an argument list.
std::string saved(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    kalvor_test::write_file(path, text);
    return path;
}

TEST(MessagingSchemas, HoldTheHeaderBlockAndTheAsynchronousAnswer) {
    std::string dir = kalvor_test::temp_dir("messaging-header");
    auto r = run({bin("DeferixClient"), "-s", kalvor_test::messaging_url(), "-H", "1", "-f",
                  kalvor_test::cgi_url("soapInterface2.cgi"), "AddAsync", "4", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto check = run({kPython, script("schema_check.py"),
                      KALVOR_TEST_SOURCE_DIR "/platform/messaging/soapInterface.wsdl",
                      saved(dir, "request.xml", dump(r.err, "request")), saved(dir, "answer.xml", r.out)});
    EXPECT_EQ(check.status, 0) << check.err;
}

// One bank service plays both sides of the transfer. COMMITTED is asserted first, so the schema
// check sees the messages of a transfer that went through. Unlike in the test above, both messages
// come from the dumps on standard error.
TEST(MessagingSchemas, HoldTheTransactionRequestAndItsAnswer) {
    std::string dir = kalvor_test::temp_dir("transaction");
    std::string bank = kalvor_test::cgi_url("BankService.cgi");
    auto r = run({bin("TransferClient"), "-s", kalvor_test::messaging_url(), "-A", bank, "-B", bank, "Sync",
                  "ivalo1234", "tereko2345", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("result = COMMITTED"), std::string::npos) << r.err;
    auto check =
        run({kPython, script("schema_check.py"), KALVOR_TEST_SOURCE_DIR "/platform/messaging/transaction.xsd",
             saved(dir, "request.xml", dump(r.err, "request")),
             saved(dir, "response.xml", dump(r.err, "response"))});
    EXPECT_EQ(check.status, 0) << check.err;
}

}  // namespace
