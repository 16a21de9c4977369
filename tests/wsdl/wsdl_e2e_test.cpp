// The services' WSDLs against the running stack: what GET ...?wsdl serves,
// an independent WSDL-driven peer (zeep) calling the services from them,
// the project's clients calling a server spyne builds from the same
// contract, and the messaging schemas over real messages.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "process.h"
#include "stack_env.h"

using kalvor_test::bin;
using kalvor_test::run;

namespace {

// Debian's interpreter, whose packages hold zeep, spyne and lxml.
const char* kPython = "/usr/bin/python3";

std::string script(const std::string& name) { return KALVOR_TEST_SOURCE_DIR "/tests/wsdl/" + name; }

struct Http {
    int status = 0;
    std::string body;
};

Http get(const std::string& url) {
    auto r = run({"curl", "-s", "-w", "\n%{http_code}", url});
    Http h;
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return h;
    h.status = std::atoi(r.out.c_str() + nl + 1);
    h.body = r.out.substr(0, nl);
    return h;
}

std::string address_of(const std::string& wsdl) {
    std::smatch m;
    std::regex address(R"(<soap:address location="([^"]*)\"/>)");
    return std::regex_search(wsdl, m, address) ? m[1].str() : "";
}

struct Served {
    const char* path;      // below the stack's URL
    const char* document;  // the tree's WSDL
};

class ServedWsdl : public ::testing::TestWithParam<Served> {};

// The document in canonical form (xmllint --c14n), "" when it is not XML.
std::string canonical(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    kalvor_test::write_file(path, text);
    auto r = run({"xmllint", "--c14n", path});
    return r.status == 0 ? r.out : "";
}

TEST_P(ServedWsdl, IsTheTreesDocumentWithTheRequestsOwnAddress) {
    const Served& s = GetParam();
    std::string url = kalvor_test::stack_url() + s.path;
    std::string tree = kalvor_test::read_file(KALVOR_TEST_SOURCE_DIR "/" + std::string(s.document));
    ASSERT_FALSE(tree.empty()) << s.document;
    std::string dir = kalvor_test::temp_dir("served-wsdl");
    std::string own =
        canonical(dir, "own.wsdl",
                  std::regex_replace(tree, std::regex(R"(location="[^"]*")"), "location=\"" + url + "\""));
    ASSERT_FALSE(own.empty()) << s.document << " is not well-formed XML";
    for (const char* query : {"?wsdl", "?WSDL"}) {
        Http h = get(url + query);
        EXPECT_EQ(h.status, 200) << url << query;
        EXPECT_EQ(address_of(h.body), url);
        EXPECT_EQ(canonical(dir, "served.wsdl", h.body), own)
            << "only the address may differ from " << s.document;
    }
}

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

// zeep_peer.py loads the service's WSDL from the stack and checks every
// answer (Tallyx, Salutor, Volleon: every operation, Volleon with 1 MiB;
// Deferix: the fault of a division by zero; Vocabrix: both methods, in
// Japanese).
class ZeepDrives : public ::testing::TestWithParam<const char*> {};

TEST_P(ZeepDrives, EveryOperationFromTheServedWsdl) {
    auto r = run({kPython, script("zeep_peer.py"), kalvor_test::stack_url(), GetParam()},
                 kalvor_test::ProcessOptions{"", {}, "", 120});
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Services, ZeepDrives,
                         ::testing::Values("Tallyx", "Deferix", "Salutor", "Volleon", "Vocabrix"));

// The spyne server of spyne_peer.py, on a loopback port it picks itself.
class SpynePeer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kalvor_test::temp_dir("spyne");
        ASSERT_TRUE(server_.start({kPython, script("spyne_peer.py")}, {}, dir_ + "/out", dir_ + "/err"));
        for (int i = 0; i < 200 && port_.empty(); ++i) {
            std::smatch m;
            std::string out = kalvor_test::read_file(dir_ + "/out");
            if (std::regex_search(out, m, std::regex("PORT ([0-9]+)\n")))
                port_ = m[1];
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(port_.empty()) << kalvor_test::read_file(dir_ + "/err");
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + port_ + path; }

    std::string dir_, port_;
    kalvor_test::BackgroundProcess server_;  // stopped by its pid when the test ends
};

TEST_F(SpynePeer, AnswersTallyxClient) {
    struct {
        const char *op, *a, *b, *line;
    } cases[] = {{"Add", "1", "2", "3.000000"},
                 {"Subtract", "1", "3", "-2.000000"},
                 {"Multiply", "1.5", "4", "6.000000"},
                 {"Divide", "1", "4", "0.250000"}};
    for (const auto& c : cases) {
        auto r = run({bin("TallyxClient"), c.op, c.a, c.b, url("/tallyx")});
        EXPECT_NE(r.err.find(std::string("\nresult = ") + c.line + "\n"), std::string::npos) << c.op << r.err;
    }
}

TEST_F(SpynePeer, AnswersVolleonClient) {
    auto r = run({bin("VolleonClient"), "-c", "3", "-i", "10", "-s", "65536", url("/volleon")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string said = r.out + r.err;
    EXPECT_NE(said.find("3 messages transmitted, 3 received, 0% loss"), std::string::npos) << said;
}

// The text of a client's labelled dump on standard error.
std::string dump(const std::string& err, const std::string& label) {
    std::string begin = "===== begin " + label + " soap message =====\n";
    std::string end = "===== end " + label + " soap message =====";
    size_t b = err.find(begin), e = err.find(end, b == std::string::npos ? 0 : b);
    if (b == std::string::npos || e == std::string::npos) return "";
    return err.substr(b + begin.size(), e - b - begin.size());
}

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
