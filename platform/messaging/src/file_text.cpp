/*
 * Reads a file in chunks through plain system calls; first_line takes its text from read_file.
 */
#include "file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace messaging {

bool read_file(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Bytes read before a failure stay in text.
        text.append(buf, static_cast<size_t>(n));
    }
    // close may change errno, so the read's own error is kept across it.
    const int saved = errno;
    close(fd);
    errno = saved;
    return n == 0;
}

std::string first_line(const std::string& path) {
    std::string text;
    if (!read_file(path, text)) return {};
    return text.substr(0, text.find('\n'));
}

}  // namespace messaging
