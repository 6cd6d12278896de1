// Timeval arithmetic, monotonic readings, calendar calls and the stopwatch,
// whose logic runs on a scripted clock so no test depends on real time.
#include <ky/time.h>
#include <ky/log.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks timeval arithmetic, monotonic and elapsed-time readings, calendar conversion, time cells
// and the stopwatch. Timeval cases are built with tv and compared by expect_tv, while the
// stopwatch tests pass a ScriptedClock and the scripted callback to ky_stopwatch_init, so totals
// follow from a fixed list of readings. The script also shows how often the clock is read, since a
// reading beyond its end fails with ERANGE. Tests of refused start times route the log into the
// line list of test_support.h, which has to be emptied before its lines are counted. Calendar
// tests switch the process to UTC first.
timeval tv(long sec, long usec)
{
    timeval t{};
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

void expect_tv(const timeval &t, long sec, long usec)
{
    EXPECT_EQ(sec, t.tv_sec);
    EXPECT_EQ(usec, t.tv_usec);
}

// Microseconds that reach 1000000 carry one second: 2.6 s + 1.5 s gives 1100000 microseconds,
// stored as 4 s and 100000. The first case sums to exactly 1000000 and must become 0 microseconds;
// 999999 is the largest value that stays without a carry.
TEST(Timeval, AddCarriesOnce)
{
    const struct {
        timeval base, add;
        long sec, usec;
    } cases[] = {
        {tv(100, 1), tv(0, 999999), 101, 0},
        {tv(2, 600000), tv(1, 500000), 4, 100000},
        {tv(5, 0), tv(0, 0), 5, 0},
        {tv(0, 999999), tv(0, 0), 0, 999999},
    };
    for (const auto &c : cases) {
        timeval t = c.base;
        ky_timeval_add(&t, &c.add);
        expect_tv(t, c.sec, c.usec);
    }
}

TEST(Timeval, AddAndSubtractMicroseconds)
{
    timeval t = tv(1, 700000);
    // The count may exceed a second: 700000 + 2500000 = 3200000 microseconds, so three seconds are
    // carried and 200000 remain.
    ky_timeval_add_usec(&t, 2500000);
    expect_tv(t, 4, 200000);

    t = tv(5, 100000);
    // 100000 is less than 300000, so a second is borrowed: 1100000 - 300000 = 800000, with 4
    // seconds left.
    ky_timeval_sub_usec(&t, 300000);
    expect_tv(t, 4, 800000);
    t = tv(5, 100000);
    ky_timeval_sub_usec(&t, 3000000); // cut to one second
    expect_tv(t, 4, 100000);
    t = tv(5, 500000);
    ky_timeval_sub_usec(&t, 200000);
    expect_tv(t, 5, 300000);
}

TEST(Timeval, DiffAndSubtract)
{
    const timeval a = tv(1, 0);
    const timeval b = tv(2, 500000);
    EXPECT_EQ(-1500000, ky_timeval_diff_usec(&a, &b));
    EXPECT_EQ(1500000, ky_timeval_diff_usec(&b, &a));

    timeval out{};
    // A negative result returns 1 and keeps the microseconds non-negative: 1.0 s - 2.5 s = -1.5 s
    // is stored as -2 s plus 500000 microseconds.
    EXPECT_EQ(1, ky_timeval_subtract(&out, &a, &b));
    expect_tv(out, -2, 500000);
    // The second operand must come back unchanged although the subtraction needs a borrow; the
    // same is checked for the positive result below.
    expect_tv(b, 2, 500000);

    const timeval x = tv(3, 200000);
    const timeval y = tv(1, 700000);
    EXPECT_EQ(0, ky_timeval_subtract(&out, &x, &y));
    expect_tv(out, 1, 500000);
    expect_tv(y, 1, 700000);
}

TEST(Monotonic, ReadingsDoNotGoBackwards)
{
    timeval first{}, second{};
    ASSERT_EQ(0, ky_time_monotonic(&first));
    ASSERT_EQ(0, ky_time_monotonic(&second));
    // Two readings may be equal on a coarse clock, so a difference of 0 is accepted.
    EXPECT_GE(ky_timeval_diff_usec(&second, &first), 0);
    EXPECT_GE(first.tv_usec, 0);
    EXPECT_LT(first.tv_usec, 1000000);
    EXPECT_EQ(EINVAL, ky_time_monotonic(nullptr));
}

TEST(Monotonic, ElapsedSinceAPastStart)
{
    timeval start{};
    ASSERT_EQ(0, ky_time_monotonic(&start));
    uint64_t usec = 12345678;
    EXPECT_EQ(0, get_usec_since(&start, &usec));
    EXPECT_LT(usec, 60u * 1000000u);
    EXPECT_EQ(0, get_usec_since_small(&start, &usec));
    EXPECT_LT(usec, 60u * 1000000u);
    timeval now{};
    // This variant also hands out the reading it used, which therefore cannot lie before the
    // start. All three pointers are required, as the last check shows for the reading.
    EXPECT_EQ(0, getnstore_usec_since(&start, &now, &usec));
    EXPECT_GE(ky_timeval_diff_usec(&now, &start), 0);
    EXPECT_EQ(EINVAL, get_usec_since(nullptr, &usec));
    EXPECT_EQ(EINVAL, get_usec_since_small(&start, nullptr));
    EXPECT_EQ(EINVAL, getnstore_usec_since(&start, nullptr, &usec));
}

// Refers to the list inside log_lines(), which is created on the first call, so this global does
// not depend on the initialization order of other files.
std::vector<std::string> &g_lines = kytest::log_lines();

TEST(Monotonic, FutureStartIsRefusedAndLogged)
{
    g_lines.clear();
    ASSERT_EQ(0, ky_log_init_callback(kytest::capture_line));
    timeval start{};
    ASSERT_EQ(0, ky_time_monotonic(&start));
    // One second ahead of the clock is enough for the helpers to see a start in the future.
    start.tv_sec += 1;

    // Preset to a nonzero value so that the check below proves the helper wrote 0 on refusal
    // rather than leaving the cell alone.
    uint64_t usec = 99;
    EXPECT_EQ(EINVAL, get_usec_since(&start, &usec));
    EXPECT_EQ(0u, usec);
    usec = 99;
    EXPECT_EQ(EINVAL, get_usec_since_small(&start, &usec));
    EXPECT_EQ(0u, usec);
    timeval now{};
    EXPECT_EQ(EINVAL, getnstore_usec_since(&start, &now, &usec));
    EXPECT_NE(0, now.tv_sec + now.tv_usec); // the reading is stored even so
    ky_log_close();

    // Three refused calls give exactly one line each, in call order.
    ASSERT_EQ(3u, g_lines.size());
    const std::string prefix = "ERR get_usec_since: big old " + std::to_string(start.tv_sec) + "." +
                               std::to_string(start.tv_usec) + " > ";
    // Searching backwards from position 0 can match at the beginning only, so this is a prefix
    // test. The rest of the line holds the current time, which the test cannot know. The
    // microseconds appear without leading zeros, as std::to_string writes them.
    EXPECT_EQ(0u, g_lines[0].rfind(prefix, 0)) << g_lines[0];
    EXPECT_EQ(0u, g_lines[1].rfind("ERR get_usec_since_small: big old ", 0));
    EXPECT_EQ(0u, g_lines[2].rfind("ERR getnstore_usec_since: big old ", 0));
}

// The small helpers keep only the low 32 bits of the seconds' difference: a
// start 2^32 - 10 seconds ahead reads as about ten seconds ago, which the full
// helper refuses as a start in the future.
TEST(Monotonic, SmallHelpersTakeTheSecondsAsThirtyTwoBits)
{
    // The full helper logs its refusal, so the log is captured for this test and closed again by
    // the destructor.
    kytest::LogCapture capture;
    ASSERT_EQ(0, capture.result());
    timeval start{};
    ASSERT_EQ(0, ky_time_monotonic(&start));
    // Now minus start is 10 - 2^32 seconds plus the little time passed; its low 32 bits are 10,
    // the figure the small helpers work with.
    start.tv_sec += (int64_t{1} << 32) - 10;

    uint64_t usec = 0;
    EXPECT_EQ(EINVAL, get_usec_since(&start, &usec));
    // The unary plus turns the lambda into a plain function pointer, giving both list entries the
    // same type. The wrapper drops the extra reading so both helpers can be called alike.
    for (auto small : {get_usec_since_small, +[](const timeval *s, uint64_t *u) {
                           timeval now{};
                           return getnstore_usec_since(s, &now, u);
                       }}) {
        usec = 0;
        EXPECT_EQ(0, small(&start, &usec));
        EXPECT_GE(usec, 10u * 1000000u);
        // The upper bound leaves a minute for a slow machine on top of the ten seconds.
        EXPECT_LT(usec, 70u * 1000000u);
    }
}

// Runs each test in UTC so calendar results are fixed.
class Calendar : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        // The C library takes over the changed TZ here. Nothing restores the old value, so the
        // process stays in UTC afterwards.
        tzset();
    }
};

