/*
 * Speaks the client side of the DICT protocol (RFC 2229) over one TCP socket, which connect()
 * opens and the queries need. A query quotes its parameters, hands one command to send() and reads
 * the answer through read_status() and read_text(), both fed by read_line() from a shared buffer.
 * send() also restarts the deadline and byte count that read_line() enforces, so these limits
 * cover a whole answer, not a line. A lost, late, oversized or malformed answer closes the socket
 * before DictError is thrown, since the position in the stream is then unknown; a query refused
 * with 4xx or 5xx keeps the session.
 */
#include "dict_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace vocabrix {

namespace {

// Steady time, not wall time, so setting the system clock during a wait cannot move a deadline.
// The value is useful only in comparison with another now_ms().
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Exactly three digits, then the end or a space: "250" and "250 ok" pass, "25" and "2500 x" do
// not. The cast is needed because isdigit() is undefined for the negative values that bytes from
// 0x80 up have where char is signed.
bool is_status_line(const std::string& line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ');
}

// A connected socket to address, or -1 with failure set, within wait_ms
// (limit_ms is the whole time-out, for the text).
int connect_within(const addrinfo& address, long wait_ms, int limit_ms, std::string& failure) {
    // Non-blocking, so that connect() returns at once and poll() can bound the wait. The
    // descriptor stays that way, which is why send() and read_line() have to deal with EAGAIN.
    int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) {
        failure = "cannot make a socket: " + std::string(std::strerror(errno));
        return -1;
    }
    // EINPROGRESS is the usual result on a non-blocking socket and means that the attempt is under
    // way. An immediate success takes the same branch, where poll() reports it as writable.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        failure = std::strerror(errno);
    } else {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(wait_ms));
        } while (ready < 0 && errno == EINTR);
        // Writable means only that the attempt has ended, not that it succeeded. A refused
        // connection also wakes poll(), and SO_ERROR then holds ECONNREFUSED, which becomes the
        // failure text.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (ready == 0)
            failure = "no answer within " + std::to_string(limit_ms) + " ms";
        else if (ready < 0)
            failure = std::strerror(errno);
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0)
            failure = std::strerror(so_error ? so_error : errno);
        else
            return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

// Splits at blanks and tabs but keeps a quoted part together: wn "WordNet 3.0" gives two words, wn
// and WordNet 3.0.
std::vector<std::string> split_dict_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line stop here, so they add no empty word.
        if (i >= line.size()) break;
        std::string word;
        char q = line[i];
        // A quote counts only at the start of a word; don't stays one plain word with its
        // apostrophe.
        if (q == '"' || q == '\'') {
            ++i;
            while (i < line.size() && line[i] != q) {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // does not end the word. A backslash at the very end of the line is kept.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i++];
            }
            ++i;  // the closing quote (or the end of a line that lacks it)
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        // An empty quoted word is stored too, so the words after it keep their positions.
        words.push_back(word);
    }
    return words;
}

DictClient::DictClient() = default;

DictClient::DictClient(const Limits& limits) : limits_(limits) {}

DictClient::~DictClient() {
    if (fd_ >= 0) {
        // An exception leaving a destructor would end the program, so a server that is gone or
        // silent is ignored. Destroying a connected client can still wait for the reply to QUIT,
        // up to the time-out.
        try {
            quit();
        } catch (const DictError&) {}
        close_socket();
    }
}

// Can be called repeatedly. The buffer goes with the socket, or bytes of the old session would be
// read as the first reply of the next one.
void DictClient::close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

// Never negative: poll() takes a negative time-out as an endless wait, whereas 0 makes it look
// once and return.
long DictClient::remaining_ms() const {
    long long left = deadline_ms_ - now_ms();
    return left > 0 ? static_cast<long>(left) : 0;
}

// Called once for each command by send(), and by connect() for the connection attempts and again
// for the banner.
void DictClient::start_reply() {
    deadline_ms_ = now_ms() + limits_.timeout_ms;
    reply_bytes_ = 0;
}

