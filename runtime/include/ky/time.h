/* Time values: timeval arithmetic, monotonic readings and the microseconds
 * since a monotonic start, calendar conversions, a fixed local date format,
 * and a stopwatch whose clock the caller may supply. Results follow <ky/errors.h>.
 */
#ifndef KY_TIME_H
#define KY_TIME_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* tv += add, one carry of the microseconds. */
void ky_timeval_add(struct timeval *tv, const struct timeval *add);
/* tv += usec (whole seconds taken as 32-bit unsigned), one carry. */
void ky_timeval_add_usec(struct timeval *tv, uint64_t usec);
/* tv -= usec, the amount cut to one second; one borrow. */
void ky_timeval_sub_usec(struct timeval *tv, uint32_t usec);
/* a - b in microseconds; negative when a is earlier. */
int64_t ky_timeval_diff_usec(const struct timeval *a, const struct timeval *b);
/* out = x - y in normal form; 1 when negative, else 0. */
int ky_timeval_subtract(struct timeval *out, const struct timeval *x, const struct timeval *y);

/* CLOCK_MONOTONIC as seconds and microseconds. EINVAL; errno of the clock. */
int ky_time_monotonic(struct timeval *now);
/* Microseconds from a monotonic start to now; EINVAL (logged) when the start
 * lies in the future. */
int get_usec_since(const struct timeval *start, uint64_t *usec);
/* As get_usec_since with the seconds' difference taken as 32-bit signed. */
int get_usec_since_small(const struct timeval *start, uint64_t *usec);
/* Stores the reading in *now (also on EINVAL), then as get_usec_since_small. */
int getnstore_usec_since(const struct timeval *start, struct timeval *now, uint64_t *usec);

/* EINVAL when the time cannot be represented (-1 stored). */
int ky_time_mktime(struct tm *tm, time_t *out);
int ky_time_localtime(const time_t *t, struct tm *out);
int ky_time_gmtime(const time_t *t, struct tm *out);
/* "%Y-%m-%d %H:%M" in local time; ERANGE when it does not fit with its NUL. */
int ky_time_format_local(const time_t *t, char *buf, size_t size);
int ky_time_store(time_t *cell, int64_t value);
int ky_time_load(const time_t *cell, int64_t *out);
int ky_time_nop_a(void);
void ky_time_nop_b(void);

/* A stopwatch clock: writes microseconds from any fixed origin into *usec and
 * returns 0, or returns an error and writes nothing. */
typedef int (*ky_stopwatch_fn)(void *clock_data, uint64_t *usec);

typedef struct ky_stopwatch {
    int32_t state; /* 0 unset, 1 ready, 2 running, 3 stopped */
    ky_stopwatch_fn clock;
    void *clock_data;
    uint64_t first_start;
    uint64_t last_start;
    uint64_t stop_time;
    uint64_t accumulated;
    uint32_t start_count;
} ky_stopwatch;

typedef struct ky_stopwatch_stats {
    uint64_t first_start;
    uint64_t span;
    uint64_t last_start;
    uint64_t now;
    uint64_t total;
    uint64_t mean;
    uint32_t start_count;
} ky_stopwatch_stats;

/* The default clock: ky_time_monotonic in microseconds. */
int ky_stopwatch_default_function(void *clock_data, uint64_t *usec);
/* clock may be null for the default clock. */
int ky_stopwatch_init(ky_stopwatch *sw, void *clock_data, ky_stopwatch_fn clock);
int ky_stopwatch_init_default(ky_stopwatch *sw);
int ky_stopwatch_reset(ky_stopwatch *sw);
void ky_stopwatch_fini(ky_stopwatch *sw);
/* EINVAL unless ready or stopped; a failing clock changes nothing. */
int ky_stopwatch_start(ky_stopwatch *sw, uint64_t *start);
/* EINVAL unless running. Out-parameters optional. */
int ky_stopwatch_stop(ky_stopwatch *sw, uint64_t *total, uint64_t *last_start, uint64_t *stop);
/* At least one out-parameter. */
int ky_stopwatch_read(ky_stopwatch *sw, uint64_t *total, uint64_t *last_start, uint64_t *now);
int ky_stopwatch_elapsed(ky_stopwatch *sw, uint64_t *total, uint64_t *run);
int ky_stopwatch_first_start(ky_stopwatch *sw, uint64_t *first);
int ky_stopwatch_span(ky_stopwatch *sw, uint64_t *span);
int ky_stopwatch_start_count(ky_stopwatch *sw, uint64_t *count);
int ky_stopwatch_get_stats(ky_stopwatch *sw, ky_stopwatch_stats *stats);

#ifdef __cplusplus
}
#endif

#endif
