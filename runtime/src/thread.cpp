// Mutexes, conditions, threads and sleep over POSIX threads. Condition
// deadlines are taken on the monotonic clock (the lock holder's one-second
// heartbeat must survive wall-clock steps); refusals of set-up and tear-down go
// to the log at LOG.
#include <ky/thread.h>
#include <ky/log.h>
#include <ky/time.h>

#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace ky::detail {

// Thin C wrappers over POSIX calls, most of which hand the error number back as their result. A
// condition stores a pointer to its mutex at set-up, so waits name only the condition, and that
// mutex must outlive them. Timed and untimed waits both end in ky_cond_timedwait, where
// deadline_after turns a relative time into an absolute one on the clock that ky_cond_init
// selected. A thread created with a cell can be joined through it; one created without a cell runs
// detached.
timespec deadline_after(const timeval &now, const timeval &rel) noexcept
{
    timeval sum = now;
    // The carry keeps microseconds under a million, so tv_nsec stays below the 1000000000 that a
    // timed wait refuses: 10.700000 plus 0.500000 gives 11 s and 200000000 ns.
    ky_timeval_add(&sum, &rel);
    timespec ts{};
    ts.tv_sec = sum.tv_sec;
    ts.tv_nsec = static_cast<long>(sum.tv_usec) * 1000;
    return ts;
}

} // namespace ky::detail

extern "C" {

int ky_mutex_init(ky_mutex *mutex)
{
    pthread_mutex_init(mutex, nullptr);
    return 0;
}

int ky_mutex_init_recursive(ky_mutex *mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    // A mutex keeps its type after the attribute object is gone.
    pthread_mutexattr_destroy(&attr);
    return 0;
}

int ky_mutex_lock(ky_mutex *mutex)
{
    return pthread_mutex_lock(mutex);
}

int ky_mutex_trylock(ky_mutex *mutex)
{
    return pthread_mutex_trylock(mutex);
}

int ky_mutex_unlock(ky_mutex *mutex)
{
    return pthread_mutex_unlock(mutex);
}

int ky_mutex_destroy(ky_mutex *mutex)
{
    const int rc = pthread_mutex_destroy(mutex);
    if (rc != 0)
        ky_log_msg("ky_mutex_destroy failed. err=%d", rc);
    return rc;
}

int ky_mutex_create(ky_mutex **cell)
{
    return ky::detail::create_into(cell, ky_mutex_init);
}

void ky_mutex_free(ky_mutex **cell)
{
    ky::detail::free_cell(cell, ky_mutex_destroy);
}

int ky_cond_init(ky_cond *cond, ky_mutex *mutex)
{
    cond->mutex = mutex;
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc == 0)
            rc = pthread_cond_init(&cond->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0)
        ky_log_msg("ky_cond_init failed. err=%d", rc);
    return rc;
}

int ky_cond_destroy(ky_cond *cond)
{
    const int rc = pthread_cond_destroy(&cond->cond);
    if (rc != 0)
        ky_log_msg("ky_cond_destroy failed. err=%d", rc);
    return rc;
}

int ky_cond_signal(ky_cond *cond)
{
    return pthread_cond_signal(&cond->cond);
}

int ky_cond_broadcast(ky_cond *cond)
{
    return pthread_cond_broadcast(&cond->cond);
}

// The caller must hold the condition's mutex; it is released during the wait and held again on
// return. Wake-ups can be spurious, so test the awaited state again after a 0 result.
int ky_cond_timedwait(ky_cond *cond, const struct timeval *rel)
{
    if (rel == nullptr)
        return pthread_cond_wait(&cond->cond, cond->mutex);
    timeval now{};
    ky_time_monotonic(&now);
    const timespec deadline = ky::detail::deadline_after(now, *rel);
    return pthread_cond_timedwait(&cond->cond, cond->mutex, &deadline);
}

int ky_cond_wait(ky_cond *cond)
{
    return ky_cond_timedwait(cond, nullptr);
}

int ky_cond_timedwait_ms(ky_cond *cond, int ms)
{
    // Negative means no limit, while 0 gives a deadline already reached. 1500 becomes 1 s and
    // 500000 us.
    if (ms < 0)
        return ky_cond_wait(cond);
    timeval rel{};
    rel.tv_sec = ms / 1000;
    rel.tv_usec = (ms % 1000) * 1000;
    return ky_cond_timedwait(cond, &rel);
}

int ky_thread_create(ky_thread *cell, ky_thread_fn fn, void *arg)
{
    if (!KY_ASSERT(fn != nullptr))
        return EINVAL;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    // pthread_create needs somewhere to write the id even when the caller wants none.
    ky_thread scratch{};
    if (cell == nullptr)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0)
        rc = pthread_create(cell != nullptr ? cell : &scratch, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc;
}

int ky_thread_join(ky_thread *cell)
{
    if (!KY_ASSERT(cell != nullptr))
        return EINVAL;
    // The exit value is dropped, so a code given to ky_thread_exit does not come back here.
    return pthread_join(*cell, nullptr);
}

ky_thread ky_thread_self(void)
{
    return pthread_self();
}

void ky_thread_exit(int code)
{
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(code)));
}

int ky_thread_is_alive(ky_thread *cell)
{
    if (!KY_ASSERT(cell != nullptr))
        return 0;
    // Signal 0 delivers nothing; only the error check is made.
    return pthread_kill(*cell, 0) == 0 ? 1 : 0;
}

ky_thread ky_thread_id(ky_thread *cell)
{
    return cell != nullptr ? *cell : 0;
}

int ky_sleep_ms(int ms)
{
    // Unlike ky_cond_timedwait_ms, a negative time is refused here.
    if (ms < 0)
        return EINVAL;
    // One nanosleep, not a loop: a handled signal (the lock holder's SIGHUP)
    // must end the sleep early.
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted sleep returns EINTR, and the time left is not reported.
    if (nanosleep(&ts, nullptr) != 0)
        return errno;
    return 0;
}

int ky_thread_nop_a(void)
{
    return 0;
}

int ky_thread_nop_b(void)
{
    return 0;
}

} // extern "C"
