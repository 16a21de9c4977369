// A stand-in dictionary service on 127.0.0.1 that answers every POST with a
// fixed reply chosen by SOAPAction, for replies the real service never
// gives (a fault to GetDicList, records that cannot be read).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class CannedService {
public:
    struct Reply {
        int status = 200;
        std::string body;
        int delay_ms = 0;   // waits this long before answering
        bool hang = false;  // reads the request and never answers
        // When set, the body is made from the request's body.
        std::function<std::string(const std::string&)> answer = nullptr;
    };

    CannedService();
    ~CannedService();

    // The reply for requests whose SOAPAction ends with action.
    void Set(const std::string& action, Reply reply);
    std::string Url() const;
    int Requests() const { return requests_; }
    // The body of the last request read.
    std::string LastRequest();

private:
    void Serve();
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::string last_request_;
    std::thread thread_;
};
