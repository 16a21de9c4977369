// The directories a new file needs, made with system calls alone (the C++
// library's filesystem brings its locale and streams into every program
// that links it, a start-up cost of each CGI request).
#pragma once

#include <string>

namespace messaging {

// Makes the missing directories above file_path, as `mkdir -p` makes its
// argument's parent. The one that holds the file, when made here, is
// private to its owner (0700); the others get 0777 less the umask. False
// (errno set) when one could not be made; true when there was nothing to
// make.
bool make_parent_directories(const std::string& file_path);

}  // namespace messaging
