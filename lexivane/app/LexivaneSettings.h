// Where Lexivane finds the dictionary service and its information page:
// the build's values, unless the environment variables LEXIVANE_ENDPOINT
// or LEXIVANE_INFO_PAGE name others (tests, a stack on another port).
#pragma once

#include <string>

std::string LexivaneEndpoint();
std::string LexivaneInfoPage();

// How long a call to the service may take, in milliseconds: 5 s to
// connect and 15 s in all, unless KALVOR_CONNECT_TIMEOUT_MS or
// KALVOR_TIMEOUT_MS is set (0 then leaves that one to the toolkit, which
// reads the variable).
struct LexivaneTimeouts {
    long connectMs;
    long totalMs;
};
LexivaneTimeouts LexivaneCallTimeouts();

// The profile file's section of what Lexivane remembers between runs.
inline constexpr char kLexivaneProfileSection[] = "Settings";
