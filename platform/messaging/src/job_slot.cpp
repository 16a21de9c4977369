#include "job_slot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace messaging {

std::string job_lock_path(const std::string& store_path) { return store_path + ".jobs"; }

JobSlot::Taken JobSlot::take(const std::string& lock_path, int max_jobs, std::string& error) {
    release();
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return Taken::Failed;
    }
    for (int place = 0; place < max_jobs; ++place) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = place;
        lock.l_len = 1;
        if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) return Taken::Yes;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = "cannot lock " + lock_path + ": " + std::strerror(errno);
            release();
            return Taken::Failed;
        }
    }
    release();
    return Taken::Busy;
}

void JobSlot::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace messaging
