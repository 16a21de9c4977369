// The direct HTTP/1.1 path: the socket work here, the answer's framing
// (status line, headers, Content-Length, chunks) read by http-parser.
#include "transport_plain.h"

#include "internal.h"
#include "transport_head.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <http_parser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace kalvor {

namespace {

using Clock = std::chrono::steady_clock;

// The whole alphabet of a name or IPv4 host. Since '@' and '%' are missing from it, plain_target
// turns down "user@host" and percent-encoded names, which then go to libcurl.
bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool is_ipv6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// What is left of the time until `until`, for poll: at least 0, rounded up.
int ms_until(Clock::time_point until) {
    // Rounding up matters near the end: with 0.3 ms left this gives 1, where rounding down would
    // give 0 and end the wait before the deadline. The cap of 24 hours keeps the value within an
    // int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : left > 86400000 ? 86400000 : static_cast<int>(left);
}

// Waits for fd to become ready for `events`: 1 ready, 0 out of time, -1 an
// error (errno).
int wait_for(int fd, short events, Clock::time_point until) {
    for (;;) {
        // Poll also reports a socket error or hang-up as ready, so 1 means that the next call on
        // fd will not block, not that it will succeed. After a signal the time left is computed
        // afresh, so interruptions do not extend the wait.
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, ms_until(until));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// One address to connect to.
struct Address {
    // Large enough for either family, and zeroed so that the fields numeric_address does not fill,
    // such as the IPv6 scope, stay 0.
    sockaddr_storage addr{};
    socklen_t length = 0;
};
using Addresses = std::vector<Address>;

// A host name lookup that gives up at the deadline. The request lives on
// the heap: a lookup the resolver cannot cancel still writes into it, so it
// is then left to the resolver instead of freed.
struct Lookup {
    // The request holds pointers into these two strings and to hints, so a Lookup must stay at its
    // address, with its strings unchanged, while the resolver works on it.
    std::string host, port;
    addrinfo hints{};
    gaicb request{};
};

// Copies the addresses in the order the resolver gave them, which is the order connect_to tries
// them in. The copies let the caller free the list at once.
void take_addresses(const addrinfo* found, Addresses& out) {
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.addr, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        out.push_back(address);
    }
}

// The host as a numeric address, read without the resolver.
bool numeric_address(const PlainTarget& t, Address& out) {
    // Relies on plain_target having reduced the port to digits from 1 to 65535; stoul would throw
    // on anything else, and the cast would cut off a larger number.
    const auto port = htons(static_cast<uint16_t>(std::stoul(t.port)));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.addr);
    // inet_pton takes only the full four-part form here, so a short one such as "127.1" is not
    // numeric for this function and goes to the resolver.
    if (inet_pton(AF_INET, t.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = port;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (inet_pton(AF_INET6, t.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// On KALVOR_OK the addresses are appended to out. A timeout leaves detail alone, because post
// words that message itself.
int resolve(const PlainTarget& t, Clock::time_point until, Addresses& out, std::string& detail) {
    Address numeric;
    if (numeric_address(t, numeric)) {
        out.push_back(numeric);
        return KALVOR_OK;
    }
    auto* lookup = new Lookup{t.host, t.port, {}, {}};
    // With one socket type asked for, each address comes back once instead of once per type.
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        detail = "cannot resolve host name " + t.host;
        return KALVOR_E_CONNECT;
    }
    int rc;
    // The loop goes by gai_error and not by what gai_suspend returns, so a wait cut short by a
    // signal simply leads to another look at the state and the deadline.
    while ((rc = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        int left = ms_until(until);
        if (left == 0) {
            // Three outcomes are possible. Cancelled: there is no result and lookup can be
            // deleted. Still in progress: the resolver will write into lookup later, so it must
            // not be freed. Finished in the meantime: the result list is freed first, then lookup.
            if (gai_cancel(&lookup->request) != EAI_CANCELED && gai_error(&lookup->request) == EAI_INPROGRESS)
                return KALVOR_E_TIMEOUT;  // the resolver still owns lookup
            if (gai_error(&lookup->request) == 0) freeaddrinfo(lookup->request.ar_result);
            delete lookup;
            return KALVOR_E_TIMEOUT;
        }
        // Splits milliseconds into seconds and nanoseconds: 2500 becomes 2 s and 500000000 ns.
        timespec wait{left / 1000, (left % 1000) * 1000000L};
        gai_suspend(list, 1, &wait);
    }
    // The request is no longer in progress, so ownership returns here and each exit below frees
    // the lookup.
    std::unique_ptr<Lookup> done(lookup);
    if (rc != 0) {
        detail = "cannot resolve host name " + t.host + ": " + gai_strerror(rc);
        return KALVOR_E_CONNECT;
    }
    take_addresses(lookup->request.ar_result, out);
    freeaddrinfo(lookup->request.ar_result);
    return KALVOR_OK;
}

// Connects to the first address that answers before the deadline.
int connect_to(const PlainTarget& t, Clock::time_point until, int& fd, std::string& detail) {
    Addresses addresses;
    if (int rc = resolve(t, until, addresses, detail)) return rc;
    // The reason reported if the loop ends without a more specific error, for instance when the
    // address list is empty.
    int last_error = ECONNREFUSED;
    for (const Address& a : addresses) {
        // Non-blocking, so that connect returns at once and wait_for can hold it to the deadline;
        // later sends and receives depend on this too. Close-on-exec keeps the socket out of
        // programs this process starts.
        int s = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            last_error = errno;
            continue;
        }
        int ready = 1;
        if (connect(s, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
            ready = errno == EINPROGRESS ? wait_for(s, POLLOUT, until) : -1;
            if (ready < 0 && errno != EINPROGRESS) last_error = errno;
        }
        // All addresses share one deadline, so once it has passed there is no time for the next
        // address either.
        if (ready == 0) {
            close(s);
            return KALVOR_E_TIMEOUT;
        }
        // A writable socket only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the reason, which is kept for the message while the next address is
        // tried.
        int error = 0;
        socklen_t len = sizeof error;
        if (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
            // Requests are small and written at once: no waiting for an ACK.
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd = s;
            return KALVOR_OK;
        }
        if (error) last_error = error;
        close(s);
    }
    detail = "cannot connect to " + t.host + " port " + t.port + ": " + std::strerror(last_error);
    return KALVOR_E_CONNECT;
}

// Writes all of the pieces before the deadline. *sent says whether any byte
// went out.
int send_all(int fd, iovec* pieces, int count, Clock::time_point until, bool& sent, std::string& detail) {
    // Moves through the caller's array and changes it as bytes go out, so the pieces cannot be
    // used for a second attempt and must be built again.
    while (count > 0) {
        msghdr m{};
        m.msg_iov = pieces;
        m.msg_iovlen = static_cast<size_t>(count);
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; with it the call fails with EPIPE.
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                detail = std::string("sending the request failed: ") + std::strerror(errno);
                return KALVOR_E_TRANSPORT;
            }
            int ready = wait_for(fd, POLLOUT, until);
            if (ready == 0) return KALVOR_E_TIMEOUT;
            if (ready < 0) {
                detail = std::string("sending the request failed: ") + std::strerror(errno);
                return KALVOR_E_TRANSPORT;
            }
            continue;
        }
        sent = sent || n > 0;
        size_t done = static_cast<size_t>(n);
        // Skips the pieces that went out whole, then shortens the one cut in the middle. With a
        // head of 120 bytes, a body of 50 and n = 140, the head is passed, done falls to 20, and
        // the body continues at byte 20 with 30 left.
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
    return KALVOR_OK;
}

// The answer as http-parser reads it, its head checked as the libcurl path
// checks one (transport_head.h).
struct Reading {
    HttpAnswer* answer = nullptr;
    size_t max = 0;
    AnswerHead head;
    bool status_read = false;  // the status line of the message being read is in
    std::string name, value;   // the field being read
    bool in_value = false;
    bool too_large = false;
    bool complete = false;
    bool keep_alive = false;
    bool no_memory = false;
};

Reading& reading_of(http_parser* p) { return *static_cast<Reading*>(p->data); }

// Runs a step that allocates. No exception may cross http-parser's C
// frames: a failure stops the parser instead.
template <typename F>
int keep(Reading& r, F step) {
    try {
        step();
        return 0;
    } catch (...) {
        r.no_memory = true;
        return 1;
    }
}

// The status line, once per message; 1 stops the parser.
int read_status_line(http_parser* p, Reading& r) {
    if (r.status_read) return 0;
    r.status_read = true;
    // "HTTP/1.1 200 " and its line end, the reason counted as it comes.
    if (r.head.count(15) || r.head.status_line(p->http_major, p->http_minor, p->status_code)) return 1;
    r.answer->status = r.head.status();
    return 0;
}

// The field read so far goes to the rules; the first Content-Type of the
// final answer is kept, as libcurl keeps it.
int end_field(Reading& r) {
    if (!r.in_value) return 0;
    r.in_value = false;
    if (r.head.count(4) || r.head.field(r.name, r.value)) return 1;
    if (!r.head.complete() && strcasecmp(r.name.c_str(), "Content-Type") == 0 &&
        !r.answer->has_content_type) {
        r.answer->has_content_type = true;
        if (keep(r, [&] { r.answer->content_type = r.value; })) return 1;
    }
    r.name.clear();
    r.value.clear();
    return 0;
}

int on_message_begin(http_parser* p) {
    reading_of(p).status_read = false;
    return 0;
}

int on_status(http_parser* p, const char*, size_t n) {
    Reading& r = reading_of(p);
    return read_status_line(p, r) || r.head.count(n);
}

// Names and values come in pieces, as the bytes arrive; each counts
// against the head's cap before it is kept.
int on_header_field(http_parser* p, const char* at, size_t n) {
    Reading& r = reading_of(p);
    if (read_status_line(p, r) || end_field(r) || r.head.count(n)) return 1;
    return keep(r, [&] { r.name.append(at, n); });
}

int on_header_value(http_parser* p, const char* at, size_t n) {
    Reading& r = reading_of(p);
    r.in_value = true;
    if (r.head.count(n)) return 1;
    return keep(r, [&] { r.value.append(at, n); });
}

int on_headers_complete(http_parser* p) {
    Reading& r = reading_of(p);
    if (read_status_line(p, r) || end_field(r) || r.head.count(2) || r.head.end_of_fields()) return -1;
    // No body, whatever the fields say: an interim answer's never goes
    // before the final one's.
    if (r.head.bodiless()) return 1;
    if ((p->flags & F_CONTENTLENGTH) && p->content_length > 0) {
        // A declared length over the cap is refused before a byte of the
        // body; one within it sizes the buffer once.
        if (p->content_length > r.max) {
            r.too_large = true;
            return 0;
        }
        return keep(r, [&] { r.answer->body.reserve(static_cast<size_t>(p->content_length)); });
    }
    return 0;
}

int on_body(http_parser* p, const char* at, size_t n) {
    Reading& r = reading_of(p);
    // The body never grows past max, so the subtraction cannot wrap. With max 10 and 8 bytes held,
    // a part of 2 fits and one of 3 is refused. This also bounds chunked answers, which declare no
    // length.
    if (r.too_large || n > r.max - r.answer->body.size()) {
        r.too_large = true;
        return 1;
    }
    return keep(r, [&] { r.answer->body.append(at, n); });
}

int on_message_complete(http_parser* p) {
    Reading& r = reading_of(p);
    if (end_field(r)) return 1;                                   // the trailer's last field
    if (p->status_code >= 100 && p->status_code < 200) return 0;  // the final answer follows
    r.complete = true;
    r.keep_alive = http_should_keep_alive(p) != 0;
    return 1;  // stops the parser: nothing after the answer is read
}

// `nothing` is kept apart from `failed` because post may repeat the request after it when the
// connection was a reused one.
enum class Received { answer, nothing, failed };

// Reads the answer up to its end. `nothing` when the peer closed the
// connection before a byte of it.
Received receive(int fd, size_t max, Clock::time_point until, HttpAnswer& answer, bool& keep_alive, int& rc,
                 std::string& detail, const Limits& limits) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_begin = on_message_begin;
    settings.on_status = on_status;
    settings.on_header_field = on_header_field;
    settings.on_header_value = on_header_value;
    settings.on_headers_complete = on_headers_complete;
    settings.on_body = on_body;
    settings.on_message_complete = on_message_complete;
    // http-parser's own cap on one message's head is the answer's whole
    // head's (a process-wide setting of its own, this file its only user).
    static const bool capped = (http_parser_set_max_header_size(kMaxAnswerHeadBytes), true);
    (void)capped;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    Reading reading;
    reading.answer = &answer;
    reading.max = max;
    parser.data = &reading;

    char buffer[65536];
    bool any = false;
    for (;;) {
        // Checked here, not only when poll says nothing came: a peer that
        // never stops sending keeps poll ready past the deadline.
        int ready = Clock::now() >= until ? 0 : wait_for(fd, POLLIN, until);
        if (ready == 0) {
            rc = KALVOR_E_TIMEOUT;
            detail = timeout_detail(true, limits);
            return Received::failed;
        }
        ssize_t n = ready < 0 ? -1 : recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (!any && (errno == ECONNRESET || errno == EPIPE)) return Received::nothing;
            rc = KALVOR_E_TRANSPORT;
            detail = std::string("receiving the answer failed: ") + std::strerror(errno);
            return Received::failed;
        }
        if (n == 0 && !any) return Received::nothing;
        any = true;
        const size_t parsed = http_parser_execute(&parser, &settings, buffer, static_cast<size_t>(n));
        if (reading.no_memory) {
            rc = KALVOR_E_NO_MEMORY;
            detail = "no memory for the answer";
            return Received::failed;
        }
        if (reading.head.failed()) {
            rc = reading.head.failed();
            detail = reading.head.detail();
            return Received::failed;
        }
        if (reading.too_large) {
            rc = KALVOR_E_RESPONSE_TOO_LARGE;
            detail = too_large_detail(limits);
            return Received::failed;
        }
        if (reading.complete) {
            // Bytes after the answer were never asked for (a 204's body,
            // say): the connection is not used again.
            keep_alive = reading.keep_alive && parsed == static_cast<size_t>(n);
            return Received::answer;
        }
        if (HTTP_PARSER_ERRNO(&parser) == HPE_HEADER_OVERFLOW) {
            rc = KALVOR_E_RESPONSE_TOO_LARGE;
            detail = head_too_large_detail();
            return Received::failed;
        }
        if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
            rc = KALVOR_E_TRANSPORT;
            detail = std::string("the answer is not HTTP/1.1: ") +
                     http_errno_description(HTTP_PARSER_ERRNO(&parser));
            return Received::failed;
        }
        if (n == 0) {
            rc = KALVOR_E_TRANSPORT;
            detail = "the server closed the connection before the end of its answer";
            return Received::failed;
        }
    }
}

// Whether a kept connection was closed by the server meanwhile (or sent
// something unasked).
bool is_stale(int fd) {
    // A timeout of 0 only looks and does not wait. An idle connection has nothing to read, so any
    // event, a hang-up included, rules it out for reuse.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

}  // namespace

// May already have changed t when it returns false, so t counts only after true.
bool plain_target(const std::string& url, PlainTarget& t) {
    if (url.size() < 7 || strncasecmp(url.c_str(), "http://", 7) != 0) return false;
    size_t end = url.find_first_of("/?#", 7);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(7, end - 7);
    std::string rest = url.substr(end);
    if (authority.empty() || rest.find('#') != std::string::npos) return false;
    std::string port;
    bool ipv6 = authority[0] == '[';
    if (ipv6) {
        size_t close = authority.find(']');
        // A position of 1 means "[]", an address with nothing in it.
        if (close == std::string::npos || close == 1) return false;
        t.host = authority.substr(1, close - 1);
        for (char c : t.host)
            if (!is_ipv6_char(c)) return false;
        std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else {
        size_t colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
        if (t.host.empty()) return false;
        for (char c : t.host)
            if (!is_host_char(c)) return false;
    }
    // Covers both "host" and "host:".
    if (port.empty()) {
        port = "80";
    } else {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        long n = std::stol(port);
        if (n < 1 || n > 65535) return false;
        // Drops leading zeros, so "0080" becomes "80" and is treated as the default port, both in
        // the Host field and when post compares peers. At most five digits reach stol, so it
        // cannot overflow.
        port = std::to_string(n);
    }
    t.port = port;
    // The IPv6 brackets come back here: host ::1 with port 8080 gives "[::1]:8080", and with port
    // 80 just "[::1]".
    t.host_field = (ipv6 ? "[" + t.host + "]" : t.host) + (port == "80" ? "" : ":" + port);
    // A request line needs a path, so "?q=1" becomes "/?q=1".
    if (rest.empty() || rest[0] == '?') rest.insert(0, "/");
    // Spaces and line breaks would split the request line post builds. Bytes from 0x80 up fail as
    // well, whether char is signed (negative, so below 0x20) or unsigned.
    for (char c : rest)
        if (c <= 0x20 || c >= 0x7f) return false;
    t.path = rest;
    return true;
}

PlainHttp::~PlainHttp() { drop(); }

// Can be called again without effect. fd_ and peer_ are reset together, so a new connection never
// inherits the old peer's name.
void PlainHttp::drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    peer_.clear();
}

int PlainHttp::post(const PlainTarget& target, const HttpRequest& request, HttpAnswer& answer,
                    std::string& detail) {
    const Clock::time_point start = Clock::now();
    const Limits& limits = request.limits;
    // Both deadlines count from the start of post, so a second attempt gets no fresh time, and
    // connecting cannot outlast the whole exchange.
    const Clock::time_point until = start + std::chrono::milliseconds(limits.total_ms);
    const Clock::time_point connect_until =
        start + std::chrono::milliseconds(std::min(limits.connect_ms, limits.total_ms));

    std::string head =
        "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host_field + "\r\nAccept: */*\r\n";
    for (const std::string& field : request.fields) head += field + "\r\n";
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n";

    // A space cannot occur in a host plain_target accepted, so different host and port pairs never
    // give the same text.
    const std::string peer = target.host + " " + target.port;
    if (fd_ >= 0 && (peer_ != peer || is_stale(fd_))) drop();
    // A kept connection the server has closed meanwhile fails before a byte
    // of the answer: the request then goes once more, on a new connection.
    for (int attempt = 0;; ++attempt) {
        const bool reused = fd_ >= 0;
        if (!reused) {
            if (int rc = connect_to(target, connect_until, fd_, detail)) {
                if (rc == KALVOR_E_TIMEOUT) detail = timeout_detail(false, limits);
                return rc;
            }
            peer_ = peer;
        }
        // Built anew for each attempt, since send_all uses the array up.
        iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()},
                           {const_cast<char*>(request.body.data()), request.body.size()}};
        bool sent = false;
        int rc = send_all(fd_, pieces, request.body.empty() ? 1 : 2, until, sent, detail);
        if (rc == KALVOR_E_TIMEOUT) detail = timeout_detail(true, limits);
        if (rc != KALVOR_OK) {
            drop();
            if (reused && rc != KALVOR_E_TIMEOUT && attempt == 0) continue;
            return rc;
        }
        // Clears what an earlier attempt or the caller left, as the callbacks append to the body
        // and the content type.
        answer = HttpAnswer{};
        bool keep_alive = false;
        Received got = receive(fd_, limits.max_response, until, answer, keep_alive, rc, detail, limits);
        // The one exit that keeps the connection open; the others below close it, because unread
        // bytes could otherwise be taken for the next answer.
        if (got == Received::answer && keep_alive) return KALVOR_OK;
        drop();
        if (got == Received::answer) return KALVOR_OK;
        if (got == Received::failed) return rc;
        // Only a reused connection earns a second attempt. After drop the next one is new, so the
        // loop ends after two at most.
        if (reused && attempt == 0) continue;
        detail = "the server closed the connection without an answer";
        return KALVOR_E_EMPTY_RESPONSE;
    }
}

}  // namespace kalvor
