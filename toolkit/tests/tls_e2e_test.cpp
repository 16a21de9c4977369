// HTTPS end to end: TallyxClient over the stack's HTTPS listener with its
// CA, client certificate and Basic credentials from the environment; bad
// server certificates (made here, served by openssl s_server) refused with
// their reason; proxies from the environment and from the program.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorClient.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "envelope_text.h"
#include "loopback_connect.h"
#include "loopback_port.h"
#include "process.h"
#include "stack_env.h"
#include "tiny_proxy.h"

using kalvor_test::bin;
using kalvor_test::run;
using kalvor_test::stack_port;

namespace {

using Env = std::map<std::string, std::string>;

std::string tls_file(const std::string& name) { return kalvor_test::stack_state_dir() + "/tls/" + name; }

std::string https_url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(stack_port() + 2) + path;
}

std::string password() {
    // Newlines at the end of the file are not part of the password: one left in would be sent
    // along with it, and would also make the search for an echoed password miss. The file must not
    // be empty, since a search for an empty string succeeds at position 0 and the echo check would
    // then fail.
    std::string p = kalvor_test::read_file(tls_file("http-password"));
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
}

Env ca() { return {{"KALVOR_CA_FILE", tls_file("ca.pem")}}; }
// Entries of the second map replace those of the first with the same key. The first is taken by
// value, so the caller's map stays as it was.
Env with(Env env, const Env& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}
// The CA comes along with the certificate and its key, so that the server is trusted and the
// outcome depends on the client's identity alone. basic() does the same for the password.
Env client_cert() {
    return with(ca(), {{"KALVOR_CLIENT_CERT", tls_file("client.pem")},
                       {"KALVOR_CLIENT_KEY", tls_file("client.key")}});
}
Env basic(const std::string& pw) {
    return with(ca(), {{"KALVOR_HTTP_USER", "kalvor"}, {"KALVOR_HTTP_PASSWORD", pw}});
}

// Runs the client as a child process with the given settings as its environment, unlike invoke()
// below, which calls the library inside this process and so needs setenv. The operands are fixed
// at 1 and 2, which is where the 3 in kSum comes from.
kalvor_test::ProcessResult tallyx(const std::string& url, const Env& env) {
    kalvor_test::ProcessOptions options;
    options.env = env;
    return run({bin("TallyxClient"), "Add", "1", "2", url}, options);
}

// Also the mark of success: a case that expects this text must end with status 0. The newline in
// front ties the match to the start of a line.
const char kSum[] = "\nresult = 3.000000\n";
// The transport's detail names why the certificate is refused.
const char kRefused[] =
    "TallyxClient: no answer: the server's certificate is refused: unable to get local issuer certificate "
    "(0x80028)";
const char kHttpError[] = "TallyxClient: no answer: the server answered with an HTTP error (0x80023)";

struct ClientCase {
    const char* name;
    const char* path;
    // A function and not a ready map, so that the password file and the paths are looked up when
    // the test runs and not while the cases are being registered, before main.
    std::function<Env()> env;
    const char* expect;  // in standard error
};

class TallyxOverHttps : public ::testing::TestWithParam<ClientCase> {};