TEST_F(Calendar, ConversionsAndFormat)
{
    const time_t t = 1700000000; // 2023-11-14 22:13:20 UTC
    struct tm out{};
    ASSERT_EQ(0, ky_time_gmtime(&t, &out));
    // Years in struct tm count from 1900, so 2023 is 123.
    EXPECT_EQ(123, out.tm_year);
    EXPECT_EQ(22, out.tm_hour);
    ASSERT_EQ(0, ky_time_localtime(&t, &out));
    EXPECT_EQ(13, out.tm_min);
    time_t back = 0;
    // The broken-down local time is fed back in and must return the time it came from.
    EXPECT_EQ(0, ky_time_mktime(&out, &back));
    EXPECT_EQ(t, back);
    EXPECT_EQ(EINVAL, ky_time_gmtime(nullptr, &out));
    EXPECT_EQ(EINVAL, ky_time_gmtime(&t, nullptr));

    char buf[32];
    // The text has 16 characters, so 17 bytes is the smallest buffer that also holds the
    // terminator; 16 gives ERANGE, while a size of 0 counts as a bad argument.
    EXPECT_EQ(0, ky_time_format_local(&t, buf, 17));
    EXPECT_STREQ("2023-11-14 22:13", buf);
    EXPECT_EQ(ERANGE, ky_time_format_local(&t, buf, 16));
    EXPECT_EQ(EINVAL, ky_time_format_local(&t, buf, 0));
    EXPECT_EQ(EINVAL, ky_time_format_local(&t, nullptr, 17));
}

