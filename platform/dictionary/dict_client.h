// A small client for the DICT protocol (RFC 2229): one session with a
// dictionary server, the SHOW, MATCH and DEFINE commands, with time-outs.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocabrix {

class DictError : public std::runtime_error {
public:
    enum Kind {
        Unreachable,  // no connection could be made
        Timeout,      // the server did not answer in time
        Protocol,     // the answer is not what RFC 2229 allows here
        Closed,       // the server closed the connection
        Refused,      // a status reply in the 4xx/5xx range
        BadArgument   // a parameter that cannot be sent as one DICT parameter
    };

    DictError(Kind kind, const std::string& what, int status = 0)
        : std::runtime_error(what), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    // The server's status code for Refused, else 0.
    int status() const { return status_; }

private:
    Kind kind_;
    int status_;
};

// A database or a strategy, as SHOW DB and SHOW STRAT list them.
struct DictNamed {
    std::string name;
    std::string description;
};
using DictDatabase = DictNamed;
using DictStrategy = DictNamed;

struct DictMatch {
    std::string database;
    std::string word;
};

struct DictDefinition {
    std::string word;
    std::string database;
    std::string description;
    std::string text;  // lines joined with "\n", dot-stuffing undone
};

class DictClient {
public:
    struct Limits {
        int timeout_ms = 10000;                     // connect, and each reply
        size_t max_reply_bytes = 16 * 1024 * 1024;  // one command's whole answer
    };

    DictClient();
    explicit DictClient(const Limits& limits);
    ~DictClient();  // says QUIT when still connected
    DictClient(const DictClient&) = delete;
    DictClient& operator=(const DictClient&) = delete;

    // Connects to host (a name, looked up as any program does, or a
    // numeric address; each of its addresses in turn) and reads the
    // server's banner (220).
    void connect(const std::string& host, int port);
    // "host:port" (port defaults to 2628).
    void connect(const std::string& server);
    bool connected() const { return fd_ >= 0; }
    // The server named in the last connect, as "host:port".
    const std::string& server() const { return server_; }

    std::vector<DictDatabase> show_databases();          // none: empty
    std::vector<DictStrategy> show_strategies();         // none: empty
    std::string show_info(const std::string& database);  // 550: Refused
    // No match (552): empty. Unknown database (550) and strategy (551):
    // Refused with that status.
    std::vector<DictMatch> match(const std::string& database, const std::string& strategy,
                                 const std::string& word);
    // No match (552): empty. Unknown database (550): Refused.
    std::vector<DictDefinition> define(const std::string& database, const std::string& word);
    void quit();

    // The word as one quoted DICT parameter. dictd takes a quoted string
    // literally up to the matching quote (a backslash escapes nothing), so
    // the quote character is one the word does not hold. Control characters
    // (CR, LF, ...) cannot travel in a command line at all. BadArgument when
    // the word cannot be sent.
    static std::string quote(const std::string& word);
    // The longest command line, CRLF included (RFC 2229, 2.2).
    static constexpr size_t kMaxCommandLine = 1024;

private:
    struct Status {
        int code = 0;
        std::string text;
    };

    void send(const std::string& line);
    std::string read_line();
    Status read_status();
    std::vector<std::string> read_text();
    void expect_ok();
    // A SHOW command that lists names with descriptions under list_code;
    // none_code says there are none.
    std::vector<DictNamed> show_named(const std::string& command, int list_code, int none_code);
    [[noreturn]] void refused(const Status& status, const std::string& command);
    void close_socket();
    long remaining_ms() const;
    void start_reply();

    Limits limits_;
    int fd_ = -1;
    std::string server_;
    std::string buffer_;
    size_t reply_bytes_ = 0;
    long long deadline_ms_ = 0;
};

// Splits a DICT reply line into its words: atoms, and strings in double or
// single quotes, with backslash pairs undone as RFC 2229 writes them.
std::vector<std::string> split_dict_words(const std::string& line);

}  // namespace vocabrix
