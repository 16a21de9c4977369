// What the messaging server's unit tests share: the CGI program run
// directly, as the web server runs it, and a stdio service that sleeps
// until it is ended.
#pragma once

#include "process.h"

#include <sys/types.h>

#include <string>

namespace msgtest {

// A SOAP 1.1 envelope's text; header "" sends no Header.
std::string envelope(const std::string& header, const std::string& body);

// soapInterface.cgi answering one request under config, addressed as
// http://127.0.0.1:8080/cgi-bin/soapInterface.cgi.
kalvor_test::ProcessResult run_cgi(const std::string& method, const std::string& body,
                                   const std::string& config);

// The server's set-up, which makes the store the configuration names.
void set_up(const std::string& config);

// A stdio service in dir that writes its pid to pid_file and sleeps.
std::string sleeping_service(const std::string& dir, const std::string& pid_file);

// The pid pid_file holds once the service wrote it (within five seconds).
pid_t pid_in(const std::string& pid_file);

// Gone, or a zombie that nobody has reaped yet, within two seconds.
bool ends_soon(pid_t pid);

}  // namespace msgtest
