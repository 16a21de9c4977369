// The server's log: lines on standard error, which the web server writes to
// its error log. Values in them come from requests and peers, so every
// control character is escaped: no value can end a line or start one.
#pragma once

#include <string>

namespace messaging {

// text with backslash as "\\", CR, LF and tab as "\r", "\n", "\t", and any
// other control character (and DEL) as "\xNN"; other bytes, UTF-8 among
// them, unchanged.
std::string escape_for_log(const std::string& text);

// Writes "soapInterface: " + escape_for_log(text) + "\n" in one write.
void log_line(const std::string& text);

}  // namespace messaging
