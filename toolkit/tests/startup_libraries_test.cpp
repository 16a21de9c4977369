// Start-up stays light: a service answers a request without mapping the
// HTTP or TLS libraries (LD_DEBUG=libs names every library the loader
// starts), while a client that posts over https loads both on first use.
#include <gtest/gtest.h>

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

// The check sees the libraries when they are there.
TEST(ClientStartUp, AnHttpsPostLoadsTheHttpAndTlsLibraries) {
    kalvor_test::ProcessOptions options;
    options.env = {{"LD_DEBUG", "libs"}};
    auto r = kalvor_test::run({kalvor_test::bin("TallyxClient"), "Add", "1", "2", "https://127.0.0.1:1/"},
                              options);
    EXPECT_TRUE(loads(r.err, "libcurl.so.4")) << r.err.substr(0, 2000);
    EXPECT_TRUE(loads(r.err, "libssl.so")) << r.err.substr(0, 2000);
}

}  // namespace
