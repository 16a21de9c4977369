// The limits of a service process (process_limits.cpp): CPU time and
// address space, so that a runaway request ends the process instead of
// costing minutes of CPU or the machine's memory. Not installed.
#pragma once

#include <cstddef>
#include <string>

namespace kalvor {

// Lowers the process's CPU-time limit to cpu_seconds and its address-space
// limit to address_space bytes (neither is ever raised; the address space
// is left alone under AddressSanitizer, which reserves terabytes of shadow
// memory). When the CPU time runs out before answer_begins(), the process
// writes out_of_time (a whole answer in the connection's framing) to
// standard output and exits with status 1.
void set_process_limits(unsigned long cpu_seconds, size_t address_space, std::string out_of_time);

// The same for a process that answers request after request: the address
// space is limited as above, but cpu_seconds is this request's budget, not
// the process's (a CPU-time timer started here, stopped by request_ends()).
// When it runs out before answer_begins(), out_of_time (a whole answer in
// the connection's framing) is written to fd and the process exits with
// status 1; once the answer is being written, a runaway one is ended as by
// the hard limit above, after the same grace.
void set_request_limits(unsigned long cpu_seconds, size_t address_space, std::string out_of_time, int fd);

// The request is answered: its CPU budget stops.
void request_ends();

// From here on the process is writing its answer: running out of CPU time
// ends it without the out-of-time answer, which would garble it.
void answer_begins();

}  // namespace kalvor