TEST_P(TallyxOverHttps, AnswersOnlyWithTheRightTrustAndCredentials) {
    const ClientCase& c = GetParam();
    // The environment is built here, once per test, by calling the case's function.
    auto r = tallyx(https_url(c.path), c.env());
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    // The exit status follows from the expected text: 0 with the sum, 2 with either refusal. Going
    // through std::string compares the characters and not the two pointers.
    EXPECT_EQ(r.status, std::string(c.expect) == kSum ? 0 : 2) << r.err;
    // A password is never echoed, right or wrong.
    EXPECT_EQ((r.out + r.err).find(password()), std::string::npos);
    // The password that the WrongPassword case sends, which the check above for the real one would
    // not catch.
    EXPECT_EQ((r.out + r.err).find("not-the-password"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stack, TallyxOverHttps,
    ::testing::Values(ClientCase{"CAFile", "/cgi-bin/TallyxService.cgi", ca, kSum},
                      ClientCase{"SystemStoreRefusesTheStacksCA", "/cgi-bin/TallyxService.cgi",
                                 [] { return Env{}; }, kRefused},
                      ClientCase{"ClientCertificate", "/cert-cgi-bin/TallyxService.cgi", client_cert, kSum},
                      ClientCase{"NoClientCertificate", "/cert-cgi-bin/TallyxService.cgi", ca, kHttpError},
                      ClientCase{"BasicCredentials", "/auth-cgi-bin/TallyxService.cgi",
                                 [] { return basic(password()); }, kSum},
                      ClientCase{"WrongPassword", "/auth-cgi-bin/TallyxService.cgi",
                                 [] { return basic("not-the-password"); }, kHttpError},
                      ClientCase{"NoCredentials", "/auth-cgi-bin/TallyxService.cgi", ca, kHttpError},
                      // A certificate is not a password, nor the other way round.
                      ClientCase{"CertificateOnTheBasicPath", "/auth-cgi-bin/TallyxService.cgi", client_cert,
                                 kHttpError}),
    [](const auto& info) { return std::string(info.param.name); });

// The right password is in the settings, so the refusal cannot be put down to a wrong one.
// kHttpError is the client's text for an HTTP error of whatever status, so either path may be
// refused with its own.
TEST(TallyxOverHttps, TheProtectedPathsAreNotServedOverPlainHttp) {
    for (const char* path : {"/cert-cgi-bin/TallyxService.cgi", "/auth-cgi-bin/TallyxService.cgi"}) {
        auto r = tallyx(kalvor_test::stack_url() + path, basic(password()));
        EXPECT_NE(r.err.find(kHttpError), std::string::npos) << path << r.err;
    }
}

// ---- the toolkit's own view: codes and details

struct Outcome {
    // The KALVOR_ code returned by the call that posted the request.
    int rc;
    std::string detail;
};

// Posts an Add through KalvorTransportInvoke, or with bytes set as the text
// through KalvorTransportInvokeBytes.
Outcome invoke(const std::string& url, const std::function<void(KalvorTransport*)>& set = nullptr,
               bool bytes = false) {
    // The Add block gets no operands: the callers look at the code and the detail, not at a sum.
    KalvorEnvelope* request = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &request);
    KalvorEnvelopeAddBodyBlockMB(request, "Add", &block);
    KalvorBlockSetNamespaceMB(block, "http://soap.kalvor.org/samples/Tallyx/", "m");
    KalvorTransport* t = nullptr;
    KalvorTransportCreate(&t);
    KalvorTransportSetURL(t, url.c_str());
    // Runs after the URL is set and before the request goes out, so whatever the caller sets here
    // is in force for the call.
    if (set) set(t);
    KalvorEnvelope* response = nullptr;
    Outcome o{KALVOR_OK, ""};
    if (bytes) {
        std::string text;
        kalvor::serialize(request, text);
        KalvorByteArray* answer = nullptr;
        int is_fault = 0;
        o.rc = KalvorTransportInvokeBytes(t, text.data(), text.size(), &answer, &is_fault);
        // The answer's bytes are not looked at, but an array that was handed back still has to be
        // released.
        if (answer) KalvorByteArrayRelease(answer);
    } else {
        o.rc = KalvorTransportInvoke(t, request, &response);
    }
    const char* detail = nullptr;
    KalvorTransportGetLastErrorDetail(t, &detail);
    // Copied into the Outcome before the transport is released, since the text may belong to it. A
    // null detail becomes an empty string.
    o.detail = detail ? detail : "";
    KalvorEnvelopeRelease(response);
    KalvorTransportRelease(t);
    KalvorEnvelopeRelease(request);
    return o;
}

TEST(HttpsDetails, A401SaysWhatWasSentAndTheProgramsSettingsWin) {
    // Each round makes three calls to the same path: with the environment's wrong password, with
    // the program's right one, and with the program asking for none. The environment stays the
    // same for all three, so the differences come from the program's settings.
    for (bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "bytes" : "envelope");
        // invoke() runs in this process, so the variables are set here and removed at the end of
        // each round. Left behind, they would reach the tests that run later.
        setenv("KALVOR_HTTP_USER", "kalvor", 1);
        setenv("KALVOR_HTTP_PASSWORD", "not-the-password", 1);
        const std::string url = https_url("/auth-cgi-bin/TallyxService.cgi");
        const std::string ca_file = tls_file("ca.pem");
        const std::string pw = password();
        Outcome refused = invoke(
            url, [&](KalvorTransport* t) { KalvorTransportSetCAFile(t, ca_file.c_str()); }, bytes);
        EXPECT_EQ(refused.rc, KALVOR_E_HTTP_STATUS);
        EXPECT_EQ(refused.detail,
                  "HTTP 401 without a SOAP envelope (the server refused the HTTP credentials sent)");
        Outcome own = invoke(
            url,
            [&](KalvorTransport* t) {
                KalvorTransportSetCAFile(t, ca_file.c_str());
                // The wrong password is still in the environment at this point, so a success shows
                // that the program's pair was the one used.
                EXPECT_EQ(KalvorTransportSetBasicAuth(t, "kalvor", pw.c_str()), KALVOR_OK);
            },
            bytes);
        EXPECT_EQ(own.rc, KALVOR_OK) << own.detail;
        Outcome none = invoke(
            url,
            [&](KalvorTransport* t) {
                KalvorTransportSetCAFile(t, ca_file.c_str());
                // An empty user name switches the credentials off instead of falling back to the
                // environment's. The detail below confirms it: it says that none were sent, and
                // not that those sent were refused.
                KalvorTransportSetBasicAuth(t, "", nullptr);
            },
            bytes);
        EXPECT_EQ(none.detail,
                  "HTTP 401 without a SOAP envelope (the server asks for authentication; no credentials or "
                  "client certificate were sent)");
        unsetenv("KALVOR_HTTP_USER");
        unsetenv("KALVOR_HTTP_PASSWORD");
    }
}

