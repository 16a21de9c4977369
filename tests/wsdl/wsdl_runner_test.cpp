// The cgi runner's answer to GET ...?wsdl, run as a web server would start
// the program: the address it writes from the request's variables.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "process.h"

namespace {

struct AddressCase {
    const char* what;
    std::map<std::string, std::string> env;
    const char* location;  // "" = refused with `refused`
    int refused = 400;     // 400: no usable host; 500: a setting not valid
};

class WsdlAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WsdlAddress, IsTheRequestsOwnUrlEscapedForXmlAndUrls) {
    const AddressCase& c = GetParam();
    std::map<std::string, std::string> env = {{"QUERY_STRING", "wsdl"},
                                              {"SERVER_NAME", "127.0.0.1"},
                                              {"SERVER_PORT", "80"},
                                              {"SCRIPT_NAME", "/cgi-bin/TallyxService.cgi"}};
    for (const auto& [k, v] : c.env) env[k] = v;
    auto r = kalvor_test::run_cgi(kalvor_test::cgi("TallyxService.cgi"), "", env, "GET");
    if (!*c.location) {
        EXPECT_NE(r.out.find("Status: " + std::to_string(c.refused)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.refused == 400 ? "The request names no host"
                                              : "The service's settings are not valid"),
                  std::string::npos)
            << r.out;
        return;
    }
    EXPECT_NE(r.out.find("Status: 200"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(<soap:address location="([^"]*)\"/>)"))) << r.out;
    EXPECT_EQ(m[1].str(), c.location) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WsdlAddress,
    ::testing::Values(
        AddressCase{"the scheme's own port is left out", {}, "http://127.0.0.1/cgi-bin/TallyxService.cgi"},
        AddressCase{"another port is kept",
                    {{"SERVER_PORT", "8080"}},
                    "http://127.0.0.1:8080/cgi-bin/TallyxService.cgi"},
        AddressCase{"HTTPS on",
                    {{"HTTPS", "on"}, {"SERVER_PORT", "443"}},
                    "https://127.0.0.1/cgi-bin/TallyxService.cgi"},
        AddressCase{"REQUEST_SCHEME https",
                    {{"REQUEST_SCHEME", "https"}, {"SERVER_PORT", "8443"}},
                    "https://127.0.0.1:8443/cgi-bin/TallyxService.cgi"},
        AddressCase{"a bare IPv6 address is bracketed",
                    {{"SERVER_NAME", "::1"}},
                    "http://[::1]/cgi-bin/TallyxService.cgi"},
        AddressCase{"the path asked for wins over the program's, without its query",
                    {{"REQUEST_URI", "/Vocabrix/Vocabrixv06.asmx?WSDL"}},
                    "http://127.0.0.1/Vocabrix/Vocabrixv06.asmx"},
        AddressCase{"markup and blanks in the path are percent-encoded; XML escapes the ampersand",
                    {{"SCRIPT_NAME", "/cgi-bin/a b\"<x>&.cgi"}},
                    "http://127.0.0.1/cgi-bin/a%20b%22%3Cx%3E&amp;.cgi"},
        AddressCase{"a raw path keeps its escapes and encodes a stray percent",
                    {{"REQUEST_URI", "/cgi-bin/T%41llyx%zz.cgi?wsdl"}},
                    "http://127.0.0.1/cgi-bin/T%41llyx%25zz.cgi"},
        AddressCase{"a host with a path is refused", {{"SERVER_NAME", "evil.example/x"}}, ""},
        AddressCase{"a host with user information is refused", {{"SERVER_NAME", "a@b"}}, ""},
        AddressCase{"no host is refused", {{"SERVER_NAME", ""}}, ""},
        AddressCase{"brackets around no IPv6 address are refused", {{"SERVER_NAME", "[:]"}}, ""},
        AddressCase{"a name with an empty label is refused", {{"SERVER_NAME", "a..b"}}, ""},
        AddressCase{"the public URL wins over the request's host and port",
                    {{"KALVOR_PUBLIC_URL", "https://soap.example.org:8443/"},
                     {"SERVER_NAME", "evil.example"},
                     {"SERVER_PORT", "8080"}},
                    "https://soap.example.org:8443/cgi-bin/TallyxService.cgi"},
        AddressCase{
            "the public URL keeps the path asked for, its scheme's own port left out",
            {{"KALVOR_PUBLIC_URL", "http://[::1]:80"}, {"REQUEST_URI", "/fcgi/TallyxService.cgi?wsdl"}},
            "http://[::1]/fcgi/TallyxService.cgi"},
        AddressCase{"a public URL with a path is a setting not valid",
                    {{"KALVOR_PUBLIC_URL", "http://soap.example.org/x"}},
                    "",
                    500},
        AddressCase{"a public URL with user information is a setting not valid",
                    {{"KALVOR_PUBLIC_URL", "http://u:p@soap.example.org"}},
                    "",
                    500}));

TEST(WsdlRequest, OnlyTheExactQueryInAnyCaseAsksForTheWsdl) {
    auto request = [](const char* query, const std::string& body, const std::string& method) {
        return kalvor_test::run_cgi(kalvor_test::cgi("TallyxService.cgi"), body,
                                    {{"QUERY_STRING", query}, {"SERVER_NAME", "localhost"}}, method)
            .out;
    };
    for (const char* query : {"wsdl", "WSDL", "Wsdl"})
        EXPECT_NE(request(query, "", "GET").find("Status: 200"), std::string::npos) << query;
    for (const char* query : {"", "wsdl=1", "xsd", "wsdl&x"})
        EXPECT_NE(request(query, "", "GET").find("Status: 405"), std::string::npos) << query;
    // A POST with that query is still a call.
    EXPECT_EQ(request("wsdl", "<x/>", "POST").find("definitions"), std::string::npos);
}

}  // namespace
