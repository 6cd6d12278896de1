// Time values of the library: timeval arithmetic in normal form, monotonic
// readings and elapsed microseconds, calendar conversions over the reentrant
// C library calls, and a stopwatch that reads a clock its caller may supply.
#include <ky/time.h>
#include <ky/log.h>

#include <cerrno>
#include <cstring>

namespace {

// Does timeval arithmetic and clock readings, and builds a stopwatch on top of them. The
// elapsed-time helpers read the monotonic clock and share one measuring routine that refuses a
// start later than now. The stopwatch is driven by its state: init sets 1 (ready), start moves 1
// or 3 to 2 (running), stop moves 2 to 3 (stopped) and fini sets 0. Finished runs are summed in
// accumulated, and a run in progress is added only when read, so a reading does not change the
// stopwatch.
constexpr long kUsecPerSec = 1000000;

// One carry is enough for two parts in normal form: 999999 + 999999 = 1999998, which leaves 999998
// and one second more.
void carry_once(struct timeval *tv)
{
    if (tv->tv_usec > kUsecPerSec - 1) {
        tv->tv_sec += 1;
        tv->tv_usec -= kUsecPerSec;
    }
}

// Microseconds from start to now, the seconds' difference taken in full or,
// for the "small" helpers, as its low 32 bits; now before start is logged
// under the caller's name and refused.
int usec_between(const char *who, const struct timeval &start, const struct timeval &now,
                 bool small, uint64_t *usec)
{
    *usec = 0;
    const auto wide = static_cast<int64_t>(now.tv_sec - start.tv_sec);
    // With small set, a gap of 2^32 + 5 seconds counts as 5, and one of 2^31 seconds turns
    // negative and is refused below.
    const int64_t d = small ? static_cast<int32_t>(static_cast<uint64_t>(wide)) : wide;
    // Only an equal second needs the microsecond test. From 5.900000 to 6.100000 the later part is
    // smaller, yet the sum is 1000000 + 100000 - 900000 = 200000. On refusal *usec stays 0.
    if (d < 0 || (d == 0 && now.tv_usec < start.tv_usec)) {
        ky_log_err("%s: big old %ld.%ld > %ld.%ld", who, static_cast<long>(start.tv_sec),
                   static_cast<long>(start.tv_usec), static_cast<long>(now.tv_sec),
                   static_cast<long>(now.tv_usec));
        return EINVAL;
    }
    *usec = static_cast<uint64_t>(d * kUsecPerSec + now.tv_usec - start.tv_usec);
    return 0;
}

// Reads the monotonic clock into *now, then measures as usec_between; a failed
// reading leaves the out-parameter untouched.
int usec_since_reading(const char *who, const struct timeval &start, struct timeval *now, bool small,
                       uint64_t *usec)
{
    const int rc = ky_time_monotonic(now);
    if (rc != 0)
        return rc;
    return usec_between(who, start, *now, small, usec);
}

// State 0, left by ky_stopwatch_fini, fails this test.
bool valid_state(const ky_stopwatch *sw)
{
    return sw->state >= 1 && sw->state <= 3;
}

} // namespace

