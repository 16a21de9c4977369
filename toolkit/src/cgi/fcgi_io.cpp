#include "fcgi_io.h"

#include "cgi_io.h"
#include "fcgi_supervisor.h"

#include <fcgiapp.h>
#include <fastcgi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace kalvor::fcgi {

namespace {

FCGX_Request g_request;
bool g_serving = false;
bool g_apart = false;          // this process serves one request apart, then ends
bool g_keeps_request = false;  // a fork now takes the request along (serve_apart)

// The streams of the request being served.
class RequestStreams : public cgi::Channel {
public:
    long read(char* buf, size_t size) override {
        if (ended_) return -1;
        // The library counts in int, so one call is capped at 1 GiB; the caller's loop fetches the
        // rest.
        int want = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        int n = FCGX_GetStr(buf, want, g_request.in);
        // A count of 0 means either the end of the body or a broken stream; only the stream's
        // error state tells them apart.
        if (n == 0 && FCGX_GetError(g_request.in) != 0) return -1;
        return n;
    }
    bool write(const std::string& data) override {
        if (ended_) return false;
        size_t done = 0;
        while (done < data.size()) {
            size_t left = data.size() - done;
            int n = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
            if (FCGX_PutStr(data.data() + done, n, g_request.out) != n) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void end() override {
        if (ended_) return;
        // Makes a second call harmless: serve ends every request, even when serve_one has already
        // ended the answer itself.
        ended_ = true;
        FCGX_Finish_r(&g_request);
    }
    void begin() { ended_ = false; }

private:
    // Starts as true so that nothing touches the request object before begin marks an accepted
    // request.
    bool ended_ = true;
};

RequestStreams g_streams;

// A forked child (an asynchronous job) must not keep the web server's
// connection open, nor answer on it.
void close_request_in_child() {
    if (!g_serving || g_keeps_request) return;
    if (g_request.ipcFd >= 0) close(g_request.ipcFd);
    g_request.ipcFd = -1;
}

// Makes fd /dev/null: what is written there goes nowhere, and reading it
// ends at once.
void point_at_null(int fd) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return;
    dup2(null_fd, fd);
    close(null_fd);
}

// NAME of a "NAME=value" entry, with its "=".
std::string name_of(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    return eq ? std::string(entry, static_cast<size_t>(eq - entry + 1)) : std::string(entry) + "=";
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether a request parameter (NAME with its "=") names a variable of the
// request itself: RFC 3875's meta-variables, those web servers add to them,
// and the request's headers (HTTP_, but for HTTP_PROXY, which a "Proxy:"
// header would set: httpoxy) and TLS session (SSL_). Anyone who can
// reach the socket chooses a request's parameters, so no other name is
// taken from one: the settings (the service's limits, the messaging
// configuration, proxies, the dynamic loader's) come from the process's own
// environment, which the web server set when it started the process.
bool is_request_variable(const std::string& name) {
    static const char* const kNames[] = {"AUTH_TYPE=",       "CONTENT_LENGTH=",
                                         "CONTENT_TYPE=",    "GATEWAY_INTERFACE=",
                                         "PATH_INFO=",       "PATH_TRANSLATED=",
                                         "QUERY_STRING=",    "REMOTE_ADDR=",
                                         "REMOTE_HOST=",     "REMOTE_IDENT=",
                                         "REMOTE_USER=",     "REQUEST_METHOD=",
                                         "SCRIPT_NAME=",     "SERVER_NAME=",
                                         "SERVER_PORT=",     "SERVER_PROTOCOL=",
                                         "SERVER_SOFTWARE=", "DOCUMENT_ROOT=",
                                         "REQUEST_URI=",     "REQUEST_SCHEME=",
                                         "SCRIPT_FILENAME=", "REMOTE_PORT=",
                                         "SERVER_ADDR=",     "REDIRECT_STATUS=",
                                         "REDIRECT_URI=",    "HTTPS="};
    for (const char* n : kNames)
        if (name == n) return true;
    return (starts_with(name, "HTTP_") || starts_with(name, "SSL_")) && name != "HTTP_PROXY=";
}

// The environment of one request: the process's own variables, then the
// request's parameters that name a variable of the request and that the
// process's own do not set. Its texts are copies, so that nothing of the
// request outlives it.
class RequestEnvironment {
public:
    RequestEnvironment(char** own, char** params) {
        std::vector<std::string> names;
        for (char** e = own; e && *e; ++e) {
            texts_.emplace_back(*e);
            names.push_back(name_of(*e));
        }
        for (char** p = params; p && *p; ++p) {
            const std::string name = name_of(*p);
            bool taken = !is_request_variable(name);
            for (const std::string& n : names) taken = taken || n == name;
            if (taken) continue;
            texts_.emplace_back(*p);
            names.push_back(name);
        }
        for (std::string& t : texts_) entries_.push_back(t.data());
        entries_.push_back(nullptr);
        saved_ = environ;
        environ = entries_.data();
    }
    ~RequestEnvironment() { environ = saved_; }
    RequestEnvironment(const RequestEnvironment&) = delete;
    RequestEnvironment& operator=(const RequestEnvironment&) = delete;

private:
    std::vector<std::string> texts_;
    std::vector<char*> entries_;
    char** saved_ = nullptr;
};

// Builds the eight-byte FastCGI record header, with id and length as two bytes each, high byte
// first: length 300 becomes 1, 44. A length above 65535 would be truncated, so callers must split
// before.
void put_header(std::string& out, unsigned char type, int id, size_t length) {
    const unsigned char h[8] = {1,
                                type,
                                static_cast<unsigned char>((id >> 8) & 0xFF),
                                static_cast<unsigned char>(id & 0xFF),
                                static_cast<unsigned char>((length >> 8) & 0xFF),
                                static_cast<unsigned char>(length & 0xFF),
                                0,
                                0};
    out.append(reinterpret_cast<const char*>(h), sizeof h);
}

constexpr unsigned char kStdout = 6;

}  // namespace

bool is_backend() { return !FCGX_IsCGI(); }

bool serve(void (*serve_one)(void*), void* data) {
    serve_in_worker();
    if (FCGX_Init() != 0 || FCGX_InitRequest(&g_request, 0, 0) != 0) return false;
    static bool registered = false;
    if (!registered) pthread_atfork(nullptr, nullptr, close_request_in_child);
    registered = true;
    // The process's own environment, as the web server started it.
    std::vector<std::string> own_texts;
    for (char** e = environ; e && *e; ++e) own_texts.emplace_back(*e);
    std::vector<char*> own;
    for (std::string& t : own_texts) own.push_back(t.data());
    own.push_back(nullptr);
    char** started_with = environ;
    environ = own.data();

    while (FCGX_Accept_r(&g_request) >= 0) {
        // A program it starts must not inherit the connection either.
        if (g_request.ipcFd >= 0) fcntl(g_request.ipcFd, F_SETFD, FD_CLOEXEC);
        g_serving = true;
        {
            RequestEnvironment env(own.data(), g_request.envp);
            g_streams.begin();
            cgi::use_channel(&g_streams);
            serve_one(data);
            g_streams.end();
            cgi::use_channel(nullptr);
        }
        g_serving = false;
        if (g_apart) {
            std::fflush(nullptr);
            _exit(0);
        }
    }
    environ = started_with;
    return true;
}

bool serve_apart() {
    if (!g_serving || g_apart) return true;
    std::fflush(nullptr);
    g_keeps_request = true;
    const pid_t middle = fork();
    if (middle == 0) {
        // The middle process ends at once, so that the one that goes on is
        // nobody's child to wait for: the worker goes back to its socket.
        const pid_t apart = fork();
        if (apart != 0) _exit(apart > 0 ? 0 : 1);
        g_keeps_request = false;
        g_apart = true;
        // The pool's listening socket stays with the pool.
        point_at_null(FCGI_LISTENSOCK_FILENO);
        return true;
    }
    g_keeps_request = false;
    if (middle < 0) return true;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(middle, &status, 0)) < 0 && errno == EINTR) {}
    if (waited != middle || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return true;
    // The request is the other process's: ending it here writes nowhere
    // and closes this process's copy of the connection.
    point_at_null(g_request.ipcFd);
    g_request.keepConnection = 0;
    return false;
}

int request_fd() { return g_serving ? g_request.ipcFd : -1; }

int request_id() { return g_serving ? g_request.requestId : 0; }

// Cuts the answer into stdout records of at most 65535 bytes, the most a header can state: 70000
// bytes become records of 65535 and 4465. An empty answer gives no record at all, since an empty
// one would mark the end of the stream.
std::string answer_records(int request_id, const std::string& cgi_answer) {
    std::string out;
    for (size_t done = 0; done < cgi_answer.size();) {
        size_t n = cgi_answer.size() - done;
        if (n > 65535) n = 65535;
        put_header(out, kStdout, request_id, n);
        out.append(cgi_answer, done, n);
        done += n;
    }
    return out;
}

}  // namespace kalvor::fcgi
