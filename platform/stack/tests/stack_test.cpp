// The local stack as the other end-to-end tests find it: lighttpd answering
// on the stack's port, the cgi echo, dictd on the next port, and `stack up`
// run a second time leaving the running servers alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "process.h"
#include "stack_env.h"

namespace {

int stack_port() {
    const std::string url = kalvor_test::stack_url();
    return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// Sends REQUEST to 127.0.0.1:PORT and returns everything the peer says
// until it closes the connection ("" when it cannot connect).
std::string exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

HttpAnswer http(const std::string& method, const std::string& path, const std::string& body = "") {
    std::ostringstream request;
    request << method << " " << path << " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST")
        request << "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " << body.size() << "\r\n";
    request << "\r\n" << body;
    const std::string raw = exchange(stack_port(), request.str());
    HttpAnswer answer;
    if (raw.compare(0, 5, "HTTP/") != 0) return answer;
    answer.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    return answer;
}

kalvor_test::ProcessResult stack(const std::string& command) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_BUILD_DIR", KALVOR_TEST_BUILD_DIR},
                   {"KALVOR_STACK_PORT", std::to_string(stack_port())},
                   {"KALVOR_STACK_DICTS", KALVOR_STACK_DICTS}};
    return kalvor_test::run({KALVOR_STACK_SCRIPT, command}, options);
}

TEST(LocalStack, AnswersItsPagesOnLoopback) {
    for (const char* path : {"/", "/Vocabrix/", "/Vocabrix/index.html"}) {
        EXPECT_EQ(http("GET", path).status, 200) << path;
    }
}

TEST(LocalStack, CgiEchoReturnsThePostBodyUpTo16MiB) {
    const std::string envelope =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body/>"
        "</SOAP-ENV:Envelope>";
    for (const std::string& body : {envelope, std::string(16 << 20, 'k')}) {
        const HttpAnswer answer = http("POST", "/cgi-bin/EchoCgi.cgi", body);
        EXPECT_EQ(answer.status, 200) << body.size() << " bytes";
        EXPECT_TRUE(answer.body == body) << body.size() << " bytes came back as " << answer.body.size();
    }
}

TEST(LocalStack, ServesOnlyProgramsFromCgiBin) {
    EXPECT_EQ(http("GET", "/cgi-bin/").status, 403);
}

TEST(LocalStack, DictdListsItsDatabasesOnTheNextPort) {
    const std::string answer = exchange(stack_port() + 1, "SHOW DB\r\nQUIT\r\n");
    EXPECT_EQ(answer.compare(0, 4, "220 "), 0) << answer;
    EXPECT_NE(answer.find("\r\n110 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\n221 "), std::string::npos) << answer;
}

TEST(LocalStack, SecondUpLeavesTheRunningServersAlone) {
    const auto before = stack("status");
    ASSERT_EQ(before.status, 0) << before.out << before.err;

    const auto up = stack("up");
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("already running"), std::string::npos) << up.out;
    EXPECT_EQ(up.out.substr(up.out.rfind('\n', up.out.size() - 2) + 1), kalvor_test::stack_url() + "\n");

    EXPECT_EQ(stack("status").out, before.out);
}

TEST(LocalStack, WritesTheMessagingConfigurationForItsPort) {
    const std::string state = kalvor_test::stack_state_dir();
    const std::string conf = kalvor_test::read_file(state + "/messaging.conf");
    EXPECT_NE(conf.find("\nstore " + state + "/messaging.db\n"), std::string::npos) << conf;
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_EQ(line.find("@BASE_URL@"), std::string::npos) << line;
        EXPECT_EQ(line.find("@STATE_DIR@"), std::string::npos) << line;
    }
}

}  // namespace
