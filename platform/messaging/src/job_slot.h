// A place among the asynchronous calls running in the background at once.
// The places are byte-range locks (open file description locks) on one
// file beside the store: the kernel counts them, a job holds its place for
// as long as it lives, and one that is killed gives it back.
//
// A job also holds one more byte of the same file, far beyond the places,
// named by its message id: while that byte is locked the call's job lives,
// and once it is free a call the store still has as running has lost its
// job for good.
#pragma once

#include <string>

namespace messaging {

class JobSlot {
public:
    enum class Taken { Yes, Busy, Failed };

    JobSlot() = default;
    ~JobSlot() { release(); }
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // Takes one of max_jobs places in lock_path (made readable by its owner
    // only when missing, its folder too). Busy when every place is held; Failed, with error
    // set, when the file cannot be used.
    Taken take(const std::string& lock_path, int max_jobs, std::string& error);

    // Marks the call message_id (32 hex digits) as running for as long as
    // this place is held; a call marked before is let go. Needs a taken
    // place.
    bool hold_call(const std::string& message_id, std::string& error);

    // Lets this process's copy of the place go. A forked child keeps the
    // place for as long as it keeps its own copy of the descriptor (which is
    // close-on-exec: a program the job starts does not get it).
    void release();

private:
    int fd_ = -1;
    long long call_byte_ = -1;
};

// Whether the job of the call message_id still runs: Running while some
// process holds its mark, Gone when none does, Unknown (error set) when the
// lock file cannot be asked.
enum class CallJob { Running, Gone, Unknown };
CallJob call_job(const std::string& lock_path, const std::string& message_id, std::string& error);

// The node whose jobs hold their places in lock_path: this machine's name
// and the file. Another node cannot ask this one's locks; a store that
// several nodes share records with each call the node that runs it.
std::string job_node(const std::string& lock_path);

}  // namespace messaging
