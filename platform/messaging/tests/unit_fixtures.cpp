/*
 * Builds SOAP requests, runs the CGI program on them with the environment a web server would give
 * it, and starts and watches a sleeping child service. The service's script writes its pid to a
 * file, pid_in polls that file, and ends_soon then polls /proc for that pid.
 */
#include "unit_fixtures.h"

#include <kalvor/KalvorClient.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace msgtest {

std::string envelope(const std::string& header, const std::string& body) {
    return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"" KALVOR_SOAP_ENVELOPE_NS "\">" +
           (header.empty() ? "" : "<S:Header>" + header + "</S:Header>") + "<S:Body>" + body +
           "</S:Body></S:Envelope>";
}

kalvor_test::ProcessResult run_cgi(const std::string& method, const std::string& body,
                                   const std::string& config) {
    return kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body,
                                {{"KALVOR_MESSAGING_CONFIG", config},
                                 {"SERVER_NAME", "127.0.0.1"},
                                 {"SERVER_PORT", "8080"},
                                 {"SCRIPT_NAME", "/cgi-bin/soapInterface.cgi"}},
                                method);
}

void set_up(const std::string& config) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_MESSAGING_CONFIG", config}};
    kalvor_test::ProcessResult r =
        kalvor_test::run({kalvor_test::cgi("soapInterface.cgi"), "--set-up"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string sleeping_service(const std::string& dir, const std::string& pid_file) {
    const std::string service = dir + "/service.sh";
    // exec replaces the shell with sleep under the same pid, so the number written is that of the
    // process that sleeps.
    kalvor_test::write_file(service, "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 30\n");
    chmod(service.c_str(), 0700);
    return service;
}

pid_t pid_in(const std::string& pid_file) {
    pid_t pid = 0;
    // An empty or half-made file gives atoi 0, which keeps the loop going; after 500 waits of 10
    // ms the result is 0.
    for (int i = 0; i < 500 && pid <= 0; ++i) {
        usleep(10000);
        pid = static_cast<pid_t>(atoi(kalvor_test::read_file(pid_file).c_str()));
    }
    return pid;
}

bool ends_soon(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        const std::string stat = kalvor_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The name in parentheses may itself hold a parenthesis, so the last one is sought; the
        // state letter follows it, as in "412 (sleep) Z 1".
        const size_t end = stat.rfind(')');
        if (end == std::string::npos || stat.compare(end, 4, ") Z ") == 0) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace msgtest
