// Mutexes, conditions, threads and sleep. Waits are bounded generously and end
// on conditions, so a loaded machine slows the tests down but cannot fail them.
#include <ky/thread.h>
#include <ky/time.h>

#include "../src/internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>

namespace {

// Checks deadline arithmetic, mutexes, condition waits, thread start and join, and interruptible
// sleep by running them on real threads. Two fixtures hold the shared state: CondFixture pairs a
// mutex and a condition with a flag, and Sleeper runs one sleep on its own thread and collects the
// return code. Worker lambdas receive the fixture as their void pointer, so a test has to join the
// worker, or otherwise know it is finished, before the fixture goes away. Elapsed time goes
// through usec_since, which expects a start taken from ky_time_monotonic.
uint64_t usec_since(const timeval &start)
{
    uint64_t usec = 0;
    EXPECT_EQ(0, get_usec_since(&start, &usec));
    return usec;
}

// The inputs are in microseconds and the result in nanoseconds. In the second case 600000 + 500000
// gives 1100000 microseconds, so one second is carried: 100 + 2 + 1 = 103 seconds and 100000 *
// 1000 = 100000000 nanoseconds. The first case lands exactly on a full second and must yield 0
// nanoseconds, not 1000000000.
TEST(CondDeadline, AddsTheRelativeTimeWithOneCarry)
{
    const struct {
        timeval now, rel;
        long sec, nsec;
    } cases[] = {
        {{100, 1}, {0, 999999}, 101, 0},
        {{100, 600000}, {2, 500000}, 103, 100000000},
        {{7, 0}, {1, 0}, 8, 0},
        {{0, 999999}, {0, 0}, 0, 999999000},
    };
    for (const auto &c : cases) {
        const timespec ts = ky::detail::deadline_after(c.now, c.rel);
        EXPECT_EQ(c.sec, ts.tv_sec);
        EXPECT_EQ(c.nsec, ts.tv_nsec);
    }
}

// A mutex, a condition bound to it and a flag guarded by both.
class CondFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, ky_mutex_init(&mutex));
        ASSERT_EQ(0, ky_cond_init(&cond, &mutex));
        // The condition keeps a pointer to its mutex, which is why the wait calls below take no
        // mutex argument and why the mutex has to outlive the condition.
        ASSERT_EQ(&mutex, cond.mutex);
    }
    void TearDown() override
    {
        // Destroyed in the reverse order of SetUp, because the condition still refers to the
        // mutex.
        EXPECT_EQ(0, ky_cond_destroy(&cond));
        EXPECT_EQ(0, ky_mutex_destroy(&mutex));
    }
    void raise_flag()
    {
        // The flag changes under the mutex, so a waiter that has just tested it cannot miss the
        // broadcast between its test and its wait.
        ky_mutex_lock(&mutex);
        flag = true;
        ky_cond_broadcast(&cond);
        ky_mutex_unlock(&mutex);
    }
    // Waits until the flag is up; false when it stays down for a minute.
    bool wait_flag()
    {
        timeval start{};
        ky_time_monotonic(&start);
        ky_mutex_lock(&mutex);
        // The flag is tested again after each wait, so an early wake-up does no harm. Waiting in
        // slices of one second lets the loop notice the one-minute limit even if no broadcast
        // arrives.
        while (!flag && usec_since(start) < 60u * 1000000u)
            ky_cond_timedwait_ms(&cond, 1000);
        const bool up = flag;
        ky_mutex_unlock(&mutex);
        return up;
    }
    // Tries the lock from a second thread, since the caller may hold the mutex itself and a
    // recursive mutex would let its owner in again. Returns 0 when the mutex was free and EBUSY
    // when it was held; a lock that was obtained is released before the thread ends.
    static int try_from_other_thread(ky_mutex *m)
    {
        struct Probe {
            ky_mutex *m;
            int rc;
        } probe{m, -1};
        ky_thread t{};
        EXPECT_EQ(0, ky_thread_create(&t, [](void *p) -> void * {
            auto *probe = static_cast<Probe *>(p);
            probe->rc = ky_mutex_trylock(probe->m);
            if (probe->rc == 0)
                ky_mutex_unlock(probe->m);
            return nullptr;
        }, &probe));
        // The probe lives on this stack frame and is written by the other thread, so the join must
        // come before the result is read and before the function returns.
        EXPECT_EQ(0, ky_thread_join(&t));
        return probe.rc;
    }

    ky_mutex mutex;
    ky_cond cond;
    bool flag = false;
};

