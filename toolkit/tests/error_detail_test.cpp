// KalvorGetLastErrorDetail: why the last call on this thread failed, kept
// until the next toolkit call on the thread.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <string>
#include <thread>

namespace {

std::string last_detail() {
    const char* detail = nullptr;
    EXPECT_EQ(KalvorGetLastErrorDetail(&detail), KALVOR_OK);
    return detail ? detail : "(null)";
}

// Parses text and gives the code; the detail is the parse's.
int parse(const std::string& text, KalvorByteArray* bytes) {
    KalvorByteArrayAppend(bytes, text.data(), text.size());
    KalvorEnvelope* env = nullptr;
    int rc = KalvorEnvelopeCreateCharEncoding(nullptr, bytes, &env);
    if (env) KalvorEnvelopeRelease(env);
    return rc;
}

class LastErrorDetail : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KalvorByteArrayCreate(&bytes), KALVOR_OK); }
    void TearDown() override { KalvorByteArrayRelease(bytes); }
    KalvorByteArray* bytes = nullptr;
};

TEST_F(LastErrorDetail, OfMalformedXmlGivesTheParsersLineAndColumn) {
    ASSERT_EQ(parse("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                    "  <e:Body><a></b></e:Body></e:Envelope>",
                    bytes),
              KALVOR_E_MALFORMED_XML);
    std::string detail = last_detail();
    EXPECT_EQ(detail.rfind("line 2, column ", 0), 0u) << detail;
    EXPECT_NE(detail.find("Opening and ending tag mismatch: a"), std::string::npos) << detail;
    // Reading it does not clear it; the next call does.
    EXPECT_EQ(last_detail(), detail);
    KalvorString* s = nullptr;
    ASSERT_EQ(KalvorStringCreate(&s), KALVOR_OK);
    EXPECT_EQ(last_detail(), "");
    KalvorStringRelease(s);
}

TEST_F(LastErrorDetail, OfARefusedDocumentSaysWhy) {
    EXPECT_EQ(parse("<!DOCTYPE x []><x/>", bytes), KALVOR_E_DOCTYPE_REFUSED);
    EXPECT_EQ(last_detail(), "the document has a DOCTYPE declaration");
}

TEST_F(LastErrorDetail, BelongsToTheThreadWhoseCallFailed) {
    std::thread other([this] {
        KalvorByteArray* own = nullptr;
        KalvorByteArrayCreate(&own);
        EXPECT_EQ(parse("not xml", own), KALVOR_E_MALFORMED_XML);
        EXPECT_NE(last_detail(), "");
        KalvorByteArrayRelease(own);
    });
    other.join();
    EXPECT_EQ(last_detail(), "");
}

TEST(LastErrorDetailOfTransport, IsTheTransportsOwnDetail) {
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    ASSERT_EQ(KalvorTransportSetURL(t, "http://127.0.0.1:1/soap"), KALVOR_OK);  // nothing listens
    KalvorEnvelope* request = nullptr;
    ASSERT_EQ(KalvorEnvelopeCreateMB(nullptr, nullptr, &request), KALVOR_OK);
    KalvorEnvelope* response = nullptr;
    EXPECT_EQ(KalvorTransportInvoke(t, request, &response), KALVOR_E_CONNECT);
    const char* own = nullptr;
    ASSERT_EQ(KalvorTransportGetLastErrorDetail(t, &own), KALVOR_OK);
    EXPECT_STRNE(own, "");
    EXPECT_EQ(last_detail(), own);
    KalvorEnvelopeRelease(request);
    KalvorTransportRelease(t);
    EXPECT_EQ(KalvorGetLastErrorDetail(nullptr), KALVOR_E_NULL_ARGUMENT);
}

}  // namespace
