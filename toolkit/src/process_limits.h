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

// From here on the process is writing its answer: running out of CPU time
// ends it without the out-of-time answer, which would garble it.
void answer_begins();

}  // namespace kalvor