void DictClient::connect(const std::string& server) {
    std::string host = server;
    int port = 2628;
    size_t colon = server.rfind(':');
    if (colon != std::string::npos) {
        host = server.substr(0, colon);
        const std::string digits = server.substr(colon + 1);
        char* end = nullptr;
        long p = std::strtol(digits.c_str(), &end, 10);
        // Rejects "localhost:" for its empty digits and "12x" because strtol() stops at the x. A
        // number too large for long comes back as the largest long and fails the range test.
        if (digits.empty() || *end != '\0' || p < 1 || p > 65535)
            throw DictError(DictError::BadArgument,
                            "not a valid dictionary server address: \"" + server + "\"");
        port = static_cast<int>(p);
    }
    if (host.empty()) host = "127.0.0.1";
    connect(host, port);
}

void DictClient::connect(const std::string& host, int port) {
    // Drops an earlier session without QUIT. This also makes fd_ -1, which the loop over the
    // addresses below relies on.
    if (fd_ >= 0) close_socket();
    server_ = host + ":" + std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked_up = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // getaddrinfo() returns its own error codes; only EAI_SYSTEM means that the reason is in
    // errno.
    if (looked_up != 0)
        throw DictError(DictError::Unreachable,
                        "cannot resolve the dictionary server's name \"" + host + "\": " +
                            (looked_up == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(looked_up)));
    // Frees the list on every way out, including the throws below; the loop only walks it through
    // the plain pointer.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    // Each address in turn (localhost may be ::1 before 127.0.0.1), all
    // within the one time-out.
    start_reply();
    // Overwritten by each failed attempt, so the error names the reason of the last address tried.
    std::string failure;
    for (const addrinfo* a = found; a && fd_ < 0; a = a->ai_next)
        fd_ = connect_within(*a, remaining_ms(), limits_.timeout_ms, failure);
    if (fd_ < 0)
        throw DictError(DictError::Unreachable,
                        "cannot connect to the dictionary server " + server_ + ": " + failure);

    // The banner gets a full time-out of its own, whatever the connection attempts used up.
    start_reply();
    Status banner = read_status();
    // Closed before the throw, so a refused client counts as not connected and its destructor
    // sends no QUIT.
    if (banner.code != 220) {
        close_socket();
        throw DictError(DictError::Refused,
                        "the dictionary server " + server_ +
                            " refused the session: " + std::to_string(banner.code) + " " + banner.text,
                        banner.code);
    }
}

void DictClient::send(const std::string& line) {
    if (fd_ < 0) throw DictError(DictError::Closed, "not connected to a dictionary server");
    // The two extra bytes are the CR and LF added below, which count towards the limit.
    if (line.size() + 2 > kMaxCommandLine)
        throw DictError(DictError::BadArgument,
                        "the DICT command is longer than " + std::to_string(kMaxCommandLine) + " bytes");
    for (char c : line)
        if (c == '\r' || c == '\n')
            throw DictError(DictError::BadArgument, "a DICT command cannot hold a line break");
    // Comes after the checks, so a rejected command has sent nothing and the session can go on
    // with another one.
    start_reply();
    std::string data = line + "\r\n";
    size_t sent = 0;
    while (sent < data.size()) {
        // May take only part of the data; the loop goes on from sent. MSG_NOSIGNAL turns a write
        // to a closed connection into an error code instead of a SIGPIPE, which by default ends
        // the process.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int ready = ::poll(&p, 1, static_cast<int>(remaining_ms()));
            if (ready == 0) {
                close_socket();
                throw DictError(DictError::Timeout, "the dictionary server " + server_ + " does not read");
            }
            continue;
        }
        std::string why = std::strerror(errno);
        close_socket();
        throw DictError(DictError::Closed, "lost the dictionary server " + server_ + ": " + why);
    }
}