// ---- bad server certificates, served by a TLS listener of the test's own

std::string openssl(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    kalvor_test::ProcessOptions options;
    options.cwd = dir;
    auto r = run(argv, options);
    // Success gives an empty string whatever openssl wrote to standard error. The results can
    // therefore be appended to one another, and text in the sum means that a command failed.
    return r.status == 0 ? "" : r.err;
}

// A test CA and, signed by it or by themselves, the certificates to refuse.
struct BadCertificates {
    std::string dir = kalvor_test::temp_dir("tls-bad-certificates");
    std::string error;

    BadCertificates() {
        // -nodes leaves the private keys unencrypted, so neither the signing commands nor s_server
        // stops to ask for a passphrase.
        const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
        // Puts the subcommand first and the key options right behind it: {"-x509", ...} becomes
        // req -newkey ec ... -nodes -x509 .... Each call thus makes a new key along with its
        // certificate or signing request.
        auto req = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "req");
            args.insert(args.begin() + 1, key.begin(), key.end());
            error += openssl(args, dir);
        };
        // The CA that the tests trust. With -x509 the result is a self-signed certificate instead
        // of a request, and CA:TRUE allows it to sign the two made in the loop.
        req({"-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=test CA", "-addext",
             "basicConstraints=critical,CA:TRUE"});
        // Names the right address but is not signed by the test CA, so the missing trust is the
        // one thing to refuse it for.
        req({"-x509", "-keyout", "self-signed.key", "-out", "self-signed.pem", "-days", "30", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        // -days 0: valid until the second it is made.
        for (auto [name, san, days] : {std::tuple{"wrong-host", "DNS:wrong.example", "30"},
                                       std::tuple{"expired", "IP:127.0.0.1", "0"}}) {
            std::string n = name;
            // Without -x509 this makes a signing request, which the x509 command below turns into
            // a certificate signed by the test CA.
            req({"-keyout", n + ".key", "-out", n + ".csr", "-subj", "/CN=" + n});
            kalvor_test::write_file(dir + "/" + n + ".ext", std::string("subjectAltName=") + san + "\n");
            error += openssl({"x509", "-req", "-in", n + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                              "-CAcreateserial", "-days", days, "-extfile", n + ".ext", "-out", n + ".pem"},
                             dir);
        }
        // Certificate times count whole seconds, so a shorter wait could still fall within the
        // second in which the certificate is valid. 1100 ms is sure to pass it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the expired one is past its end
    }
};

