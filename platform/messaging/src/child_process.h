// Runs a stdio service: one request on its standard input, one answer read
// from its standard output, within a time and size limit.
#pragma once

#include <string>
#include <string_view>

namespace messaging {

struct ChildResult {
    enum class Outcome { Exited, StartFailed, TimedOut, TooLarge, Killed, ClientGone };
    Outcome outcome = Outcome::StartFailed;
    int exit_status = -1;  // when Exited
    int signal = 0;        // when Killed
    std::string output;    // standard output
    std::string error;     // why it could not start
};

// Starts program (no shell; argv is just the program's path) in a process
// group of its own, with a small fixed environment, writes input to it and
// collects its standard output (into a buffer reserved for max_output
// bytes at the start, which costs memory only as it fills). After timeout_ms, or once the output passes
// max_output bytes, the whole group is killed. The program is killed too
// when this process ends before it does, however it ends. A client_fd of 0
// or more is a response whose reader is watched while the program runs:
// when it goes away (the client left), the group is killed and the outcome
// is ClientGone.
ChildResult run_child(const std::string& program, std::string_view input, long timeout_ms, size_t max_output,
                      int client_fd = -1);

// Kills the process group of the program run_child runs now, if any; safe
// from another thread or a signal handler.
void kill_running_child();

}  // namespace messaging
