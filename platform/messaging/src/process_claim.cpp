#include "process_claim.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace messaging {

namespace {

std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot; ""
// when there is no such process.
std::string start_time(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name_end = stat.rfind(')');  // the command name may hold spaces
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

unsigned long g_request = 0;

std::string host_name() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

}  // namespace

std::string this_process_claim() {
    const std::string pid = std::to_string(getpid());
    return boot_id() + " " + pid + " " + start_time(pid) + " " + std::to_string(g_request) + " " +
           host_name();
}

void next_request_claims() { ++g_request; }

bool claim_owner_alive(const std::string& owner) {
    std::istringstream in(owner);
    std::string boot, pid, started, request, host;
    if (!(in >> boot >> pid >> started)) return false;
    // Claims made before requests were counted, or machines named, lack
    // the fourth and fifth fields.
    const bool counted = static_cast<bool>(in >> request);
    // Another machine's process cannot be asked: its claim lasts its time.
    if (counted && in >> host && host != host_name()) return true;
    if (boot != boot_id()) return false;
    if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
    if (start_time(pid) != started) return false;
    // A claim of an earlier request of this very process is not held: that
    // request is over.
    if (pid == std::to_string(getpid()) && counted) return request == std::to_string(g_request);
    return true;
}

}  // namespace messaging
