#include "log.h"

#include <unistd.h>

namespace messaging {

std::string escape_for_log(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

void log_line(const std::string& text) {
    const std::string line = "soapInterface: " + escape_for_log(text) + "\n";
    // One write, so that lines of processes writing at once do not mix; a
    // log that cannot be written is no reason to fail the request.
    ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    (void)n;
}

}  // namespace messaging
