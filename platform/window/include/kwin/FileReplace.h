// Writing a file whole, the way a program's own output files are written:
// the bytes go to a new file beside it, which is then renamed into place.
#pragma once

#include <string>

namespace kwin {

// Replaces the file at path with bytes. A symbolic or hard link already
// named path is replaced itself, never followed, so no other file changes;
// readers see the old content or the new one, never part of it. The new
// file gets the usual permissions (0666 less the umask). On failure (the
// folder is read-only, the disk is full, path is a folder) the temporary
// file is removed, path is left as it was, and false comes back.
bool ReplaceFile(const std::string& path, const std::string& bytes);

}  // namespace kwin
