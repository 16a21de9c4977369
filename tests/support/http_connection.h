// One kept-alive HTTP/1.1 connection to a port on 127.0.0.1, for tests that
// see a server's answers as they are: status, headers and body, and whether
// the server keeps the connection or closes it.
#pragma once

#include <map>
#include <string>

namespace kalvor_test {

struct HttpReply {
    int status = 0;                              // 0 when no whole answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A POST of body to path as text/xml, with extra header lines (each ending
// in "\r\n") before the blank line.
std::string post_request(const std::string& path, const std::string& body, const std::string& extra = "");

class HttpConnection {
public:
    explicit HttpConnection(int port);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection();

    bool connected() const { return fd_ >= 0; }

    // Sends request (the whole text: request line, headers, body) and reads
    // one answer framed by its Content-Length; a reply with status 0 when
    // the server closed first or the answer is not HTTP/1.1 as expected.
    HttpReply exchange(const std::string& request, int timeout_ms = 30000);

    // Whether the server has closed the connection (within timeout_ms).
    bool closed_by_server(int timeout_ms = 2000);

private:
    int fd_ = -1;
    std::string pending_;  // read beyond the last answer
};

}  // namespace kalvor_test
