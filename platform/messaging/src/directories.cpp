/*
 * Makes the missing ancestors of a file path from the top down, after one stat that ends the work
 * early when the parent is already there.
 */
#include "directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace messaging {

namespace {

bool make_directory(const std::string& dir, mode_t mode) {
    // mkdir takes the umask's bits off the mode, so a private mode is set again with chmod, while
    // 0777 is left to the umask.
    if (mkdir(dir.c_str(), mode) == 0) return mode == 0777 || chmod(dir.c_str(), mode) == 0;
    struct stat st;
    const int saved = errno;
    if (saved == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = saved == EEXIST ? ENOTDIR : saved;
    return false;
}

}  // namespace

bool make_parent_directories(const std::string& file_path) {
    size_t end = file_path.find_last_not_of('/');
    if (end == std::string::npos) return true;
    const size_t slash = file_path.rfind('/', end);
    if (slash == std::string::npos || slash == 0) return true;
    const std::string parent = file_path.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    // For /a/b/c/file the loop makes /a and /a/b, and the call after it makes /a/b/c.
    for (size_t at = parent.find('/', 1); at != std::string::npos; at = parent.find('/', at + 1))
        if (parent[at - 1] != '/' && !make_directory(parent.substr(0, at), 0777)) return false;
    return make_directory(parent, 0700);
}

}  // namespace messaging
