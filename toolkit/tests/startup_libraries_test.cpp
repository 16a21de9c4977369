// Start-up stays light: a service answers a request without mapping the
// HTTP or TLS libraries (LD_DEBUG=libs names every library the loader
// starts), a client that posts over plain http maps neither, and one that
// posts over https or through a proxy loads both on first use.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "envelope_text.h"
#include "process.h"

namespace {

bool loads(const std::string& loader_log, const std::string& library) {
    return loader_log.find("calling init: ") != std::string::npos &&
           loader_log.find("/" + library) != std::string::npos;
}

struct Service {
    const char* name;
    // The shop's security library, xmlsec1-openssl, links libssl when the
    // program is linked dynamically (a sanitizer build); it speaks no TLS.
    bool may_map_libssl;
};

class ServiceStartUp : public ::testing::TestWithParam<Service> {};

TEST_P(ServiceStartUp, AnswersWithoutTheHttpOrTlsLibraries) {
    auto r = kalvor_test::run_cgi(kalvor_test::cgi(std::string(GetParam().name) + ".cgi"),
                                  kalvor_test::soap_envelope("<Ping/>"), {{"LD_DEBUG", "libs"}});
    EXPECT_NE(r.out.find("Envelope"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(loads(r.err, "libcurl.so"));
    if (!GetParam().may_map_libssl) {
        EXPECT_FALSE(loads(r.err, "libssl.so"));
    }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceStartUp,
                         ::testing::Values(Service{"TallyxService", false}, Service{"DeferixService", false},
                                           Service{"BazaretService", true}, Service{"BankService", false},
                                           Service{"VolleonService", false}, Service{"Salutor", false},
                                           Service{"Vocabrixv06", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Post {
    const char* name;
    const char* url;
    std::map<std::string, std::string> env;
    bool loads_libcurl;
};

class ClientStartUp : public ::testing::TestWithParam<Post> {};

// Nothing listens on port 1: the post fails, after whatever it loaded.
TEST_P(ClientStartUp, LoadsLibcurlOnlyForHttpsAndProxies) {
    const Post& p = GetParam();
    kalvor_test::ProcessOptions options;
    options.env = p.env;
    options.env["LD_DEBUG"] = "libs";
    auto r = kalvor_test::run({kalvor_test::bin("TallyxClient"), "Add", "1", "2", p.url}, options);
    EXPECT_EQ(loads(r.err, "libcurl.so.4"), p.loads_libcurl) << r.err.substr(0, 2000);
    EXPECT_EQ(loads(r.err, "libssl.so"), p.loads_libcurl) << r.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Posts, ClientStartUp,
    ::testing::Values(
        Post{"PlainHttp", "http://127.0.0.1:1/", {}, false}, Post{"Https", "https://127.0.0.1:1/", {}, true},
        Post{"PlainHttpThroughAProxy", "http://127.0.0.1:1/", {{"http_proxy", "http://127.0.0.1:1"}}, true},
        Post{"PlainHttpWithLibcurlForced", "http://127.0.0.1:1/", {{"KALVOR_TRANSPORT_LIBCURL", "1"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
