// The transport's TLS, credential and proxy settings before anything is
// sent: arguments a request cannot carry, environment variables that are
// bad or unpaired (named, never quoted), and files that cannot be read.
#include <gtest/gtest.h>
#include <kalvor/KalvorClient.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The setters run while the table below is being built, in row order and all on one handle; the
// loop afterwards only compares the codes they returned. A row therefore acts on a transport that
// earlier rows have already been applied to, so moving a row can change what it tests.
TEST(TransportTlsSetters, RefuseWhatARequestCannotCarry) {
    KalvorTransport* t = nullptr;
    ASSERT_EQ(KalvorTransportCreate(&t), KALVOR_OK);
    // Here rc is the result of a call already made, not something still to be run.
    struct Case {
        const char* what;
        int rc;
        int expected;
    };
    // Null and empty differ by position: a null user with a password is refused, while an empty
    // user with a null password is accepted as no credentials. A certificate may come without a
    // key, but a key may not come without a certificate.
    const Case cases[] = {
        {"colon in the user", KalvorTransportSetBasicAuth(t, "a:b", "pw"), KALVOR_E_INVALID_ARGUMENT},
        {"user without password", KalvorTransportSetBasicAuth(t, "u", nullptr), KALVOR_E_INVALID_ARGUMENT},
        {"password without user", KalvorTransportSetBasicAuth(t, nullptr, "pw"), KALVOR_E_INVALID_ARGUMENT},
        {"control character in the password", KalvorTransportSetBasicAuth(t, "u", "p\r\nw"),
         KALVOR_E_INVALID_ARGUMENT},
        {"key without certificate", KalvorTransportSetClientCertificate(t, nullptr, "k.pem"),
         KALVOR_E_INVALID_ARGUMENT},
        {"newline in the CA path", KalvorTransportSetCAFile(t, "a\nb.pem"), KALVOR_E_INVALID_ARGUMENT},
        {"space in the proxy", KalvorTransportSetProxy(t, "http://a b:3128"), KALVOR_E_INVALID_ARGUMENT},
        {"credentials", KalvorTransportSetBasicAuth(t, "u", "pw"), KALVOR_OK},
        {"no credentials", KalvorTransportSetBasicAuth(t, "", nullptr), KALVOR_OK},
        {"certificate, key in it", KalvorTransportSetClientCertificate(t, "c.pem", nullptr), KALVOR_OK},
        {"no proxy", KalvorTransportSetProxy(t, ""), KALVOR_OK},
        {"NULL handle", KalvorTransportSetCAFile(nullptr, "ca.pem"), KALVOR_E_NULL_ARGUMENT},
        {"NULL handle", KalvorTransportSetClientCertificate(nullptr, "c", "k"), KALVOR_E_NULL_ARGUMENT},
        {"NULL handle", KalvorTransportSetBasicAuth(nullptr, "u", "p"), KALVOR_E_NULL_ARGUMENT},
        {"NULL handle", KalvorTransportSetProxy(nullptr, ""), KALVOR_E_NULL_ARGUMENT},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others and the release below
    // is still reached.
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
    KalvorTransportRelease(t);
}

// Both pointers are borrowed. The cases fill them with string literals, which live as long as the
// program.
struct Variable {
    const char* name;
    const char* value;
};

// One row of the environment test. The text in what also becomes the last part of the test's name,
// so it must be unique and hold only letters, digits and underscores, as GoogleTest requires.
struct EnvCase {
    const char* what;
    std::vector<Variable> variables;
    const char* url;
    int rc;
    const char* detail;  // nullptr: libcurl's own words, not compared
};

// Invokes url with the variables set, nothing set by the program; port 1
// refuses connections, so nothing but the settings can succeed or fail.
std::pair<int, std::string> invoke_with(const std::vector<Variable>& variables, const char* url) {
    // The final 1 overwrites a value inherited from the shell, so the case decides what the
    // transport sees. This has to happen before the invoke, which is where the settings are
    // reported as bad.
    for (const Variable& v : variables) setenv(v.name, v.value, 1);
    KalvorEnvelope* request = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &request);
    KalvorTransport* t = nullptr;
    KalvorTransportCreate(&t);
    KalvorTransportSetURL(t, url);
    KalvorEnvelope* response = nullptr;
    int rc = KalvorTransportInvoke(t, request, &response);
    const char* detail = nullptr;
    KalvorGetLastErrorDetail(&detail);
    // The detail is copied while the transport and request still exist, so the returned text does
    // not depend on the library's pointer. A null detail becomes an empty string, because a
    // std::string cannot be built from null.
    std::string text = detail ? detail : "";
    KalvorTransportRelease(t);
    KalvorEnvelopeRelease(request);
    // The environment belongs to the whole process, so a variable left set would leak into the
    // next case.
    for (const Variable& v : variables) unsetenv(v.name);
    return {rc, text};
}

