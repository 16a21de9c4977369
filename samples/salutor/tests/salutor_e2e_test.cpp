// Salutor behind the stack's web server.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <string>

#include "process.h"
#include "stack_env.h"
#include "string_text.h"

namespace {

TEST(SalutorStack, JapaneseNameComesBackWholeAndIsLogged) {
    ASSERT_EQ(KalvorInitialize(nullptr), 0);
    const std::string name = "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e";  // Yamada Taro
    KalvorEnvelope* request = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &request), 0);
    ASSERT_EQ(KalvorEnvelopeAddBodyBlockMB(request, "Hello", &block), 0);
    ASSERT_EQ(KalvorStringCreateWithMB(name.c_str(), &s), 0);
    ASSERT_EQ(KalvorBlockSetChildValueMB(block, "MyName", "string", &s), 0);
    KalvorStringRelease(s);

    // EUC-JP on the wire: the service must read the declared charset.
    KalvorTransport* transport = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&transport), 0);
    ASSERT_EQ(KalvorTransportSetURL(transport, kalvor_test::cgi_url("Salutor.cgi").c_str()), 0);
    ASSERT_EQ(KalvorTransportSetCharset(transport, "EUC-JP"), 0);
    KalvorEnvelope* response = nullptr;
    int rc = KalvorTransportInvoke(transport, request, &response);
    KalvorTransportRelease(transport);
    ASSERT_EQ(rc, 0) << KalvorGetErrorString(rc);

    KalvorBlock* answer = nullptr;
    ASSERT_EQ(KalvorEnvelopeGetBodyBlockMB(response, "HelloResponse", &answer), 0);
    ASSERT_NE(answer, nullptr);
    KalvorString* reply = nullptr;
    ASSERT_EQ(KalvorBlockGetChildValueMB(answer, "Reply", "string", &reply), 0);
    EXPECT_EQ(kalvor_test::take_text(reply, "(unreadable)"), "Hello, " + name + "!");
    KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
    KalvorUltimate();

    // The web server collects the service's standard error: in its error
    // log, or on its own standard error when it runs in the foreground.
    const std::string state = kalvor_test::stack_state_dir();
    std::string log =
        kalvor_test::read_file(state + "/lighttpd.log") + kalvor_test::read_file(state + "/lighttpd.out");
    EXPECT_NE(log.find("Salutor: my name = " + name), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(log.find("Salutor: reply = Hello, " + name + "!"), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

}  // namespace