TEST_F(CondFixture, TimedWaitEndsAtTheDeadlineWithTheMutexHeld)
{
    timeval start{};
    ASSERT_EQ(0, ky_time_monotonic(&start));
    ky_mutex_lock(&mutex);
    const timeval rel{1, 0};
    // Nothing signals the condition, so the wait has to run into its one-second limit. It must
    // return owning the mutex again, which the EBUSY seen from the other thread proves.
    EXPECT_EQ(ETIMEDOUT, ky_cond_timedwait(&cond, &rel));
    EXPECT_EQ(EBUSY, try_from_other_thread(&mutex));
    ky_mutex_unlock(&mutex);
    // The bound is 10 ms below the requested second, to leave room for clock granularity; there is
    // no upper bound, so a slow machine passes.
    EXPECT_GE(usec_since(start), 990000u);
    EXPECT_EQ(0, try_from_other_thread(&mutex));
}

TEST_F(CondFixture, MillisecondWaits)
{
    ky_mutex_lock(&mutex);
    // A limit of zero reports the timeout instead of waiting for a signal; a negative one, used in
    // the next test, means no limit.
    EXPECT_EQ(ETIMEDOUT, ky_cond_timedwait_ms(&cond, 0));
    timeval start{};
    ky_time_monotonic(&start);
    EXPECT_EQ(ETIMEDOUT, ky_cond_timedwait_ms(&cond, 300));
    EXPECT_GE(usec_since(start), 290000u);
    ky_mutex_unlock(&mutex);
}

TEST_F(CondFixture, UnlimitedWaitEndsWhenSignalled)
{
    ky_thread t{};
    ASSERT_EQ(0, ky_thread_create(&t, [](void *p) -> void * {
        auto *self = static_cast<CondFixture *>(p);
        ky_mutex_lock(&self->mutex);
        // If raise_flag() runs before this thread gets the mutex, the flag is already up and the
        // wait is skipped, so either order of events ends the test.
        while (!self->flag)
            ky_cond_timedwait_ms(&self->cond, -1);
        self->flag = false; // tells the main thread the waiter saw it
        ky_cond_broadcast(&self->cond);
        ky_mutex_unlock(&self->mutex);
        return nullptr;
    }, this));
    raise_flag();
    ASSERT_EQ(0, ky_thread_join(&t));
    EXPECT_FALSE(flag);
}

TEST_F(CondFixture, DetachedThreadRuns)
{
    // A null handle asks for a thread that cannot be joined, so the flag is the means of learning
    // that it ran.
    ASSERT_EQ(0, ky_thread_create(nullptr, [](void *p) -> void * {
        static_cast<CondFixture *>(p)->raise_flag();
        return nullptr;
    }, this));
    EXPECT_TRUE(wait_flag());
    // The detached thread may still be leaving raise_flag(); taking the mutex
    // once more makes sure it is done with the fixture.
    ky_mutex_lock(&mutex);
    ky_mutex_unlock(&mutex);
}

TEST_F(CondFixture, JoinableThreadIsAliveUntilItEnds)
{
    ky_thread t{};
    ASSERT_EQ(0, ky_thread_create(&t, [](void *p) -> void * {
        auto *self = static_cast<CondFixture *>(p);
        ky_mutex_lock(&self->mutex);
        while (!self->flag)
            ky_cond_wait(&self->cond);
        ky_mutex_unlock(&self->mutex);
        ky_thread_exit(7);
    }, this));
    EXPECT_NE(0u, ky_thread_id(&t));
    // The worker cannot get past its loop before raise_flag() is called, so it is certain to be
    // alive here.
    EXPECT_EQ(1, ky_thread_is_alive(&t));
    raise_flag();
    EXPECT_EQ(0, ky_thread_join(&t));
}

TEST_F(CondFixture, TrylockSeesAnotherHolder)
{
    ky_mutex_lock(&mutex);
    EXPECT_EQ(EBUSY, try_from_other_thread(&mutex));
    ky_mutex_unlock(&mutex);
    EXPECT_EQ(0, ky_mutex_trylock(&mutex));
    ky_mutex_unlock(&mutex);
}

// Two locks need two unlocks: after the first unlock the other thread still gets EBUSY, after the
// second it gets 0.
TEST(Mutex, RecursiveMutexIsFreeAfterAsManyUnlocks)
{
    ky_mutex m;
    ASSERT_EQ(0, ky_mutex_init_recursive(&m));
    EXPECT_EQ(0, ky_mutex_lock(&m));
    EXPECT_EQ(0, ky_mutex_lock(&m));
    EXPECT_EQ(0, ky_mutex_unlock(&m));
    EXPECT_EQ(EBUSY, CondFixture::try_from_other_thread(&m));
    EXPECT_EQ(0, ky_mutex_unlock(&m));
    EXPECT_EQ(0, CondFixture::try_from_other_thread(&m));
    EXPECT_EQ(0, ky_mutex_destroy(&m));
}

