#include "process_claim.h"

#include "file_text.h"

#include <unistd.h>

#include <cctype>
#include <vector>

namespace messaging {

namespace {

std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

// text's words, as the white space between them splits them.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot; ""
// when there is no such process.
std::string start_time(const std::string& pid) {
    const std::string stat = first_line("/proc/" + pid + "/stat");
    const size_t name_end = stat.rfind(')');  // the command name may hold spaces
    if (name_end == std::string::npos) return {};
    const std::vector<std::string> fields = words(stat.substr(name_end + 1));  // field 3 on
    return fields.size() >= 20 ? fields[19] : std::string();
}

unsigned long g_request = 0;

}  // namespace

std::string host_name() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

std::string this_process_claim() {
    const std::string pid = std::to_string(getpid());
    return boot_id() + " " + pid + " " + start_time(pid) + " " + std::to_string(g_request) + " " +
           host_name();
}

void next_request_claims() { ++g_request; }

bool claim_owner_alive(const std::string& owner) {
    const std::vector<std::string> field = words(owner);
    if (field.size() < 3) return false;
    const std::string &boot = field[0], &pid = field[1], &started = field[2];
    // Claims made before requests were counted, or machines named, lack
    // the fourth and fifth fields.
    const bool counted = field.size() >= 4;
    // Another machine's process cannot be asked: its claim lasts its time.
    if (field.size() >= 5 && field[4] != host_name()) return true;
    if (boot != boot_id()) return false;
    if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
    if (start_time(pid) != started) return false;
    // A claim of an earlier request of this very process is not held: that
    // request is over.
    if (pid == std::to_string(getpid()) && counted) return field[3] == std::to_string(g_request);
    return true;
}

}  // namespace messaging
