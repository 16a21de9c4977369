// Small files read whole with system calls alone: a process's first
// iostream sets up the C++ locale, a tenth of a millisecond of every CGI
// request that reads its configuration or claims a transaction.
#pragma once

#include <string>

namespace messaging {

// Appends the file's bytes to text; false (errno set) when it cannot be
// opened or read to its end.
bool read_file(const std::string& path, std::string& text);

// The file's first line, without its line feed; "" when it cannot be read.
std::string first_line(const std::string& path);

}  // namespace messaging
