// A persistent FastCGI process after a request that fails, faults, crashes
// or runs out of CPU time: the next request is answered as by a fresh one,
// with nothing of the earlier request (its header, envelope, memory), and
// only the crashing request is lost. The probe runs in one process
// (/test-fcgi/), with a CPU budget of 1 s per request.
#include "raw_http.h"
#include "stack_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct Answer {
    int status = 0;
    std::string text;  // the Text of a ReportResponse, or the whole answer
};

std::string envelope(const std::string& method, const std::string& note) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E:Envelope "
           "xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body><" +
           method + "><Note>" + note + "</Note></" + method + "></E:Body></E:Envelope>";
}

Answer call(const std::string& method, const std::string& note = "", const std::string& header = "") {
    const std::string body = envelope(method, note);
    std::string request =
        "POST /test-fcgi/fcgi_probe.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n";
    if (!header.empty()) request += "X-Probe: " + header + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string raw = stack_test::exchange(kalvor_test::stack_port(), request);
    Answer a;
    if (raw.compare(0, 9, "HTTP/1.0 ") == 0 || raw.compare(0, 9, "HTTP/1.1 ") == 0)
        a.status = std::atoi(raw.c_str() + 9);
    size_t at = raw.find("<Text");
    size_t open = at == std::string::npos ? at : raw.find('>', at);
    size_t close = raw.find("</Text>");
    a.text = open != std::string::npos && close != std::string::npos ? raw.substr(open + 1, close - open - 1)
                                                                     : raw;
    return a;
}

// The value of "name=" in a Report text.
std::string field(const std::string& text, const std::string& name) {
    size_t at = text.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return text.substr(at, text.find(' ', at) - at);
}

// The probe's state after a request that went well. The probe runs as one
// process: the request right after one that ended it is answered too, by
// the worker forked in its place.
Answer report(const std::string& note) {
    Answer a = call("Report", note);
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(field(a.text, "header"), "(none)") << a.text;
    EXPECT_NE(a.text.find("note=" + note), std::string::npos) << a.text;
    return a;
}

TEST(FastCgiProcess, AnswersTheNextRequestAfterAFailureWithNothingOfIt) {
    Answer before = report("first");
    const long heap_before = std::atol(field(before.text, "heap").c_str());
    struct Case {
        const char* method;
        const char* faultstring;
    };
    const Case cases[] = {
        {"Fail", "The method Fail failed"},
        {"Throw", "The method Throw failed"},
        {"Nothing", "Service fcgi_probe has no method Nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Answer fault = call(c.method, std::string(256 * 1024, 'x'), "secret-of-the-fault");
        EXPECT_EQ(fault.status, 500);
        EXPECT_NE(fault.text.find(c.faultstring), std::string::npos) << fault.text.substr(0, 400);
        Answer after = report("after");
        EXPECT_EQ(field(after.text, "pid"), field(before.text, "pid")) << "the process was replaced";
        // The large request and the answer it left are freed: the heap in
        // use is back where it was, give or take some bookkeeping.
        EXPECT_LT(std::atol(field(after.text, "heap").c_str()), heap_before + 64 * 1024) << after.text;
    }
    Answer last = report("last");
    EXPECT_EQ(std::atol(field(last.text, "requests").c_str()),
              std::atol(field(before.text, "requests").c_str()) + 6);  // Nothing reaches no handler
}

TEST(FastCgiProcess, ACrashCostsOnlyItsOwnRequest) {
    Answer before = report("before");
    Answer crash = call("Crash");
    EXPECT_GE(crash.status, 500) << crash.text;
    EXPECT_EQ(crash.text.find("ReportResponse"), std::string::npos);
    // The web server starts the backend again for the next request.
    Answer after = report("after");
    EXPECT_NE(field(after.text, "pid"), field(before.text, "pid"));
    EXPECT_EQ(field(after.text, "requests"), "1") << after.text;
}

TEST(FastCgiProcess, TheCpuBudgetIsPerRequest) {
    // Three requests of 0.6 s each: more than the budget of 1 s together.
    Answer first = report("start");
    for (int i = 0; i < 3; ++i) {
        Answer burn = call("Burn", "burn");
        EXPECT_EQ(burn.status, 200) << burn.text;
        EXPECT_EQ(field(burn.text, "pid"), field(first.text, "pid"));
    }
    // One request that never ends is answered with the fault and ends the
    // process; the next request gets a new one.
    Answer spin = call("Spin");
    EXPECT_EQ(spin.status, 500) << spin.text;
    EXPECT_NE(spin.text.find("The service ran out of CPU time"), std::string::npos) << spin.text;
    Answer after = report("after");
    EXPECT_NE(field(after.text, "pid"), field(first.text, "pid"));
    EXPECT_EQ(field(after.text, "requests"), "1") << after.text;
}

}  // namespace
