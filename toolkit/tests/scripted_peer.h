// An HTTP server on 127.0.0.1 for the transport's tests: it records the
// requests and answers each with raw bytes of a script, honest or hostile
// (a flood that goes on until the client leaves, a drip of one byte at a
// time), on both of the transport's paths alike.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace transport_test {

// What the peer sends for one request: bytes, then (when flood is set)
// flood over and over until the client closes the connection; with drip_ms
// each byte of bytes goes alone, that many milliseconds after the last.
struct Answer {
    Answer(const char* text) : bytes(text) {}
    Answer(std::string text) : bytes(std::move(text)) {}
    static Answer flooding(std::string text, std::string unit) {
        Answer a(std::move(text));
        a.flood = std::move(unit);
        return a;
    }
    static Answer dripping(std::string text, int ms) {
        Answer a(std::move(text));
        a.drip_ms = ms;
        return a;
    }
    std::string bytes;
    std::string flood;
    int drip_ms = 0;
};

// Serves its connections one after the other, each by a script: for every
// entry it reads one request, then sends the entry, or, for an empty one,
// closes the connection unanswered. When silent it says nothing until the
// client gives up.
class ScriptedPeer {
public:
    explicit ScriptedPeer(Answer answer, bool silent = false);
    explicit ScriptedPeer(std::vector<std::vector<Answer>> connections, bool silent = false);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }
    // The requests as received, one after the other (waits for the peer to
    // end).
    const std::string& request();
    // The bytes sent in all (waits for the peer to end).
    size_t sent();

private:
    bool read_request(int fd);
    bool send_answer(int fd, const Answer& answer);
    bool serve(const std::vector<Answer>& script);

    std::vector<std::vector<Answer>> connections_;
    bool silent_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
    size_t sent_ = 0;
};

}  // namespace transport_test