extern "C" {

void ky_timeval_add(struct timeval *tv, const struct timeval *add)
{
    tv->tv_sec += add->tv_sec;
    tv->tv_usec += add->tv_usec;
    carry_once(tv);
}

// Splitting first keeps the added microseconds under one second, so a single carry suffices:
// 2500000 adds 2 s and 500000 us.
void ky_timeval_add_usec(struct timeval *tv, uint64_t usec)
{
    tv->tv_sec += static_cast<uint32_t>(usec / kUsecPerSec);
    tv->tv_usec += static_cast<long>(usec % kUsecPerSec);
    carry_once(tv);
}

void ky_timeval_sub_usec(struct timeval *tv, uint32_t usec)
{
    // At most one second is taken away, however large usec is, so one borrow always covers it.
    // 5.200000 less 300000 borrows and gives 4.900000.
    const long amount = usec > kUsecPerSec ? kUsecPerSec : static_cast<long>(usec);
    if (tv->tv_usec < amount) {
        tv->tv_sec -= 1;
        tv->tv_usec += kUsecPerSec - amount;
        return;
    }
    tv->tv_usec -= amount;
}

// The result is signed: negative when a is earlier than b.
int64_t ky_timeval_diff_usec(const struct timeval *a, const struct timeval *b)
{
    return static_cast<int64_t>(a->tv_sec - b->tv_sec) * kUsecPerSec + a->tv_usec - b->tv_usec;
}

int ky_timeval_subtract(struct timeval *out, const struct timeval *x, const struct timeval *y)
{
    int64_t y_sec = y->tv_sec;
    int64_t y_usec = y->tv_usec;
    // Borrows by moving whole seconds within the local copy of y, leaving the caller's value
    // alone. For 5.200000 - 3.700000, n is 1, y becomes 4 s and -300000 us, and the result is
    // 1.500000.
    if (x->tv_usec < y_usec) {
        const auto n = static_cast<int32_t>((y_usec - x->tv_usec) / kUsecPerSec + 1);
        y_usec -= static_cast<int64_t>(kUsecPerSec) * n;
        y_sec += n;
    }
    // Reached only when x's microseconds are not in normal form: 2500000 against 0 gives n = 2,
    // which moves two seconds into the seconds field and leaves 500000.
    if (x->tv_usec - y_usec > kUsecPerSec) {
        const auto n = static_cast<int32_t>((x->tv_usec - y_usec) / kUsecPerSec);
        y_usec += static_cast<int64_t>(kUsecPerSec) * n;
        y_sec -= n;
    }
    out->tv_sec = x->tv_sec - y_sec;
    out->tv_usec = x->tv_usec - y_usec;
    // 1 marks a negative result, whose microseconds still count upwards: 3.200000 - 4.700000 is
    // stored as -2 s and 500000 us.
    return x->tv_sec < y_sec ? 1 : 0;
}

int ky_time_monotonic(struct timeval *now)
{
    if (now == nullptr)
        return EINVAL;
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return errno;
    now->tv_sec = ts.tv_sec;
    // Rounds down to whole microseconds, so 1999 ns reads as 1.
    now->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

int get_usec_since(const struct timeval *start, uint64_t *usec)
{
    if (start == nullptr || usec == nullptr)
        return EINVAL;
    timeval now{};
    return usec_since_reading("get_usec_since", *start, &now, false, usec);
}

int get_usec_since_small(const struct timeval *start, uint64_t *usec)
{
    if (start == nullptr || usec == nullptr)
        return EINVAL;
    timeval now{};
    return usec_since_reading("get_usec_since_small", *start, &now, true, usec);
}

// Hands back the reading it measured with, so a caller can use it as the next start without losing
// time between two clock calls.
int getnstore_usec_since(const struct timeval *start, struct timeval *now, uint64_t *usec)
{
    if (start == nullptr || now == nullptr || usec == nullptr)
        return EINVAL;
    return usec_since_reading("getnstore_usec_since", *start, now, true, usec);
}

// mktime also normalises the caller's tm in place, so 32 January comes back as 1 February.
int ky_time_mktime(struct tm *tm, time_t *out)
{
    *out = mktime(tm);
    return *out == static_cast<time_t>(-1) ? EINVAL : 0;
}

int ky_time_localtime(const time_t *t, struct tm *out)
{
    if (localtime_r(t, out) == nullptr)
        return errno;
    return 0;
}

int ky_time_gmtime(const time_t *t, struct tm *out)
{
    if (t == nullptr || out == nullptr)
        return EINVAL;
    if (gmtime_r(t, out) == nullptr)
        return errno;
    return 0;
}

int ky_time_format_local(const time_t *t, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return EINVAL;
    struct tm local{};
    const int rc = ky_time_localtime(t, &local);
    if (rc != 0)
        return rc;
    // A four-digit year makes 16 characters, so buf needs 17 bytes with the terminator. When
    // strftime returns 0 the contents of buf are unspecified.
    if (strftime(buf, size, "%Y-%m-%d %H:%M", &local) == 0)
        return ERANGE;
    return 0;
}

int ky_time_store(time_t *cell, int64_t value)
{
    *cell = static_cast<time_t>(value);
    return 0;
}

int ky_time_load(const time_t *cell, int64_t *out)
{
    *out = static_cast<int64_t>(*cell);
    return 0;
}

int ky_time_nop_a(void)
{
    return 0;
}

void ky_time_nop_b(void) {}

// The unnamed first argument is the clock_data slot of the callback type, which this clock does
// not need.
int ky_stopwatch_default_function(void *, uint64_t *usec)
{
    timeval now{};
    const int rc = ky_time_monotonic(&now);
    if (rc != 0)
        return rc;
    *usec = static_cast<uint64_t>(now.tv_sec) * kUsecPerSec + static_cast<uint64_t>(now.tv_usec);
    return 0;
}

int ky_stopwatch_init(ky_stopwatch *sw, void *clock_data, ky_stopwatch_fn clock)
{
    if (sw == nullptr)
        return EINVAL;
    *sw = ky_stopwatch{};
    sw->state = 1;
    sw->clock = clock != nullptr ? clock : ky_stopwatch_default_function;
    sw->clock_data = clock_data;
    return 0;
}

int ky_stopwatch_init_default(ky_stopwatch *sw)
{
    return ky_stopwatch_init(sw, nullptr, nullptr);
}

int ky_stopwatch_reset(ky_stopwatch *sw)
{
    if (sw == nullptr)
        return EINVAL;
    // Clock and data are passed by value, so they survive the clearing of *sw inside init; counts
    // and times start again from zero.
    return ky_stopwatch_init(sw, sw->clock_data, sw->clock);
}

void ky_stopwatch_fini(ky_stopwatch *sw)
{
    if (sw != nullptr)
        sw->state = 0;
}

int ky_stopwatch_start(ky_stopwatch *sw, uint64_t *start)
{
    if (sw == nullptr || (sw->state != 1 && sw->state != 3))
        return EINVAL;
    uint64_t reading = 0;
    // The clock is read before any field changes, so a failed reading leaves the stopwatch as it
    // was.
    const int rc = sw->clock(sw->clock_data, &reading);
    if (rc != 0)
        return rc;
    sw->last_start = reading;
    // Only the first start after init or reset sets this; a restart from state 3 keeps it, which
    // ky_stopwatch_span relies on.
    if (sw->state == 1)
        sw->first_start = reading;
    sw->start_count += 1;
    sw->state = 2;
    if (start != nullptr)
        *start = sw->last_start;
    return 0;
}

int ky_stopwatch_stop(ky_stopwatch *sw, uint64_t *total, uint64_t *last_start, uint64_t *stop)
{
    if (sw == nullptr || sw->state != 2)
        return EINVAL;
    uint64_t own_start = 0;
    uint64_t own_stop = 0;
    uint64_t *started = last_start != nullptr ? last_start : &own_start;
    uint64_t *stopped = stop != nullptr ? stop : &own_stop;
    // Must run while state is still 2, so that it takes a fresh reading and total includes this
    // run. Adding to accumulated earlier would count the run twice. If it fails, the stopwatch
    // keeps running.
    const int rc = ky_stopwatch_read(sw, total, started, stopped);
    if (rc != 0)
        return rc;
    sw->accumulated += *stopped - *started;
    sw->state = 3;
    sw->stop_time = *stopped;
    return 0;
}

int ky_stopwatch_read(ky_stopwatch *sw, uint64_t *total, uint64_t *last_start, uint64_t *now)
{
    if (sw == nullptr || (total == nullptr && last_start == nullptr && now == nullptr))
        return EINVAL;
    uint64_t reading = sw->stop_time;
    uint64_t sum = sw->accumulated;
    // Outside state 2 the clock is not called and the stored stop time and sum are returned.
    if (sw->state == 2) {
        const int rc = sw->clock(sw->clock_data, &reading);
        if (rc != 0)
            return rc;
        sum = reading - sw->last_start + sw->accumulated;
    }
    if (total != nullptr)
        *total = sum;
    if (last_start != nullptr)
        *last_start = sw->last_start;
    if (now != nullptr)
        *now = reading;
    return 0;
}

// run is the length of the current run, or of the last one once stopped.
int ky_stopwatch_elapsed(ky_stopwatch *sw, uint64_t *total, uint64_t *run)
{
    if (run == nullptr)
        return ky_stopwatch_read(sw, total, nullptr, nullptr);
    uint64_t started = 0;
    uint64_t now = 0;
    const int rc = ky_stopwatch_read(sw, total, &started, &now);
    if (rc != 0)
        return rc;
    *run = now - started;
    return 0;
}

int ky_stopwatch_first_start(ky_stopwatch *sw, uint64_t *first)
{
    if (sw == nullptr || first == nullptr || (sw->state != 2 && sw->state != 3))
        return EINVAL;
    *first = sw->first_start;
    return 0;
}

// Time from the first start to now or to the last stop, pauses included. Runs 100 to 150 and 200
// to 260 give a span of 160 but a total of 110.
int ky_stopwatch_span(ky_stopwatch *sw, uint64_t *span)
{
    if (sw == nullptr || span == nullptr || !valid_state(sw))
        return EINVAL;
    if (sw->state == 1) {
        *span = 0;
        return 0;
    }
    uint64_t end = sw->stop_time;
    if (sw->state == 2) {
        const int rc = sw->clock(sw->clock_data, &end);
        if (rc != 0)
            return rc;
    }
    *span = end - sw->first_start;
    return 0;
}

int ky_stopwatch_start_count(ky_stopwatch *sw, uint64_t *count)
{
    if (sw == nullptr || count == nullptr || !valid_state(sw))
        return EINVAL;
    *count = sw->start_count;
    return 0;
}

int ky_stopwatch_get_stats(ky_stopwatch *sw, ky_stopwatch_stats *stats)
{
    if (sw == nullptr || stats == nullptr || !valid_state(sw))
        return EINVAL;
    *stats = ky_stopwatch_stats{};
    stats->start_count = sw->start_count;
    // Never started: the zeroed figures are the answer, and the division by start_count below is
    // avoided.
    if (sw->start_count == 0)
        return 0;
    int rc = ky_stopwatch_read(sw, &stats->total, &stats->last_start, &stats->now);
    if (rc != 0)
        return rc;
    rc = ky_stopwatch_first_start(sw, &stats->first_start);
    if (rc != 0)
        return rc;
    // A run in progress counts in both total and start_count, so it pulls on the mean. Total and
    // span share the single reading in now, which keeps them consistent.
    stats->mean = stats->total / stats->start_count;
    stats->span = stats->now - stats->first_start;
    return 0;
}

} // extern "C"
