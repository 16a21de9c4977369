// The environment variables that change the toolkit's limits: a value that
// is not a whole number from 1 up fails the call that needs it, naming the
// variable, and never lifts the limit; a limit the program set wins.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <cstdlib>
#include <string>

namespace {

// Sets a variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// The thread's detail, read before the next toolkit call clears it.
std::string last_detail() {
    const char* detail = nullptr;
    EXPECT_EQ(KalvorGetLastErrorDetail(&detail), KALVOR_OK);
    return detail ? detail : "(null)";
}

const std::string kDocument =
    "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><Ping/></e:Body></e:Envelope>";

int parse(std::string* detail = nullptr, const std::string& document = kDocument) {
    KalvorByteArray* bytes = nullptr;
    KalvorByteArrayCreate(&bytes);
    KalvorByteArrayAppend(bytes, document.data(), document.size());
    KalvorEnvelope* env = nullptr;
    int rc = KalvorEnvelopeCreateCharEncoding(nullptr, bytes, &env);
    if (detail) *detail = last_detail();
    if (env) KalvorEnvelopeRelease(env);
    KalvorByteArrayRelease(bytes);
    return rc;
}

// An exchange with nothing listening (port 1): a setting is checked before
// anything is sent.
int post(long total_ms = 0, std::string* detail = nullptr, std::string* transport_detail = nullptr) {
    KalvorTransport* t = nullptr;
    EXPECT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    KalvorTransportSetURL(t, "http://127.0.0.1:1/soap");
    if (total_ms) KalvorTransportSetTimeouts(t, 0, total_ms);
    KalvorEnvelope* request = nullptr;
    KalvorEnvelopeCreateMB(nullptr, nullptr, &request);
    KalvorEnvelope* response = nullptr;
    int rc = KalvorTransportInvoke(t, request, &response);
    if (detail) *detail = last_detail();
    const char* own = nullptr;
    KalvorTransportGetLastErrorDetail(t, &own);
    if (transport_detail) *transport_detail = own;
    KalvorEnvelopeRelease(request);
    KalvorTransportRelease(t);
    return rc;
}

struct BadValue {
    const char* name;
    const char* text;
    const char* why;
};

const BadValue kBadValues[] = {
    {"Negative", "-1", "is negative"},
    {"Empty", "", "is set but empty"},
    {"NotANumber", "lots", "is not a whole number"},
    {"Fraction", "1.5", "is not a whole number"},
    {"Spaces", " 100", "is not a whole number"},
    {"Zero", "0", "is 0"},
    {"Overflowing", "99999999999999999999999", "is too large"},
};

struct Setting {
    const char* variable;
    int (*call)(std::string* detail);
};

const Setting kSettings[] = {
    {"KALVOR_MAX_DOCUMENT_BYTES", [](std::string* d) { return parse(d); }},
    {"KALVOR_MAX_DOCUMENT_NODES", [](std::string* d) { return parse(d); }},
    {"KALVOR_CONNECT_TIMEOUT_MS", [](std::string* d) { return post(0, d); }},
    {"KALVOR_TIMEOUT_MS", [](std::string* d) { return post(0, d); }},
    {"KALVOR_MAX_RESPONSE_BYTES", [](std::string* d) { return post(0, d); }},
};

class BadSetting : public testing::TestWithParam<std::tuple<Setting, BadValue>> {};

TEST_P(BadSetting, FailsTheCallThatNeedsItAndNamesTheVariable) {
    const auto& [setting, value] = GetParam();
    ScopedVariable v(setting.variable, value.text);
    std::string detail;
    EXPECT_EQ(setting.call(&detail), KALVOR_E_BAD_SETTING);
    EXPECT_EQ(detail.rfind(setting.variable, 0), 0u) << detail;
    EXPECT_NE(detail.find(value.why), std::string::npos) << detail;
}

INSTANTIATE_TEST_SUITE_P(Variables, BadSetting,
                         testing::Combine(testing::ValuesIn(kSettings), testing::ValuesIn(kBadValues)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).variable) + "_" +
                                    std::get<1>(i.param).name;
                         });

TEST(Settings, AValidDocumentLimitIsAppliedAndUnsetMeansTheDefault) {
    EXPECT_EQ(parse(), KALVOR_OK);
    {
        ScopedVariable v("KALVOR_MAX_DOCUMENT_BYTES", std::to_string(kDocument.size()).c_str());
        EXPECT_EQ(parse(), KALVOR_OK);
    }
    {
        ScopedVariable v("KALVOR_MAX_DOCUMENT_BYTES", std::to_string(kDocument.size() - 1).c_str());
        EXPECT_EQ(parse(), KALVOR_E_DOCUMENT_TOO_LARGE);
    }
    {
        ScopedVariable v("KALVOR_MAX_DOCUMENT_BYTES", "18446744073709551615");
        EXPECT_EQ(parse(), KALVOR_OK);
    }
}

// The node budget is its own setting; unset, it follows the document limit
// (a node per 32 bytes, at least 65536).
TEST(Settings, TheNodeBudgetIsAppliedAndFollowsTheDocumentLimit) {
    std::string dense = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><m>";
    for (int i = 0; i < 100000; ++i) dense += "<a/>";
    dense += "</m></e:Body></e:Envelope>";
    const struct {
        const char* nodes;
        const char* document_bytes;
        int rc;
    } cases[] = {
        {nullptr, nullptr, KALVOR_OK},                  // 2097152 nodes
        {"100003", nullptr, KALVOR_E_TOO_MANY_NODES},   // the document has 100004, its
        {"100004", nullptr, KALVOR_OK},                 // namespace declaration too
        {nullptr, "1048576", KALVOR_E_TOO_MANY_NODES},  // 65536 nodes
        {nullptr, "4194304", KALVOR_OK},                // 131072 nodes
        {"200000", "1048576", KALVOR_OK},               // the budget's own setting wins
    };
    for (const auto& c : cases) {
        if (c.nodes) setenv("KALVOR_MAX_DOCUMENT_NODES", c.nodes, 1);
        if (c.document_bytes) setenv("KALVOR_MAX_DOCUMENT_BYTES", c.document_bytes, 1);
        std::string detail;
        EXPECT_EQ(parse(&detail, dense), c.rc)
            << (c.nodes ? c.nodes : "-") << " " << (c.document_bytes ? c.document_bytes : "-") << " "
            << detail;
        unsetenv("KALVOR_MAX_DOCUMENT_NODES");
        unsetenv("KALVOR_MAX_DOCUMENT_BYTES");
    }
}

TEST(Settings, TheTransportsDetailSaysTheSameAndTheProgramsOwnLimitWins) {
    ScopedVariable v("KALVOR_TIMEOUT_MS", "-1");
    std::string detail, transport_detail;
    EXPECT_EQ(post(0, &detail, &transport_detail), KALVOR_E_BAD_SETTING);
    EXPECT_EQ(transport_detail.rfind("KALVOR_TIMEOUT_MS=\"-1\" is negative", 0), 0u) << transport_detail;
    EXPECT_EQ(detail, transport_detail);
    // Set by the program, the time-out needs no default: the exchange is
    // tried (and refused, nothing listens there).
    EXPECT_EQ(post(5000), KALVOR_E_CONNECT);
}

}  // namespace
