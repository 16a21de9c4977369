/*
 * Answers HTTP requests on the loopback address from one background thread, one connection at a
 * time. Each request is read to its end, matched to a stored reply, answered and its connection
 * closed. The mutex guards the replies and the last request body, which the test's thread also
 * uses; the stop flag and the request count are atomic instead.
 */
#include "canned_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "loopback_port.h"

CannedService::CannedService() {
    listener_ = kalvor_test::listen_on_loopback(&port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    // Started last, since Serve uses the listener at once and Url reads the port without a lock.
    thread_ = std::thread([this] { Serve(); });
}

CannedService::~CannedService() {
    // The thread must have ended before the listener closes, as Serve polls and accepts on it.
    stop_ = true;
    thread_.join();
    close(listener_);
}

void CannedService::Set(const std::string& action, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[action] = std::move(reply);
}

std::string CannedService::LastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
}

std::string CannedService::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/Vocabrix/Vocabrixv06.asmx";
}

void CannedService::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit lets an idle loop notice stop_.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buf[8192];
        size_t header_end = std::string::npos, need = 0;
        while (true) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            if (header_end == std::string::npos) {
                header_end = request.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                std::string headers = request.substr(0, header_end);
                // Header names may come in any letter case; only this copy is lowered, as actions
                // are matched in their own case.
                for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto at = headers.find("content-length:");
                need = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
            }
            // With the blank line found at 120 and a content length of 42, the request is complete
            // at 120 + 4 + 42 = 166 bytes.
            if (request.size() >= header_end + 4 + need) break;
        }
        ++requests_;
        Reply reply{404, ""};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string headers = request.substr(0, header_end == std::string::npos ? 0 : header_end);
            // The quote or line end after the action makes it match as an ending, so "GetDicList"
            // does not match "GetDicListEx". If several match, the last in key order wins; if none
            // does, the 404 stays.
            for (const auto& [action, r] : replies_)
                if (headers.find(action + "\"") != std::string::npos ||
                    headers.find(action + "\r") != std::string::npos)
                    reply = r;
            last_request_ = header_end == std::string::npos ? std::string() : request.substr(header_end + 4);
            // Runs with the mutex held, so an answer function must not call Set or LastRequest. It
            // fills this request's copy, not the stored reply.
            if (reply.answer) reply.body = reply.answer(last_request_);
        }
        // A slow or a silent service; either gives way when the service stops.
        for (int waited = 0; !stop_ && (reply.hang || waited < reply.delay_ms); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string response =
            "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
            "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
            std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        size_t sent = 0;
        while (sent < response.size()) {
            // A write may take only part of the response, so the loop goes on from what was sent.
            ssize_t n = write(fd, response.data() + sent, response.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(fd);
    }
}