TEST_F(Calendar, OneSecondBeforeTheEpochLooksLikeAFailure)
{
    struct tm before{};
    before.tm_year = 69;
    before.tm_mon = 11;
    before.tm_mday = 31;
    before.tm_hour = 23;
    before.tm_min = 59;
    before.tm_sec = 59;
    before.tm_isdst = 0;
    time_t out = 0;
    // These fields stand for the time value -1, which is also what mktime returns on failure. The
    // wrapper cannot tell the two apart and reports EINVAL, yet still stores the -1.
    EXPECT_EQ(EINVAL, ky_time_mktime(&before, &out));
    EXPECT_EQ(-1, out);
}

TEST(TimeCell, StoreAndLoad)
{
    time_t cell = 0;
    int64_t word = 0;
    // The value needs more than 32 bits, so a store or load that cut it would show.
    EXPECT_EQ(0, ky_time_store(&cell, 1234567890123LL));
    EXPECT_EQ(0, ky_time_load(&cell, &word));
    EXPECT_EQ(1234567890123LL, word);
    EXPECT_EQ(0, ky_time_nop_a());
    ky_time_nop_b();
}

// A clock that plays back a script of readings, or fails when told to.
struct ScriptedClock {
    std::vector<uint64_t> readings;
    size_t next = 0;
    int fail_with = 0;
};

// A forced failure is returned before the script is touched, so neither the output nor the
// position changes and the same reading is still there for the next call.
int scripted(void *data, uint64_t *usec)
{
    auto *clock = static_cast<ScriptedClock *>(data);
    if (clock->fail_with != 0)
        return clock->fail_with;
    if (clock->next >= clock->readings.size())
        return ERANGE; // an unexpected reading shows up as a failure
    *usec = clock->readings[clock->next++];
    return 0;
}