std::string DictClient::read_line() {
    for (;;) {
        // The buffer is searched first, since one recv() can bring several lines; what follows the
        // line feed stays for the next call.
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            // The line feed alone ends a line, and one carriage return before it is dropped, so
            // both CRLF and a bare LF are accepted.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (fd_ < 0) throw DictError(DictError::Closed, "not connected to a dictionary server");
        pollfd p{fd_, POLLIN, 0};
        // Waits only for what is left of the answer's deadline, so a server that sends a byte now
        // and then cannot renew the time-out.
        int ready = ::poll(&p, 1, static_cast<int>(remaining_ms()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            close_socket();
            throw DictError(DictError::Timeout, "the dictionary server " + server_ +
                                                    " did not answer within " +
                                                    std::to_string(limits_.timeout_ms) + " ms");
        }
        char chunk[8192];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            std::string why = n == 0 ? "connection closed" : std::strerror(errno);
            close_socket();
            throw DictError(DictError::Closed, "lost the dictionary server " + server_ + ": " + why);
        }
        // dictd writes a reply in several small pieces; without a quick ACK
        // each piece after the first waits out the delayed-ACK timer (40 ms).
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        // Counts raw bytes since start_reply(), not the current buffer size, so lines already
        // handed out still count towards the limit.
        reply_bytes_ += static_cast<size_t>(n);
        if (reply_bytes_ > limits_.max_reply_bytes) {
            close_socket();
            throw DictError(DictError::Protocol, "the dictionary server's answer exceeds " +
                                                     std::to_string(limits_.max_reply_bytes) + " bytes");
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

DictClient::Status DictClient::read_status() {
    std::string line = read_line();
    if (!is_status_line(line)) {
        close_socket();
        throw DictError(DictError::Protocol, "the dictionary server " + server_ +
                                                 " sent a line that is not a status reply: \"" +
                                                 line.substr(0, 80) + "\"");
    }
    Status s;
    // "220 ready" gives 220 and "ready"; a bare "250" gives an empty text. The digits were checked
    // above, so atoi() cannot meet anything else.
    s.code = std::atoi(line.substr(0, 3).c_str());
    s.text = line.size() > 4 ? line.substr(4) : std::string();
    return s;
}

// Text up to the line holding a single period. RFC 2229 doubles a leading
// period; dictd doubles it only for a line that is a lone period and sends
// other lines that begin with one as they are, which this reading keeps.
std::vector<std::string> DictClient::read_text() {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = read_line();
        if (line == ".") return lines;
        // A line ".." comes out as ".", which would otherwise have ended the text, while ".5" has
        // no second period and stays whole.
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
        lines.push_back(line);
    }
}

// Takes the 250 that closes a successful answer. Left unread, it would be taken for the reply to
// the next command.
void DictClient::expect_ok() {
    Status s = read_status();
    if (s.code != 250) {
        close_socket();
        throw DictError(DictError::Protocol, "the dictionary server " + server_ + " ended an answer with " +
                                                 std::to_string(s.code) + " " + s.text);
    }
}

// Throws on both paths, so callers need no return after it. For example, 550 gives Refused with
// the code and an open session, while 250 in this place gives Protocol and a closed one.
void DictClient::refused(const Status& status, const std::string& command) {
    // 4xx/5xx replies leave the session usable; anything else is a protocol error.
    if (status.code >= 400 && status.code < 600)
        throw DictError(DictError::Refused, command + ": " + std::to_string(status.code) + " " + status.text,
                        status.code);
    close_socket();
    throw DictError(DictError::Protocol,
                    command + ": unexpected reply " + std::to_string(status.code) + " " + status.text);
}

std::vector<DictNamed> DictClient::show_named(const std::string& command, int list_code, int none_code) {
    send(command);
    Status s = read_status();
    std::vector<DictNamed> list;
    // This reply is the complete answer, with no text and no 250 after it, so returning here
    // leaves the stream at the start of the next reply.
    if (s.code == none_code) return list;
    if (s.code != list_code) refused(s, command);
    for (const std::string& line : read_text()) {
        std::vector<std::string> w = split_dict_words(line);
        if (w.empty()) continue;
        // A line with a single word still gives an entry, with an empty second part.
        list.push_back({w[0], w.size() > 1 ? w[1] : std::string()});
    }
    expect_ok();
    return list;
}

// 554: no databases present; 555: no strategies available.
std::vector<DictDatabase> DictClient::show_databases() { return show_named("SHOW DB", 110, 554); }

std::vector<DictStrategy> DictClient::show_strategies() { return show_named("SHOW STRAT", 111, 555); }

std::string DictClient::show_info(const std::string& database) {
    send("SHOW INFO " + quote(database));
    Status s = read_status();
    if (s.code != 112) refused(s, "SHOW INFO " + database);
    std::string text;
    for (const std::string& line : read_text()) {
        // Line breaks go between the lines, so the text does not end with one.
        if (!text.empty()) text += '\n';
        text += line;
    }
    expect_ok();
    return text;
}

std::vector<DictMatch> DictClient::match(const std::string& database, const std::string& strategy,
                                         const std::string& word) {
    send("MATCH " + quote(database) + " " + quote(strategy) + " " + quote(word));
    Status s = read_status();
    std::vector<DictMatch> matches;
    // 552 means no match, which is an ordinary result: the caller gets an empty list, not an
    // exception.
    if (s.code == 552) return matches;
    if (s.code != 152) refused(s, "MATCH " + database + " " + strategy);
    for (const std::string& line : read_text()) {
        std::vector<std::string> w = split_dict_words(line);
        // Both the database and the word are needed for a match, so shorter lines are passed over.
        if (w.size() < 2) continue;
        matches.push_back({w[0], w[1]});
    }
    expect_ok();
    return matches;
}

std::vector<DictDefinition> DictClient::define(const std::string& database, const std::string& word) {
    send("DEFINE " + quote(database) + " " + quote(word));
    Status s = read_status();
    std::vector<DictDefinition> defs;
    if (s.code == 552) return defs;
    if (s.code != 150) refused(s, "DEFINE " + database);
    // Ends at the 250 and does not use the number of definitions announced in the 150 reply. Each
    // 151 line brings one text. The closing 250 is consumed here, so expect_ok() must not follow,
    // and all definitions share one time-out and one byte limit.
    for (;;) {
        Status each = read_status();
        if (each.code == 250) break;
        if (each.code != 151) {
            close_socket();
            throw DictError(DictError::Protocol, "DEFINE " + database + ": unexpected reply " +
                                                     std::to_string(each.code) + " " + each.text);
        }
        // The 151 line holds the word, the database and its description, the last one quoted as a
        // rule. Splitting at blanks alone would cut the description short.
        std::vector<std::string> w = split_dict_words(each.text);
        DictDefinition d;
        if (w.size() > 0) d.word = w[0];
        if (w.size() > 1) d.database = w[1];
        if (w.size() > 2) d.description = w[2];
        for (const std::string& line : read_text()) {
            if (!d.text.empty()) d.text += '\n';
            d.text += line;
        }
        defs.push_back(std::move(d));
    }
    return defs;
}

void DictClient::quit() {
    if (fd_ < 0) return;
    send("QUIT");
    // Waits for the server's answer before closing. If this or the send fails, the exception
    // passes through with the socket already closed.
    Status s = read_status();
    (void)s;  // 221 closing connection; nothing depends on it
    close_socket();
}

// Uses double quotes unless the word holds one: don't becomes "don't", while a word with a double
// quote is put in single quotes. Control characters are rejected because a line break would end
// the command early.
std::string DictClient::quote(const std::string& word) {
    bool dq = false, sq = false;
    for (unsigned char c : word) {
        if (c < 0x20 || c == 0x7f)
            throw DictError(DictError::BadArgument,
                            "a DICT parameter cannot hold control characters such as CR or LF");
        if (c == '"') dq = true;
        if (c == '\'') sq = true;
    }
    if (dq && sq) throw DictError(DictError::BadArgument, "a DICT parameter cannot hold both ' and \"");
    char q = dq ? '\'' : '"';
    return q + word + q;
}

}  // namespace vocabrix
