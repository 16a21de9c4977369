// Round-trip statistics of VolleonClient: the counters, the summary
// arithmetic and the ping-style printout.
//
// Every time is in whole microseconds and every sum is 64 bits wide. The
// printout is made with plain integer arithmetic and write(2) only, so that it
// may run inside a signal handler.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VolleonStats {
    int transmitted;  // requests sent (whatever became of them)
    int received;     // answers read
    int64_t sum;      // sum of the round-trip times
    int64_t sum_sq;   // sum of their squares
    int64_t min;
    int64_t max;
};

struct VolleonSummary {
    int loss;      // percent of the transmitted requests left unanswered
    int64_t time;  // sum of the round-trip times
    int64_t min;
    int64_t avg;
    int64_t max;
    int64_t mdev;  // standard deviation, rounded to the microsecond
};

// Zeroes every counter and figure.
void VolleonStatsReset(VolleonStats* stats);

// Microseconds between the send time and now, given as (seconds,
// microseconds) clock values.
int64_t VolleonRoundTrip(int32_t now_sec, int32_t now_usec, int32_t sent_sec, int32_t sent_usec);

// Counts one answer with round-trip time t; the first answer also starts
// the extremes and the sums afresh.
void VolleonStatsAddAnswer(VolleonStats* stats, int64_t t);

// The figures of the summary. Averages are integer divisions; mdev is 0 when
// the mean square falls below the squared average (the sums wrapped).
void VolleonStatsSummarize(const VolleonStats* stats, VolleonSummary* summary);

// Writes usec as milliseconds with three decimals ("12.345", "-0.005") into
// buf, which must hold 32 bytes; returns the length (no NUL is counted).
size_t VolleonFormatMsec(int64_t usec, char* buf);

// Formats the two figure lines of the summary ("N messages transmitted..."
// and "Round-Trip min/avg/max/mdev..."). Returns the length of the whole text;
// at most size - 1 bytes and a NUL are stored. 256 bytes always suffice.
size_t VolleonStatsFormatFigures(const VolleonStats* stats, char* buf, size_t size);

// Writes the whole summary, headed by the endpoint, to fd.
void VolleonStatsWrite(int fd, const VolleonStats* stats, const char* endpoint);