// Adds no state; it only ties the parameter type to the test.
class TransportTlsEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(TransportTlsEnvironment, FailsBeforeSendingAndNamesTheVariable) {
    const EnvCase& c = GetParam();
    auto [rc, detail] = invoke_with(c.variables, c.url);
    // The detail is printed on a mismatch because the code alone does not tell which setting was
    // at fault.
    EXPECT_EQ(rc, c.rc) << detail;
    if (c.detail) {
        EXPECT_EQ(detail, c.detail);
    }
    // Runs for every case, also where no detail is expected. PasswordWithoutUser and
    // ColonInTheUser really set this password, so quoting the value in the message would fail
    // here.
    EXPECT_EQ(detail.find("secret"), std::string::npos);
}

// The two addresses differ only in scheme. That lets the same missing CA file give
// KALVOR_E_TLS_FILE over https and KALVOR_E_CONNECT over http.
const char kHttps[] = "https://127.0.0.1:1/x";
const char kHttp[] = "http://127.0.0.1:1/x";

// The lambda at the end names each test after its what field. MissingClientKey uses /dev/null as
// the certificate because it can be opened, which leaves the key as the file that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTlsEnvironment,
    ::testing::Values(
        EnvCase{"EmptyCAFile",
                {{"KALVOR_CA_FILE", ""}},
                kHttps,
                KALVOR_E_BAD_SETTING,
                "KALVOR_CA_FILE is set but empty"},
        EnvCase{"KeyWithoutCertificate",
                {{"KALVOR_CLIENT_KEY", "/k.pem"}},
                kHttps,
                KALVOR_E_BAD_SETTING,
                "KALVOR_CLIENT_KEY is set without KALVOR_CLIENT_CERT"},
        EnvCase{"UserWithoutPassword",
                {{"KALVOR_HTTP_USER", "kalvor"}},
                kHttp,
                KALVOR_E_BAD_SETTING,
                "KALVOR_HTTP_USER is set without KALVOR_HTTP_PASSWORD"},
        EnvCase{"PasswordWithoutUser",
                {{"KALVOR_HTTP_PASSWORD", "secret"}},
                kHttps,
                KALVOR_E_BAD_SETTING,
                "KALVOR_HTTP_PASSWORD is set without KALVOR_HTTP_USER"},
        EnvCase{"ColonInTheUser",
                {{"KALVOR_HTTP_USER", "a:b"}, {"KALVOR_HTTP_PASSWORD", "secret"}},
                kHttps,
                KALVOR_E_BAD_SETTING,
                "KALVOR_HTTP_USER holds a colon, which Basic authentication cannot carry"},
        EnvCase{"ControlCharacterInThePassword",
                {{"KALVOR_HTTP_USER", "kalvor"}, {"KALVOR_HTTP_PASSWORD", "sec\tret"}},
                kHttps,
                KALVOR_E_BAD_SETTING,
                "KALVOR_HTTP_PASSWORD holds a control character"},
        EnvCase{"MissingCAFile",
                {{"KALVOR_CA_FILE", "/nonexistent/ca.pem"}},
                kHttps,
                KALVOR_E_TLS_FILE,
                "cannot read the CA file (KALVOR_CA_FILE) /nonexistent/ca.pem: No such file or directory"},
        EnvCase{
            "MissingClientKey",
            {{"KALVOR_CLIENT_CERT", "/dev/null"}, {"KALVOR_CLIENT_KEY", "/nonexistent/k.pem"}},
            kHttps,
            KALVOR_E_TLS_FILE,
            "cannot read the client key (KALVOR_CLIENT_KEY) /nonexistent/k.pem: No such file or directory"},
        // Plain http reads no certificate file: the connection is what fails.
        EnvCase{"CAFileUnusedOverHttp",
                {{"KALVOR_CA_FILE", "/nonexistent/ca.pem"}},
                kHttp,
                KALVOR_E_CONNECT,
                nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
