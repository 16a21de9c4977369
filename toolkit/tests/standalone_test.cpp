// The standalone connection as its own HTTP/1.1 server: connections kept
// alive, request headers and addresses as a CGI program sees them, its WSDL
// at the request's own address, TLS, chunked bodies, its workers replaced
// when they crash or run out of CPU time, SIGTERM ending them all, and the
// settings it refuses to start with. The probe (fcgi_probe) reports its
// process, its count of requests and the X-Probe header it saw.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "http_connection.h"
#include "loopback_connect.h"
#include "process.h"
#include "standalone_service.h"

namespace {

using kalvor_test::HttpConnection;
using kalvor_test::HttpReply;
using kalvor_test::post_request;
using kalvor_test::StandaloneService;

// The body goes in as raw markup with no escaping, so callers must pass well-formed XML.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E:Envelope "
           "xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body>" +
           body + "</E:Body></E:Envelope>";
}

// The Note element is sent even when note is empty. The note is not escaped either, so the tests
// keep it to plain letters. With "Report" and "one" the body is <Report><Note>one</Note></Report>.
std::string call(const std::string& method, const std::string& note = "") {
    return envelope("<" + method + "><Note>" + note + "</Note></" + method + ">");
}

// The value of "name=" in the probe's report, "" when the answer is none.
std::string field(const HttpReply& reply, const std::string& name) {
    std::smatch m;
    // The name must follow a space or ">", so it cannot match as the tail of a longer name, and
    // the value runs up to the next space or "<". From ">pid=12 requests=3<", "requests" gives
    // "3". The name is used as regex text, so it must hold no special characters.
    if (!std::regex_search(reply.body, m, std::regex("[ >]" + name + "=([^ <]*)"))) return "";
    return m[1].str();
}

// The probe in one worker, unless env says otherwise.
std::map<std::string, std::string> probe_env(std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a count given by the caller wins over the "1". With
    // a single worker, successive requests reach the same process, which makes its pid and request
    // count predictable.
    env.emplace("KALVOR_STANDALONE_WORKERS", "1");
    return env;
}

const std::vector<std::string> kProbe = {kalvor_test::standalone("fcgi_probe")};

// The pids of a process's children, once there are count of them (it
// says that it serves before it forks them), or as many as there are
// after 10 s.
std::set<std::string> children(pid_t pid, size_t count) {
    std::set<std::string> pids;
    // The first read happens at once and each later one after 10 ms, so 1000 passes make up the 10
    // s. On time-out the short set is returned, and the caller has to check its size.
    for (int i = 0; i < 1000 && pids.size() < count; ++i) {
        if (i) usleep(10000);
        // Linux lists here the children forked by the process's main thread, as pids separated by
        // spaces. If the file cannot be opened, the set stays empty and the loop tries again.
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        // Each pass starts afresh, so a child that ended between two reads is not counted with its
        // successor.
        pids.clear();
        for (std::string p; in >> p;) pids.insert(p);
    }
    return pids;
}