TEST(Stopwatch, SumsSeveralRuns)
{
    // The runs last 250 - 100 = 150 and 1600 - 1000 = 600, so the total is 750. The pause between
    // 250 and 1000 counts toward the span, 1600 - 100 = 1500, but not toward the total.
    ScriptedClock clock{{100, 250, 1000, 1600}};
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    uint64_t start = 0, total = 0, last = 0, stop = 0;
    ASSERT_EQ(0, ky_stopwatch_start(&sw, &start));
    EXPECT_EQ(100u, start);
    ASSERT_EQ(0, ky_stopwatch_stop(&sw, &total, &last, &stop));
    EXPECT_EQ(150u, total);
    // The second output is the start of the run that just ended, not its length.
    EXPECT_EQ(100u, last);
    EXPECT_EQ(250u, stop);
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    ASSERT_EQ(0, ky_stopwatch_stop(&sw, &total, nullptr, nullptr));
    EXPECT_EQ(750u, total);

    uint64_t count = 0, first = 0;
    EXPECT_EQ(0, ky_stopwatch_start_count(&sw, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0, ky_stopwatch_first_start(&sw, &first));
    EXPECT_EQ(100u, first);

    ky_stopwatch_stats stats{};
    ASSERT_EQ(0, ky_stopwatch_get_stats(&sw, &stats));
    EXPECT_EQ(750u, stats.total);
    // The mean is the total divided by the number of starts: 750 / 2 = 375.
    EXPECT_EQ(375u, stats.mean);
    EXPECT_EQ(1600u, stats.now);
    EXPECT_EQ(1500u, stats.span);
    EXPECT_EQ(1000u, stats.last_start);
    EXPECT_EQ(100u, stats.first_start);
    EXPECT_EQ(2u, stats.start_count);
    EXPECT_EQ(4u, clock.next); // stats of a stopped stopwatch read no clock

    uint64_t run = 0;
    EXPECT_EQ(0, ky_stopwatch_elapsed(&sw, &total, &run));
    EXPECT_EQ(750u, total);
    // For a stopped stopwatch the run is the latest finished one, here 600.
    EXPECT_EQ(600u, run);
    uint64_t span = 0;
    EXPECT_EQ(0, ky_stopwatch_span(&sw, &span));
    EXPECT_EQ(1500u, span);
}

TEST(Stopwatch, ReadsWhileRunning)
{
    // Start takes the reading 10 and the three queries take one each: read sees 40 - 10 = 30,
    // elapsed 70 - 10 = 60 and span 100 - 10 = 90. With a single run still open, total and run are
    // equal.
    ScriptedClock clock{{10, 40, 70, 100}};
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    uint64_t total = 0, last = 0, now = 0, run = 0, span = 0;
    EXPECT_EQ(0, ky_stopwatch_read(&sw, &total, &last, &now));
    EXPECT_EQ(30u, total);
    EXPECT_EQ(10u, last);
    EXPECT_EQ(40u, now);
    EXPECT_EQ(0, ky_stopwatch_elapsed(&sw, &total, &run));
    EXPECT_EQ(60u, total);
    EXPECT_EQ(60u, run);
    EXPECT_EQ(0, ky_stopwatch_span(&sw, &span));
    EXPECT_EQ(90u, span);
    // The script is used up by now, so a clock reading would give ERANGE; EINVAL shows that a call
    // without any output is refused for its arguments.
    EXPECT_EQ(EINVAL, ky_stopwatch_read(&sw, nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, ky_stopwatch_elapsed(&sw, nullptr, nullptr));
}

TEST(Stopwatch, ReadyStopwatchAnswersZero)
{
    // The script is empty, so a query that read the clock would fail with ERANGE; the zeros
    // therefore come from the state alone.
    ScriptedClock clock;
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    uint64_t span = 7, first = 7, total = 7, last = 7, now = 7;
    EXPECT_EQ(0, ky_stopwatch_span(&sw, &span));
    EXPECT_EQ(0u, span);
    // Zero could be a real start time, so a stopwatch that never started reports an error here
    // instead of an answer.
    EXPECT_EQ(EINVAL, ky_stopwatch_first_start(&sw, &first));
    EXPECT_EQ(0, ky_stopwatch_read(&sw, &total, &last, &now));
    EXPECT_EQ(0u, total + last + now);
    ky_stopwatch_stats stats;
    // Filled with a nonzero pattern so that a field left unwritten would spoil the sum of zeros
    // below.
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_EQ(0, ky_stopwatch_get_stats(&sw, &stats));
    EXPECT_EQ(0u, stats.total + stats.mean + stats.now + stats.span + stats.first_start +
                      stats.last_start + stats.start_count);
}

TEST(Stopwatch, StateErrorsChangeNothing)
{
    // Two readings suffice for one run, 9 - 5 = 4. Had the refused second start used up the 9, the
    // following stop would find the script empty and fail.
    ScriptedClock clock{{5, 9}};
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    EXPECT_EQ(EINVAL, ky_stopwatch_stop(&sw, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    EXPECT_EQ(EINVAL, ky_stopwatch_start(&sw, nullptr));
    ASSERT_EQ(0, ky_stopwatch_stop(&sw, nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, ky_stopwatch_stop(&sw, nullptr, nullptr, nullptr));
    EXPECT_EQ(4u, sw.accumulated);

    ky_stopwatch_fini(&sw);
    uint64_t count = 0;
    ky_stopwatch_stats stats{};
    // After fini the stopwatch refuses queries and starts alike until it is initialized again.
    EXPECT_EQ(EINVAL, ky_stopwatch_start_count(&sw, &count));
    EXPECT_EQ(EINVAL, ky_stopwatch_get_stats(&sw, &stats));
    EXPECT_EQ(EINVAL, ky_stopwatch_start(&sw, nullptr));
    ky_stopwatch_fini(nullptr);
    EXPECT_EQ(EINVAL, ky_stopwatch_init(nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, ky_stopwatch_reset(nullptr));
}

TEST(Stopwatch, FailingClockLeavesItAsItWas)
{
    ScriptedClock clock{{100}};
    clock.fail_with = EIO;
    ky_stopwatch sw{};
    // Initialization succeeds although the clock is failing, so it does not depend on a reading.
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    uint64_t start = 42;
    EXPECT_EQ(EIO, ky_stopwatch_start(&sw, &start));
    EXPECT_EQ(42u, start);
    // State 1 is ready and 2, checked further down, is running; a failed start must leave the
    // stopwatch in the former with no start counted.
    EXPECT_EQ(1, sw.state);
    EXPECT_EQ(0u, sw.start_count);

    clock.fail_with = 0;
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    clock.fail_with = EIO;
    uint64_t total = 42;
    EXPECT_EQ(EIO, ky_stopwatch_stop(&sw, &total, nullptr, nullptr));
    EXPECT_EQ(42u, total);
    // The failed stop leaves the run open, so the stopwatch can still be stopped once the clock
    // works.
    EXPECT_EQ(2, sw.state);
    ky_stopwatch_stats stats{};
    EXPECT_EQ(EIO, ky_stopwatch_get_stats(&sw, &stats));
    // The start count needs no clock and is filled in even though the call reports the clock's
    // error.
    EXPECT_EQ(1u, stats.start_count);
}

TEST(Stopwatch, ResetKeepsTheClock)
{
    ScriptedClock clock{{1, 2, 50}};
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init(&sw, &clock, scripted));
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    ASSERT_EQ(0, ky_stopwatch_stop(&sw, nullptr, nullptr, nullptr));
    // Reset clears the counts but keeps clock and data pointer, so the next start goes on in the
    // same script and takes 50.
    ASSERT_EQ(0, ky_stopwatch_reset(&sw));
    EXPECT_EQ(1, sw.state);
    EXPECT_EQ(0u, sw.accumulated);
    EXPECT_EQ(0u, sw.start_count);
    uint64_t first = 0;
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    EXPECT_EQ(0, ky_stopwatch_first_start(&sw, &first));
    EXPECT_EQ(50u, first); // first start is set again after the reset
}

TEST(Stopwatch, DefaultClockIsMonotonic)
{
    ky_stopwatch sw{};
    ASSERT_EQ(0, ky_stopwatch_init_default(&sw));
    EXPECT_EQ(ky_stopwatch_default_function, sw.clock);
    uint64_t a = 0, b = 0;
    // The default clock is called without a data pointer, unlike the scripted one, which needs its
    // script there.
    ASSERT_EQ(0, ky_stopwatch_default_function(nullptr, &a));
    ASSERT_EQ(0, ky_stopwatch_default_function(nullptr, &b));
    EXPECT_GE(b, a);
    ASSERT_EQ(0, ky_stopwatch_start(&sw, nullptr));
    uint64_t total = 0;
    ASSERT_EQ(0, ky_stopwatch_stop(&sw, &total, nullptr, nullptr));
    EXPECT_LT(total, 60u * 1000000u);
}

} // namespace
