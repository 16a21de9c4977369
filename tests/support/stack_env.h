// The local stack the end-to-end tests run against (started by CTest).
#pragma once

#include <string>

namespace kalvor_test {

// The stack's port: KALVOR_STACK_PORT, else the port the build gives the
// tests' stack (KALVOR_TEST_STACK_PORT). dictd listens on the next one.
int stack_port();

// The stack's base URL, such as "http://127.0.0.1:18080": KALVOR_STACK_URL,
// else the stack on stack_port().
std::string stack_url();

// The connection type of the services these tests run against: "cgi",
// "fastcgi" or "standalone" (KALVOR_TEST_CONNECTION, which each e2e test's
// further CTest columns set).
std::string test_connection();

// Where the stack serves the service builds of that type: "/cgi-bin/" for
// cgi, "/fcgi/" for the persistent FastCGI builds.
std::string service_base_path();

// The port of the standalone build of the service name ("TallyxService"),
// or 0 when it has none: from KALVOR_TEST_STANDALONE_PORTS, a list of
// NAME=PORT separated by commas (tests/support/with_standalone_services
// sets it), else from the stack's standalone/ports in its state folder
// (the same, one a line).
int standalone_port(const std::string& name);

// stack_url() + service_base_path() + name ("TallyxService.cgi"); in the
// standalone column the URL of the service's own server for a service that
// runs standalone ("http://127.0.0.1:PORT/TallyxService.cgi"), and its cgi
// build's for any other.
std::string cgi_url(const std::string& name);

// stack_url() + "/test-cgi-bin/" + name: a cgi program only the tests use,
// which only the tests' stack (KALVOR_STACK_TESTS=1) serves.
std::string test_cgi_url(const std::string& name);

// The messaging server's endpoint on the stack (of the connection type
// under test).
std::string messaging_url();

// The dictionary service's endpoint on the stack.
std::string dictionary_url();

// The folder of the stack's state (configuration, logs, pid files, store).
std::string stack_state_dir();

// Gives path, and all a folder there holds, to the stack's user, the owner
// of its state folder, when the tests run as root and the stack does not
// (root's stack runs as a user of its own): what the tests make for the
// stack's programs to write.
void give_to_stack_user(const std::string& path);

}  // namespace kalvor_test
