// What the stack keeps from those who have no business with it: a client
// without credentials, another local user, and anyone who reaches a FastCGI
// backend's socket. One stack of the suite's own (port + 40), started with
// umask 077 and TallyxService named as needing credentials; each row is an
// attempt that must be refused. Run by root, the stack runs as its user
// kalvor-web; run by anyone else, as them.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kalvor_build_settings.h>

#include "fcgi_client.h"
#include "own_stack.h"
#include "process.h"
#include "raw_http.h"
#include "stack_env.h"

namespace {

const int kPort = kalvor_test::stack_port() + 40;

class StackProtection : public testing::Test {
protected:
    static void SetUpTestSuite() {
        stack_ = std::make_unique<stack_test::OwnStack>(kPort);
        const mode_t umask_before = umask(077);
        const kalvor_test::ProcessResult up =
            stack_->run("up", {{"KALVOR_STACK_PROTECTED", "TallyxService"}});
        umask(umask_before);
        ASSERT_EQ(up.status, 0) << up.out << up.err;
    }
    static void TearDownTestSuite() { stack_.reset(); }

    static const std::string& state() { return stack_->state(); }
    // What the stack and its servers run as.
    static uid_t stack_uid() {
        if (geteuid() != 0) return geteuid();
        const passwd* user = getpwnam("kalvor-web");
        return user ? user->pw_uid : 0;
    }

private:
    static std::unique_ptr<stack_test::OwnStack> stack_;
};

std::unique_ptr<stack_test::OwnStack> StackProtection::stack_;

// -------------------------------------------------------- protected paths

const std::string kAdd =
    "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
    "<m:Add xmlns:m=\"" KALVOR_SERVICES_NS(
        "/samples/Tallyx/") "\"><A>1</A><B>2</B></m:Add></S:Body></S:Envelope>";

enum class Listener { Plain, Https };
enum class Credentials { None, Certificate, Basic, WrongPassword, CertificateForBasic };

// curl's status for kAdd posted to path with those credentials ("000"
// when no HTTP answer came), and the answer.
std::pair<std::string, std::string> post_add(Listener listener, const std::string& path,
                                             Credentials credentials, const std::string& tls) {
    const int port = listener == Listener::Plain ? kPort : kPort + 2;
    std::vector<std::string> argv = {"curl",
                                     "-s",
                                     "--http1.1",
                                     "--cacert",
                                     tls + "/ca.pem",
                                     "-H",
                                     "Content-Type: text/xml; charset=utf-8",
                                     "--data-binary",
                                     kAdd,
                                     "-w",
                                     "\n%{http_code}"};
    std::string password = kalvor_test::read_file(tls + "/http-password");
    while (!password.empty() && password.back() == '\n') password.pop_back();
    switch (credentials) {
    case Credentials::None: break;
    case Credentials::Certificate:
    case Credentials::CertificateForBasic:
        argv.insert(argv.end(), {"--cert", tls + "/client.pem", "--key", tls + "/client.key"});
        break;
    case Credentials::Basic: argv.insert(argv.end(), {"-u", "kalvor:" + password}); break;
    case Credentials::WrongPassword: argv.insert(argv.end(), {"-u", "kalvor:" + password + "x"}); break;
    }
    argv.push_back((listener == Listener::Plain ? "http" : "https") + std::string("://127.0.0.1:") +
                   std::to_string(port) + path);
    const kalvor_test::ProcessResult r = kalvor_test::run(argv);
    const size_t last = r.out.rfind('\n');
    return {last == std::string::npos ? r.out : r.out.substr(last + 1), r.out.substr(0, last)};
}

TEST_F(StackProtection, AProgramThatNeedsCredentialsIsReachedOnlyWithThem) {
    const struct {
        Listener listener;
        const char* path;
        Credentials credentials;
        const char* status;
    } rows[] = {
        // Without credentials, on either listener, however the path is spelt.
        {Listener::Plain, "/cgi-bin/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/fcgi/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/cert-cgi-bin/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/auth-cgi-bin/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "//cgi-bin//TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/cgi-bin/./TallyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/cgi-bin/%54allyxService.cgi", Credentials::None, "404"},
        {Listener::Plain, "/cgi-bin/TallyxService.cgi/more", Credentials::None, "404"},
        {Listener::Plain, "/test-cgi-bin/../cgi-bin/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Https, "/cgi-bin/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Https, "/fcgi/TallyxService.cgi", Credentials::None, "404"},
        {Listener::Https, "/cert-cgi-bin/TallyxService.cgi", Credentials::None, "401"},
        {Listener::Https, "/auth-cgi-bin/TallyxService.cgi", Credentials::None, "401"},
        // Credentials that do not fit the path.
        {Listener::Https, "/auth-cgi-bin/TallyxService.cgi", Credentials::WrongPassword, "401"},
        {Listener::Https, "/auth-cgi-bin/TallyxService.cgi", Credentials::CertificateForBasic, "401"},
        {Listener::Https, "/cgi-bin/TallyxService.cgi", Credentials::Certificate, "404"},
        // With them, the program answers.
        {Listener::Https, "/cert-cgi-bin/TallyxService.cgi", Credentials::Certificate, "200"},
        {Listener::Https, "/auth-cgi-bin/TallyxService.cgi", Credentials::Basic, "200"},
    };
    const std::string tls = state() + "/tls";
    for (const auto& row : rows) {
        const auto [status, answer] = post_add(row.listener, row.path, row.credentials, tls);
        SCOPED_TRACE(std::string(row.listener == Listener::Plain ? "http " : "https ") + row.path);
        EXPECT_EQ(status, row.status) << answer;
        if (std::string(row.status) == "200") {
            EXPECT_NE(answer.find("AddResponse"), std::string::npos) << answer;
        }
    }
    // Nor does the messaging server, which takes calls without credentials,
    // pass one on to it; the programs that need none are served as ever.
    const auto [relayed, relay_answer] =
        post_add(Listener::Plain, "/cgi-bin/soapInterface.cgi", Credentials::None, tls);
    EXPECT_EQ(relayed, "500");
    EXPECT_NE(relay_answer.find(
                  "no service is configured for the namespace " KALVOR_SERVICES_NS("/samples/Tallyx/")),
              std::string::npos)
        << relay_answer;
    const auto [open, open_answer] =
        post_add(Listener::Plain, "/cgi-bin/Salutor.cgi", Credentials::None, tls);
    EXPECT_EQ(open, "500");
    EXPECT_NE(open_answer.find("Service Salutor has no method Add"), std::string::npos) << open_answer;
}

// ---------------------------------------------------------- FastCGI sockets

const char* const kStrangerNs = "urn:kalvor-test:stranger";

std::string stranger_call() {
    return std::string(
               "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<S:Body><m:Call xmlns:m=\"") +
           kStrangerNs + "\"/></S:Body></S:Envelope>";
}

// The parameters lighttpd sends the messaging server for a POST of body.
stack_test::FcgiParams request_params(const std::string& body) {
    return {{"GATEWAY_INTERFACE", "CGI/1.1"},
            {"REQUEST_METHOD", "POST"},
            {"SCRIPT_NAME", "/fcgi/soapInterface.cgi"},
            {"CONTENT_TYPE", "text/xml; charset=utf-8"},
            {"CONTENT_LENGTH", std::to_string(body.size())}};
}

// The errno of attempt (which returns 0 when it succeeds) made as the user
// nobody, another local user.
int errno_as_nobody(const std::function<int()>& attempt) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        _exit(attempt());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_error_as_nobody(const std::string& socket) {
    return errno_as_nobody([&socket] { return stack_test::fcgi_request(socket, {}, "").connect_error; });
}

TEST_F(StackProtection, AFastCgiSocketTakesNoSettingAndNoOtherUser) {
    const std::string socket = state() + "/fcgi/fcgi-soapInterface.sock-0";
    struct stat folder;
    ASSERT_EQ(stat((state() + "/fcgi").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    if (geteuid() == 0)
        EXPECT_EQ(connect_error_as_nobody(socket), EACCES);
    else
        GTEST_LOG_(INFO) << "not root: another user's connection is not tried";

    // A configuration of the caller's own, which would start a program of
    // its choosing for a namespace the stack's does not route.
    const std::string own_conf = kalvor_test::temp_dir("fcgi_settings") + "/messaging.conf";
    kalvor_test::write_file(own_conf, std::string("route ") + kStrangerNs + " stdio /bin/true\n");
    const struct {
        const char* name;
        const char* value;
    } settings[] = {
        {"KALVOR_MESSAGING_CONFIG", own_conf.c_str()},
        {"KALVOR_MAX_REQUEST_BYTES", "16"},  // would refuse the call as too large
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        const std::string body = stranger_call();
        stack_test::FcgiParams params = request_params(body);
        params.emplace_back(s.name, s.value);
        const stack_test::FcgiAnswer a = stack_test::fcgi_request(socket, params, body);
        ASSERT_EQ(a.connect_error, 0);
        EXPECT_NE(a.output.find(std::string("no service is configured for the namespace ") + kStrangerNs),
                  std::string::npos)
            << a.output;
    }
}

// ------------------------------------------------------- files, processes

std::string http_get(int port, const std::string& path) {
    return stack_test::exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// Every path below folder, depth first.
void walk(const std::string& folder, std::vector<std::string>& paths) {
    DIR* dir = opendir(folder.c_str());
    for (dirent* e; dir && (e = readdir(dir));) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        paths.push_back(folder + "/" + name);
        if (e->d_type == DT_DIR) walk(paths.back(), paths);
    }
    if (dir) closedir(dir);
}

TEST_F(StackProtection, EverythingUpAndItsServersWriteIsTheStackUsersOnly) {
    // Requests that make the servers write: logs, sockets, the store.
    EXPECT_NE(http_get(kPort, "/cgi-bin/soapInterface.cgi").find(" 405 "), std::string::npos);
    EXPECT_NE(http_get(kPort, "/fcgi/soapInterface.cgi").find(" 405 "), std::string::npos);
    std::vector<std::string> paths = {state()};
    walk(state(), paths);
    ASSERT_GT(paths.size(), 20u);
    int sockets = 0;
    for (const std::string& path : paths) {
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        if (S_ISLNK(st.st_mode)) continue;
        sockets += S_ISSOCK(st.st_mode);
        EXPECT_EQ(st.st_mode & 077, 0u) << path << " has mode " << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, stack_uid()) << path;
    }
    EXPECT_GT(sockets, 0) << "no FastCGI socket to check";
}

TEST_F(StackProtection, AnotherLocalUserReadsNoneOfTheStacksFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no other user to be";
    // What the services were sent and answered, and the stack's secrets.
    const std::string shop_log = std::string(KALVOR_PREFIX) + "/var/services/Bazaret/Shopping.log";
    for (const std::string& path :
         {state() + "/lighttpd.out", state() + "/lighttpd.log", state() + "/access.log",
          state() + "/dictd.log", state() + "/messaging/messaging.db", state() + "/tls/server.key",
          state() + "/tls/http-password", state() + "/messaging.conf", shop_log}) {
        EXPECT_EQ(errno_as_nobody([&path] { return open(path.c_str(), O_RDONLY) < 0 ? errno : 0; }), EACCES)
            << path;
    }
}

// The uid a process runs as, from /proc.
uid_t process_uid(const std::string& pid) {
    struct stat st;
    return stat(("/proc/" + pid).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST_F(StackProtection, NoServerAndNoProgramRunsAsRoot) {
    ASSERT_NE(stack_uid(), 0u) << "run by root, the stack has no user of its own";
    std::vector<std::string> servers;
    for (const char* name : {"lighttpd", "dictd"}) {
        std::string pid = kalvor_test::read_file(state() + "/" + name + ".pid");
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        servers.push_back(pid);
    }
    // The FastCGI backends are lighttpd's children.
    DIR* proc = opendir("/proc");
    for (dirent* e; proc && (e = readdir(proc));) {
        const std::string stat = kalvor_test::read_file("/proc/" + std::string(e->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && std::to_string(std::atoi(stat.c_str() + close + 4)) == servers[0])
            servers.push_back(e->d_name);
    }
    if (proc) closedir(proc);
    EXPECT_GT(servers.size(), 2u) << "no FastCGI backend found";
    for (const std::string& pid : servers) EXPECT_EQ(process_uid(pid), stack_uid()) << "pid " << pid;
}

}  // namespace
