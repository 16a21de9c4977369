/*
 * Keeps running totals of round-trip times in microseconds and turns them into ping-style text.
 * Each answer updates the count, extremes, sum and square sum, so no single time is stored; the
 * averages and the deviation are worked out only when the figures are formatted. Text is built in
 * a fixed buffer on the stack and sent with write(2). A stats object must be reset before its
 * first use.
 */
#include "VolleonStats.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

// Nothing here may take a lock or allocate: VolleonStatsWrite runs in the
// client's signal handler. Hence the hand-made decimal formatting.

void VolleonStatsReset(VolleonStats* stats) { memset(stats, 0, sizeof *stats); }

// Widened to 64 bits before subtracting, so no pair of 32-bit values overflows. A negative
// microsecond part evens out: from 4 s 999900 to 5 s 100 is 1000000 - 999800 = 200.
int64_t VolleonRoundTrip(int32_t now_sec, int32_t now_usec, int32_t sent_sec, int32_t sent_usec) {
    return (static_cast<int64_t>(now_sec) - sent_sec) * 1000000 +
           (static_cast<int64_t>(now_usec) - sent_usec);
}

void VolleonStatsAddAnswer(VolleonStats* stats, int64_t t) {
    ++stats->received;
    // The first answer sets both extremes; compared with the zeros left by a reset, the minimum
    // would stay 0.
    if (stats->received <= 1) {
        stats->min = stats->max = t;
        stats->sum = stats->sum_sq = 0;
    } else {
        if (t < stats->min) stats->min = t;
        if (t > stats->max) stats->max = t;
    }
    // Unsigned arithmetic: an absurd echoed time wraps the sums instead of
    // being undefined; the summary copes with a wrapped square sum.
    uint64_t u = static_cast<uint64_t>(t);
    stats->sum = static_cast<int64_t>(static_cast<uint64_t>(stats->sum) + u);
    stats->sum_sq = static_cast<int64_t>(static_cast<uint64_t>(stats->sum_sq) + u * u);
}

namespace {

// Floor of the square root.
uint64_t SquareRootFloor(uint64_t n) {
    // Finds the root bit by bit, without floating point. For 10, bit starts at 4: n becomes 6 and
    // result 4; then bit 1 leaves n at 1 and result 3.
    uint64_t result = 0;
    uint64_t bit = 1ULL << 62;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= result + bit) {
            n -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

// Appends text to a bounded buffer, keeping count of the full length.
struct Out {
    char* buf;
    size_t size;
    size_t len;

    void Put(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i, ++len)
            if (len + 1 < size) buf[len] = text[i];
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    void PutInt(int64_t value) {
        char digits[24];
        size_t n = 0;
        // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
        // form.
        uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            // Digits are filled in from the end of the array, as the lowest comes first: 42 puts
            // '2' at index 23 and '4' at 22, and the text starts at 24 - 2.
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        if (value < 0) digits[sizeof digits - 1 - n++] = '-';
        Put(digits + sizeof digits - n, n);
    }
    void PutMsec(int64_t usec) {
        char text[32];
        Put(text, VolleonFormatMsec(usec, text));
    }
    void Finish() {
        // len may have run past the buffer, in which case the last byte takes the terminator. A
        // size of 0 writes nothing.
        if (size != 0) buf[len < size ? len : size - 1] = '\0';
    }
};

void WriteAll(int fd, const char* text, size_t n) {
    // A short write goes on with the rest and an interrupted one is repeated; any other error
    // drops the remaining text silently.
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void VolleonStatsSummarize(const VolleonStats* stats, VolleonSummary* summary) {
    memset(summary, 0, sizeof *summary);
    // Whole percent, rounded down: 3 sent and 2 received give 100 / 3 = 33. With nothing sent the
    // loss stays 0.
    if (stats->transmitted > 0)
        summary->loss = static_cast<int>((static_cast<int64_t>(stats->transmitted) - stats->received) * 100 /
                                         stats->transmitted);
    summary->time = stats->sum;
    summary->min = stats->min;
    summary->max = stats->max;
    int64_t mean_sq = 0;
    if (stats->received > 0) {
        summary->avg = stats->sum / stats->received;
        mean_sq = stats->sum_sq / stats->received;
    }
    int64_t avg_sq, variance;
    // The variance is the mean square less the squared mean. Times of 1000 and 3000 give 5000000 -
    // 4000000 = 1000000, so mdev is 1000.
    if (__builtin_mul_overflow(summary->avg, summary->avg, &avg_sq) ||
        __builtin_sub_overflow(mean_sq, avg_sq, &variance) || variance < 0)
        return;  // no square root of a negative number: mdev stays 0
    uint64_t v = static_cast<uint64_t>(variance);
    uint64_t root = SquareRootFloor(v);
    // The remainder exceeds root just when the true root lies above root + 0.5: 7 leaves 3 over 2
    // and rounds to 3, while 6 leaves 2 and stays at 2.
    if (v - root * root > root) ++root;  // round to the nearest microsecond
    summary->mdev = static_cast<int64_t>(root);
}

// buf must hold 32 bytes. 1234567 becomes "1234.567".
size_t VolleonFormatMsec(int64_t usec, char* buf) {
    Out out{buf, 32, 0};
    uint64_t mag = usec < 0 ? 0 - static_cast<uint64_t>(usec) : static_cast<uint64_t>(usec);
    // The sign is written apart from the number, because the whole part may be 0: -500 has to give
    // "-0.500".
    if (usec < 0) out.Put("-");
    out.PutInt(static_cast<int64_t>(mag / 1000));
    char frac[3] = {static_cast<char>('0' + mag % 1000 / 100), static_cast<char>('0' + mag % 100 / 10),
                    static_cast<char>('0' + mag % 10)};
    out.Put(".");
    out.Put(frac, 3);
    out.Finish();
    return out.len;
}

// Returns the full length even when the text was cut to fit, as snprintf does.
size_t VolleonStatsFormatFigures(const VolleonStats* stats, char* buf, size_t size) {
    VolleonSummary s;
    VolleonStatsSummarize(stats, &s);
    Out out{buf, size, 0};
    out.PutInt(stats->transmitted);
    out.Put(" messages transmitted, ");
    out.PutInt(stats->received);
    out.Put(" received, ");
    out.PutInt(s.loss);
    out.Put("% loss, time ");
    out.PutMsec(s.time);
    out.Put("ms\nRound-Trip min/avg/max/mdev = ");
    const int64_t figures[] = {s.min, s.avg, s.max, s.mdev};
    for (size_t i = 0; i < sizeof figures / sizeof figures[0]; ++i) {
        if (i > 0) out.Put("/");
        out.PutMsec(figures[i]);
    }
    out.Put(" msec\n");
    out.Finish();
    return out.len;
}

void VolleonStatsWrite(int fd, const VolleonStats* stats, const char* endpoint) {
    WriteAll(fd, "\n--- ", strlen("\n--- "));
    WriteAll(fd, endpoint, strlen(endpoint));
    WriteAll(fd, " volleon statistics ---\n", strlen(" volleon statistics ---\n"));
    char figures[256];
    size_t n = VolleonStatsFormatFigures(stats, figures, sizeof figures);
    // n may exceed what was stored, so the write is limited to the buffer without its terminator.
    WriteAll(fd, figures, n < sizeof figures ? n : sizeof figures - 1);
}
