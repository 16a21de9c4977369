// The local stack the end-to-end tests run against (started by CTest).
#pragma once

#include <string>

namespace kalvor_test {

// The stack's base URL, such as "http://127.0.0.1:18080" (from KALVOR_STACK_URL).
std::string stack_url();

// stack_url() + "/cgi-bin/" + name.
std::string cgi_url(const std::string& name);

// stack_url() + "/test-cgi-bin/" + name: a cgi program only the tests use,
// which only the tests' stack (KALVOR_STACK_TESTS=1) serves.
std::string test_cgi_url(const std::string& name);

// The messaging server's endpoint on the stack.
std::string messaging_url();

// The dictionary service's endpoint on the stack.
std::string dictionary_url();

// The folder of the stack's state (configuration, logs, pid files, store).
std::string stack_state_dir();

}  // namespace kalvor_test
