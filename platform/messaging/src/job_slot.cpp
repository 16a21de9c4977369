/*
 * Keeps count of background jobs and marks their calls with locks on single bytes of one file.
 * JobSlot::take opens the file and locks a low byte, hold_call locks a high byte through the same
 * descriptor, and call_job probes that high byte from a descriptor of its own. Place and mark
 * share fd_, so they are given up together.
 */
#include "job_slot.h"

#include "process_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace messaging {

namespace {

// The calls' marks start here, far above any count of places.
constexpr long long kCallBytesStart = 1LL << 40;

// The byte of a call: its id's first 60 bits, above the places. Ids are
// random, so two running calls share a byte about never; -1 for a text
// that is not an id.
long long call_byte(const std::string& id) {
    if (id.size() < 15) return -1;
    long long bits = 0;
    for (size_t i = 0; i < 15; ++i) {
        const char c = id[i];
        // Upper-case hex digits are refused like any other character.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return -1;
        bits = bits << 4 | digit;
    }
    // An id that begins with fourteen zeros and an a gives bits 10, so its byte is kCallBytesStart
    // + 10. The largest sum, just under 2^60 + 2^40, still fits a long long.
    return kCallBytesStart + bits;
}

struct flock one_byte(short type, long long at) {
    // The empty initializer also zeroes l_pid, which the kernel requires to be 0 for open file
    // description locks.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return lock;
}

}  // namespace

std::string job_node(const std::string& lock_path) { return host_name() + ":" + lock_path; }

JobSlot::Taken JobSlot::take(const std::string& lock_path, int max_jobs, std::string& error) {
    // A place held before is given up first, so one JobSlot never holds two, and a take that fails
    // or finds all busy leaves none.
    release();
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only the last folder is made: when the one above it is missing too, the take fails.
    if (fd_ < 0 && errno == ENOENT) {
        const size_t slash = lock_path.rfind('/');
        if (slash != std::string::npos && slash > 0 && mkdir(lock_path.substr(0, slash).c_str(), 0700) == 0)
            fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd_ < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return Taken::Failed;
    }
    // With max_jobs 3 and bytes 0 and 1 held elsewhere, the third try gets byte 2. A max_jobs of 0
    // tries nothing and ends as Busy.
    for (int place = 0; place < max_jobs; ++place) {
        struct flock lock = one_byte(F_WRLCK, place);
        if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) return Taken::Yes;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = "cannot lock " + lock_path + ": " + std::strerror(errno);
            // Comes after the error text is built, because close may change errno.
            release();
            return Taken::Failed;
        }
    }
    release();
    return Taken::Busy;
}

bool JobSlot::hold_call(const std::string& message_id, std::string& error) {
    const long long at = call_byte(message_id);
    if (fd_ < 0 || at < 0) {
        error = "no place is held for the call";
        return false;
    }
    // The old mark goes before the new one is locked, so a failure below leaves the place held but
    // no call marked.
    if (call_byte_ >= 0) {
        struct flock unlock = one_byte(F_UNLCK, call_byte_);
        fcntl(fd_, F_OFD_SETLK, &unlock);
        call_byte_ = -1;
    }
    struct flock lock = one_byte(F_WRLCK, at);
    if (fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
        error = std::string("cannot mark the call as running: ") + std::strerror(errno);
        return false;
    }
    call_byte_ = at;
    return true;
}

void JobSlot::release() {
    // Closes without unlocking: an unlock would act on the description a forked child shares and
    // take the child's place away, while close drops only this copy.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    call_byte_ = -1;
}

CallJob call_job(const std::string& lock_path, const std::string& message_id, std::string& error) {
    const long long at = call_byte(message_id);
    if (at < 0) {
        error = "not a message id";
        return CallJob::Unknown;
    }
    // Read access is enough, since the probe takes no lock, and without O_CREAT asking never makes
    // the file.
    int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return CallJob::Gone;  // no job ever ran here
    if (fd < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return CallJob::Unknown;
    }
    // A description of our own holds no lock, so any lock is another's.
    struct flock probe = one_byte(F_WRLCK, at);
    const int rc = fcntl(fd, F_OFD_GETLK, &probe);
    const int saved = errno;
    close(fd);
    if (rc != 0) {
        error = "cannot ask " + lock_path + ": " + std::strerror(saved);
        return CallJob::Unknown;
    }
    // The kernel sets l_type to F_UNLCK when nothing stands in the way, and otherwise fills probe
    // with the conflicting lock.
    return probe.l_type == F_UNLCK ? CallJob::Gone : CallJob::Running;
}

}  // namespace messaging
