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

// Whether a start selects the dictionary and condition the last run left
// selected and puts the search pane where it was (表示 > 辞書と検索条件と
// ﾍﾟｲﾝの位置を記憶); off unless the user turned it on. Off, a start selects
// the first dictionary and condition and docks the pane on the left.
bool LexivaneRemembersChoices();
void SetLexivaneRemembersChoices(bool on);

// A text as a profile value and back: quoted, so that blanks at its ends
// stay (the profile reader trims values), with backslashes and control
// characters escaped (\\, \x0a), so that it stays on its own line. A value
// that is not quoted reads as itself.
std::string EncodeProfileText(const std::string& text);
std::string DecodeProfileText(const std::string& value);