TEST(StandaloneConnection, KeepsAConnectionAliveAcrossRequestsWithNothingOfTheLastOne) {
    StandaloneService server(kProbe, probe_env());
    ASSERT_TRUE(server.listening()) << server.err();
    HttpConnection connection(server.port());
    // This request alone carries X-Probe. A later answer that still reports "secret" would mean
    // that state leaked from one request to the next.
    HttpReply first =
        connection.exchange(post_request("/probe", call("Report", "one"), "X-Probe: secret\r\n"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(field(first, "header"), "secret");
    // The count starts at 2 because the first request was the worker's number 1. The same pid with
    // counts 2 and 3 shows that one process served all three.
    for (int i = 2; i <= 3; ++i) {
        HttpReply next = connection.exchange(post_request("/probe", call("Report", "again")));
        ASSERT_EQ(next.status, 200) << next.body;
        EXPECT_EQ(field(next, "header"), "(none)") << "a header of the request before";
        EXPECT_EQ(field(next, "pid"), field(first, "pid"));
        EXPECT_EQ(field(next, "requests"), std::to_string(i));
        // HTTP/1.1 keeps a connection open unless told otherwise, so the answer needs no
        // Connection header. The headers are indexed, which may insert an empty entry, just when
        // the check has failed and its message is built.
        EXPECT_EQ(next.headers.count("connection"), 0u) << next.headers["connection"];
    }
    EXPECT_FALSE(connection.closed_by_server(200));
}

TEST(StandaloneConnection, ServesItsWsdlAtTheAddressTheRequestCameTo) {
    StandaloneService server({kalvor_test::standalone("TallyxService")});
    ASSERT_TRUE(server.listening()) << server.err();
    const std::string p = std::to_string(server.port());
    struct Case {
        std::string host;
        const char* target;
        int status;
        std::string location;  // "" for a refusal
    };
    // The host name comes from the Host header but the port is the server's own: "localhost:8080"
    // comes back as localhost with port p. The path is returned as it was sent, "%41" not decoded,
    // the query matches in either case, and an IPv6 host keeps its brackets. "a@b" is not accepted
    // as a host.
    const Case cases[] = {
        {"127.0.0.1:" + p, "/TallyxService?wsdl", 200, "http://127.0.0.1:" + p + "/TallyxService"},
        {"localhost:8080", "/calc/T%41llyx?WSDL", 200, "http://localhost:" + p + "/calc/T%41llyx"},
        {"[::1]:9", "/x?wsdl", 200, "http://[::1]:" + p + "/x"},
        {"a@b", "/x?wsdl", 400, ""},
    };
    // One connection carries all the cases and the GET after them, so the 400 must not end it.
    // This is also why a wrong status stops the test instead of going on to the next case.
    HttpConnection connection(server.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        HttpReply reply =
            connection.exchange(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
        ASSERT_EQ(reply.status, c.status) << reply.body;
        std::smatch m;
        if (c.location.empty()) {
            EXPECT_NE(reply.body.find("The request names no host"), std::string::npos) << reply.body;
        } else {
            // This has to be an ASSERT, since m[1] is read next and means nothing without a match.
            // The match points into reply.body, so reply must outlive it.
            ASSERT_TRUE(
                std::regex_search(reply.body, m, std::regex(R"(<soap:address location="([^"]*)\"/>)")));
            EXPECT_EQ(m[1].str(), c.location);
        }
    }
    // Every other GET, and one while kept alive, is refused as by the cgi build.
    HttpReply other = connection.exchange("GET /x?xsd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(other.status, 405);
    EXPECT_EQ(other.headers["allow"], "POST");
}

TEST(StandaloneConnection, TakesAChunkedBodyUpToTheRequestCap) {
    StandaloneService server(kProbe, probe_env({{"KALVOR_MAX_REQUEST_BYTES", "4096"}}));
    ASSERT_TRUE(server.listening()) << server.err();
    // Cuts the body into chunks of at most 1000 bytes, each led by its length in hex: a full piece
    // starts with "3e8". The chunk of size 0 ends the body. No Content-Length is sent, so the
    // total is not announced up front.
    auto chunked = [](const std::string& body) {
        std::string request =
            "POST /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nTransfer-Encoding: "
            "chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 1000) {
            const std::string piece = body.substr(at, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            request += size + piece + "\r\n";
        }
        return request + "0\r\n\r\n";
    };
    HttpConnection connection(server.port());
    // The markup around the note takes 162 bytes, so this body has 3162, under the cap of 4096,
    // and travels as three full chunks and one of 162 ("a2"). The next one has 5162 and passes the
    // cap within its fifth chunk.
    HttpReply small = connection.exchange(chunked(call("Report", std::string(3000, 'c'))));
    EXPECT_EQ(small.status, 200) << small.body;
    // The full length shows that the chunks were joined with none lost. A chunk header left inside
    // the note would change the count.
    EXPECT_EQ(field(small, "note").size(), 3000u);
    HttpReply large = connection.exchange(chunked(call("Report", std::string(5000, 'c'))));
    EXPECT_EQ(large.status, 413) << large.body;
    EXPECT_NE(large.body.find("larger than the limit of 4096 bytes"), std::string::npos) << large.body;
}

TEST(StandaloneConnection, ReplacesAWorkerThatCrashesOrRunsOutOfCpuTime) {
    StandaloneService server(kProbe, probe_env());
    ASSERT_TRUE(server.listening()) << server.err();
    HttpConnection first(server.port());
    HttpReply before = first.exchange(post_request("/probe", call("Report")));
    ASSERT_EQ(before.status, 200);
    // The crash costs only its own request (its connection closes
    // unanswered); a new worker takes the next.
    HttpConnection crashing(server.port());
    // Status 0 stands for no answer at all. A separate connection is used because this one cannot
    // serve for the next request.
    EXPECT_EQ(crashing.exchange(post_request("/probe", call("Crash"))).status, 0);
    HttpConnection next(server.port());
    HttpReply after = next.exchange(post_request("/probe", call("Report")));
    ASSERT_EQ(after.status, 200) << after.body;
    // A new pid alone could be another worker that was already running; the count of 1 shows a
    // process that had served nothing before.
    EXPECT_NE(field(after, "pid"), field(before, "pid"));
    EXPECT_EQ(field(after, "requests"), "1");
    // The CPU budget (1 s) is each request's: three of 0.6 s pass ...
    for (int i = 0; i < 3; ++i) {
        // The three burns add up to 1.8 s, so a budget kept per process would run out on the
        // second. The unchanged pid shows that no worker was replaced on the way.
        HttpReply burn = next.exchange(post_request("/probe", call("Burn")));
        EXPECT_EQ(burn.status, 200) << burn.body;
        EXPECT_EQ(field(burn, "pid"), field(after, "pid"));
    }
    // ... and one that never ends is answered with the fault, its worker
    // replaced.
    HttpReply spin = next.exchange(post_request("/probe", call("Spin")));
    EXPECT_EQ(spin.status, 500);
    EXPECT_NE(spin.body.find("The service ran out of CPU time"), std::string::npos) << spin.body;
    // The worker that held this connection is going away, so the answer has to announce the close.
    // The check for a replacement therefore opens a new connection.
    EXPECT_EQ(spin.headers["connection"], "close");
    HttpConnection last(server.port());
    HttpReply replaced = last.exchange(post_request("/probe", call("Report")));
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_NE(field(replaced, "pid"), field(after, "pid"));
}

TEST(StandaloneConnection, RunsItsWorkersOnOnePortAndEndsThemAllOnSigterm) {
    StandaloneService server(kProbe, probe_env({{"KALVOR_STANDALONE_WORKERS", "3"}}));
    ASSERT_TRUE(server.listening()) << server.err();
    // These pids come from the kernel, independently of what the probe reports, so the two sets
    // can be compared below. The wait is needed because the server may be listening before its
    // workers exist.
    const std::set<std::string> workers = children(server.pid(), 3);
    EXPECT_EQ(workers.size(), 3u);
    // Connections made at once are spread over the workers.
    std::vector<std::unique_ptr<HttpConnection>> open;
    // Which worker takes a connection is not fixed, so up to 30 are opened until three different
    // pids have answered. Earlier connections stay open in the vector meanwhile, so they are not
    // freed for reuse.
    std::set<std::string> answering;
    for (int i = 0; i < 30 && answering.size() < 3; ++i) {
        open.push_back(std::make_unique<HttpConnection>(server.port()));
        HttpReply reply = open.back()->exchange(post_request("/probe", call("Report")));
        answering.insert(field(reply, "pid"));
    }
    // Equality works both ways: each worker has answered, and nothing outside the set has. A
    // report without a pid would add "" and fail here.
    EXPECT_EQ(answering, workers);
    EXPECT_EQ(server.stop(), 0);
    // Signal 0 delivers nothing and just tests whether the process exists, so a result other than
    // 0 means the worker is gone. This must come after stop().
    for (const std::string& pid : workers) EXPECT_NE(kill(std::stoi(pid), 0), 0) << "worker " << pid;
    EXPECT_LT(kalvor_test::connect_to_loopback(server.port()), 0);
}

TEST(StandaloneConnection, AnswersOverTlsWithItsCertificate) {
    const std::string dir = kalvor_test::temp_dir("standalone-tls");
    auto made = kalvor_test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                  dir + "/key.pem", "-out", dir + "/cert.pem"});
    ASSERT_EQ(made.status, 0) << made.err;
    StandaloneService server(
        {kalvor_test::standalone("TallyxService")},
        {{"KALVOR_STANDALONE_TLS_CERT", dir + "/cert.pem"}, {"KALVOR_STANDALONE_TLS_KEY", dir + "/key.pem"}});
    ASSERT_TRUE(server.listening()) << server.err();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/TallyxService";
    auto wsdl = kalvor_test::run({"curl", "-sS", "--cacert", dir + "/cert.pem", url + "?wsdl"});
    // The location must repeat the whole URL, so this also checks that the scheme becomes https
    // when the service runs over TLS.
    EXPECT_NE(wsdl.out.find("<soap:address location=\"" + url + "\"/>"), std::string::npos)
        << wsdl.out << wsdl.err;
    kalvor_test::ProcessOptions trusting;
    trusting.env = {{"KALVOR_CA_FILE", dir + "/cert.pem"}};
    auto add = kalvor_test::run({kalvor_test::bin("TallyxClient"), "Add", "1", "2", url}, trusting);
    EXPECT_NE(add.err.find("result = 3.000000"), std::string::npos) << add.err;
    // Plain HTTP on the TLS port is no request.
    HttpConnection plain(server.port());
    EXPECT_EQ(plain.exchange(post_request("/TallyxService", call("Add"))).status, 0);
}

struct SettingCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::map<std::string, std::string> env;
    std::string line;  // on standard error, after "EchoService: "
    const char* run;
};

class StandaloneSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(StandaloneSetting, KeepsTheServiceFromStartingWithOneLineThatSaysWhy) {
    const SettingCase& c = GetParam();
    kalvor_test::ProcessOptions options;
    options.env = c.env;
    // A service that wrongly accepted its settings would go on serving, so the run needs an end of
    // its own.
    options.timeout_seconds = 20;
    auto r = kalvor_test::run({KALVOR_TEST_ECHO_SERVICE, "standalone"}, options);
    // The newline is part of the text looked for, so nothing may follow the expected message on
    // its line.
    EXPECT_NE(r.err.find("EchoService: " + c.line + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("run=") + c.run), std::string::npos) << r.err;
}

std::vector<SettingCase> setting_cases() {
    // Port 0 is a valid setting that asks for any free port. It gets these cases past the port
    // check, so that each fails on the setting it is about.
    const std::string taken = "0";
    return {
        {"NoPort",
         {},
         "The service's settings are not valid: KALVOR_STANDALONE_PORT is not set: a port from 0 (any free "
         "one) to 65535 is expected",
         "0x80012"},
        {"PortOutOfRange",
         {{"KALVOR_STANDALONE_PORT", "65536"}},
         "The service's settings are not valid: KALVOR_STANDALONE_PORT=\"65536\" is too large: a port from 0 "
         "(any free one) to 65535 is expected",
         "0x80012"},
        {"NoWorkers",
         {{"KALVOR_STANDALONE_PORT", taken}, {"KALVOR_STANDALONE_WORKERS", "0"}},
         "The service's settings are not valid: KALVOR_STANDALONE_WORKERS=\"0\" is 0: a whole number of "
         "workers from 1 to 256 is expected",
         "0x80012"},
        {"AddressNotAnAddress",
         {{"KALVOR_STANDALONE_PORT", taken}, {"KALVOR_STANDALONE_ADDRESS", "localhost"}},
         "The service's settings are not valid: KALVOR_STANDALONE_ADDRESS=\"localhost\" is not an IPv4 or "
         "IPv6 address",
         "0x80012"},
        {"CertificateWithoutKey",
         {{"KALVOR_STANDALONE_PORT", taken}, {"KALVOR_STANDALONE_TLS_CERT", "/etc/hostname"}},
         "The service's settings are not valid: KALVOR_STANDALONE_TLS_CERT and KALVOR_STANDALONE_TLS_KEY go "
         "together: one is not set",
         "0x80012"},
        {"KeyFileMissing",
         {{"KALVOR_STANDALONE_PORT", taken},
          {"KALVOR_STANDALONE_TLS_CERT", "/etc/hostname"},
          {"KALVOR_STANDALONE_TLS_KEY", "/nonexistent/key.pem"}},
         "the standalone server cannot start: the file KALVOR_STANDALONE_TLS_KEY names cannot be read, is "
         "empty or is over 1 MiB",
         "0x8002a"},
        {"AddressNotOfThisMachine",
         {{"KALVOR_STANDALONE_PORT", taken}, {"KALVOR_STANDALONE_ADDRESS", "192.0.2.1"}},
         "the standalone server cannot start: it cannot listen on 192.0.2.1:0: Cannot assign requested "
         "address",
         "0x80034"},
    };
}

INSTANTIATE_TEST_SUITE_P(Service, StandaloneSetting, testing::ValuesIn(setting_cases()),
                         [](const testing::TestParamInfo<SettingCase>& i) { return i.param.name; });

TEST(StandaloneConnection, SaysSoWhenItsPortIsTaken) {
    // This service must stay alive until the second run has ended, since it is what holds the
    // port. It picks up its port first, and the second is then told to use the same one.
    StandaloneService first({KALVOR_TEST_ECHO_SERVICE, "standalone"});
    ASSERT_TRUE(first.listening()) << first.err();
    const std::string port = std::to_string(first.port());
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_STANDALONE_PORT", port}};
    options.timeout_seconds = 20;
    auto r = kalvor_test::run({KALVOR_TEST_ECHO_SERVICE, "standalone"}, options);
    EXPECT_NE(r.err.find("EchoService: the standalone server cannot start: it cannot listen on 127.0.0.1:" +
                         port + ": Address already in use\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