bool accepts(int port) {
    int fd = kalvor_test::connect_to_loopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// openssl s_server with one certificate on a free port, stopped by its pid.
class TlsListener {
public:
    TlsListener(const std::string& dir, const std::string& name) {
        port_ = kalvor_test::LoopbackPort(false).port();
        kalvor_test::ProcessOptions options;
        options.cwd = dir;
        server_.start({"openssl", "s_server", "-quiet", "-www", "-accept",
                       "127.0.0.1:" + std::to_string(port_), "-cert", name + ".pem", "-key", name + ".key"},
                      options, dir + "/" + name + ".log");
        for (int i = 0; i < 100 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/Tallyx"; }

private:
    int port_ = 0;
    kalvor_test::BackgroundProcess server_;
};

struct RefusalCase {
    const char* certificate;
    const char* reason;
};

// The certificates are made once for the suite and shared by its cases, since making them runs
// several openssl commands and sleeps for over a second. The tests read them and change nothing.
class RefusedCertificate : public ::testing::TestWithParam<RefusalCase> {
protected:
    static void SetUpTestSuite() { certs_ = std::make_unique<BadCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }
    static std::unique_ptr<BadCertificates> certs_;
};
std::unique_ptr<BadCertificates> RefusedCertificate::certs_;

TEST_P(RefusedCertificate, HasItsOwnCodeAndNamesTheReason) {
    // Stops here with openssl's own message when a certificate could not be made, before a server
    // is started on files that may not exist.
    ASSERT_EQ(certs_->error, "");
    TlsListener listener(certs_->dir, GetParam().certificate);
    // The test CA is trusted in each case. wrong-host and expired therefore have a good signature
    // and are refused for the name and for the date.
    const std::string ca_file = certs_->dir + "/ca.pem";
    Outcome o =
        invoke(listener.url(), [&](KalvorTransport* t) { KalvorTransportSetCAFile(t, ca_file.c_str()); });
    EXPECT_EQ(o.rc, KALVOR_E_TLS_CERTIFICATE) << o.detail;
    // rfind with position 0 can match at the very start and nowhere else, so this checks for a
    // prefix.
    EXPECT_EQ(o.detail.rfind("the server's certificate is refused: ", 0), 0u) << o.detail;
    EXPECT_NE(o.detail.find(GetParam().reason), std::string::npos) << o.detail;
}

INSTANTIATE_TEST_SUITE_P(OpensslServer, RefusedCertificate,
                         ::testing::Values(RefusalCase{"self-signed", "self-signed certificate"},
                                           RefusalCase{"wrong-host", "host name mismatch"},
                                           RefusalCase{"expired", "certificate has expired"}),
                         [](const auto& info) {
                             // googletest allows no hyphens in the names of parameterized tests,
                             // so the file names are mapped to plain words.
                             std::string n = info.param.certificate;
                             return n == "self-signed"  ? std::string("SelfSigned")
                                    : n == "wrong-host" ? std::string("WrongHost")
                                                        : std::string("Expired");
                         });

// ---- proxies

bool saw(const std::vector<std::string>& heads, const std::string& start) {
    // Tells whether one of the heads begins with the given text. Callers end that text with a
    // space or a line end, so that port 18082 does not also match a longer number beginning with
    // those digits.
    for (const std::string& h : heads)
        if (h.rfind(start, 0) == 0) return true;
    return false;
}

TEST(Proxy, TheEnvironmentsProxyCarriesHttpsInATunnelAndHttpWithoutCredentials) {
    kalvor_test::TinyProxy proxy;
    // The password does reach the server here, but inside the tunnel: the head that the proxy
    // records is the CONNECT request.
    auto https = tallyx(https_url("/auth-cgi-bin/TallyxService.cgi"),
                        with(basic(password()), {{"https_proxy", proxy.url()}}));
    EXPECT_NE(https.err.find(kSum), std::string::npos) << https.err;
    EXPECT_TRUE(saw(proxy.heads(), "CONNECT 127.0.0.1:" + std::to_string(stack_port() + 2) + " "));

    // Basic credentials never travel over plain http, proxy or not.
    const std::string plain = kalvor_test::cgi_url("TallyxService.cgi");
    auto http = tallyx(plain, with(basic(password()), {{"http_proxy", proxy.url()}}));
    EXPECT_NE(http.err.find(kSum), std::string::npos) << http.err;
    // An assertion that ends the test, since the search for credentials below would mean little if
    // the plain request had not passed through the proxy.
    ASSERT_TRUE(saw(proxy.heads(), "POST " + plain + " HTTP/1.1\r\n"));
    for (const std::string& h : proxy.heads()) EXPECT_EQ(h.find("Authorization:"), std::string::npos) << h;

    // The proxy records one head per connection, so an unchanged count means that the client did
    // not send a request through it. The same proxy stays configured; no_proxy is what keeps the
    // client away.
    const size_t seen = proxy.heads().size();
    auto bypassed = tallyx(plain, {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}});
    EXPECT_NE(bypassed.err.find(kSum), std::string::npos) << bypassed.err;
    EXPECT_EQ(proxy.heads().size(), seen);
}

TEST(Proxy, TheProgramsProxyWinsOverTheEnvironment) {
    kalvor_test::TinyProxy proxy;
    const std::string plain = kalvor_test::cgi_url("TallyxService.cgi");
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
    // An empty proxy from the program means none at all. Had the environment's been used, the call
    // would have failed to connect.
    Outcome none =
        invoke(plain, [](KalvorTransport* t) { EXPECT_EQ(KalvorTransportSetProxy(t, ""), KALVOR_OK); });
    EXPECT_EQ(none.rc, KALVOR_OK) << none.detail;
    Outcome own = invoke(plain, [&](KalvorTransport* t) { KalvorTransportSetProxy(t, proxy.url().c_str()); });
    EXPECT_EQ(own.rc, KALVOR_OK) << own.detail;
    EXPECT_TRUE(saw(proxy.heads(), "POST " + plain + " "));
    // The counter-check: with nothing set by the program the environment's proxy is used and the
    // connection fails. This shows that the variable was in force during the two calls above.
    Outcome env = invoke(plain);
    EXPECT_EQ(env.rc, KALVOR_E_CONNECT) << env.detail;
    unsetenv("http_proxy");
}

}  // namespace