TEST(Mutex, CreateAndFree)
{
    ky_mutex *m = nullptr;
    ASSERT_EQ(0, ky_mutex_create(&m));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, ky_mutex_lock(m));
    EXPECT_EQ(0, ky_mutex_unlock(m));
    ky_mutex_free(&m);
    EXPECT_EQ(nullptr, m);
    // The first free cleared the pointer, so freeing through it again, or passing no cell at all,
    // must be harmless.
    ky_mutex_free(&m);
    ky_mutex_free(nullptr);
}

TEST(Thread, MissingArgumentsAreRefused)
{
    ky_thread t{};
    EXPECT_EQ(EINVAL, ky_thread_create(&t, nullptr, nullptr));
    EXPECT_EQ(EINVAL, ky_thread_join(nullptr));
    EXPECT_EQ(0, ky_thread_is_alive(nullptr));
    EXPECT_EQ(0u, ky_thread_id(nullptr));
    EXPECT_EQ(pthread_self(), ky_thread_self());
    EXPECT_EQ(0, ky_thread_nop_a());
    EXPECT_EQ(0, ky_thread_nop_b());
}

// Global because the signal handler is a lambda without captures and can reach no fixture; atomic
// because it is changed from a handler and read by the main thread.
std::atomic<int> g_handled{0};

// A sleeper on its own thread; the main thread interrupts it with a handled
// signal and reads the result.
class Sleeper : public ::testing::Test {
public:
    void SetUp() override
    {
        struct sigaction sa{};
        sa.sa_handler = [](int) { g_handled.fetch_add(1); };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the sleep must end
        ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old_));
        ky_mutex_init(&mutex_);
        ky_cond_init(&cond_, &mutex_);
    }
    void TearDown() override
    {
        sigaction(SIGUSR1, &old_, nullptr);
        ky_cond_destroy(&cond_);
        ky_mutex_destroy(&mutex_);
    }
    void start(int ms)
    {
        // Stored before the thread is created, so the worker reads it without a lock.
        ms_ = ms;
        ASSERT_EQ(0, ky_thread_create(&thread_, [](void *p) -> void * {
            auto *self = static_cast<Sleeper *>(p);
            self->started_.store(true);
            const int rc = ky_sleep_ms(self->ms_);
            ky_mutex_lock(&self->mutex_);
            // Result and done flag are set together under the mutex, so whoever sees done_ true
            // also sees the final code.
            self->rc_ = rc;
            self->done_ = true;
            ky_cond_broadcast(&self->cond_);
            ky_mutex_unlock(&self->mutex_);
            return nullptr;
        }, this));
        while (!started_.load())
            ky_sleep_ms(1);
    }
    // Waits up to ms for the sleeper to finish; true when it has.
    bool done_within(int ms)
    {
        ky_mutex_lock(&mutex_);
        // One wait without a loop is enough: the answer comes from done_, and an early wake-up
        // merely yields false, after which interrupt() asks again.
        if (!done_)
            ky_cond_timedwait_ms(&cond_, ms);
        const bool done = done_;
        ky_mutex_unlock(&mutex_);
        return done;
    }
    int interrupt()
    {
        // Repeat the signal: the first may land before the sleep begins.
        for (int i = 0; i < 600 && !done_within(0); ++i) {
            // The thread is not joined until after the loop, so its handle is still valid here
            // even if it has just ended. With 100 ms per round, 600 rounds allow about a minute.
            pthread_kill(thread_, SIGUSR1);
            done_within(100);
        }
        EXPECT_EQ(0, ky_thread_join(&thread_));
        return rc_;
    }

    ky_thread thread_{};
    std::atomic<bool> started_{false};
    ky_mutex mutex_;
    ky_cond cond_;
    struct sigaction old_{};
    int ms_ = 0;
    int rc_ = -1;
    bool done_ = false;
};

TEST_F(Sleeper, HandledSignalEndsTheSleepEarly)
{
    start(60000);
    EXPECT_EQ(EINTR, interrupt());
    EXPECT_GT(g_handled.load(), 0);
}

TEST_F(Sleeper, LongSleepDoesNotWrap)
{
    // 4,294,968 ms is the first count whose microseconds overflow 32 bits;
    // a wrapped product would sleep 704 microseconds.
    start(4294968);
    // Half a second is far more than the 704 microseconds of a wrapped sleep and far less than the
    // real length of about 71 minutes.
    EXPECT_FALSE(done_within(500));
    EXPECT_EQ(EINTR, interrupt());
}

TEST(Sleep, ShortAndInvalidCounts)
{
    EXPECT_EQ(0, ky_sleep_ms(0));
    EXPECT_EQ(EINVAL, ky_sleep_ms(-1));
    EXPECT_EQ(EINVAL, ky_sleep_ms(INT_MIN));
    timeval start{};
    ky_time_monotonic(&start);
    EXPECT_EQ(0, ky_sleep_ms(200));
    EXPECT_GE(usec_since(start), 199000u);
}

} // namespace
