/* Mutexes, condition records bound to a mutex, threads and a millisecond
 * sleep: a thin layer over POSIX threads. Unless a comment says otherwise a
 * call returns the POSIX call's own result (0, or a positive error number).
 */
#ifndef KY_THREAD_H
#define KY_THREAD_H

#include <pthread.h>
#include <sys/time.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t ky_mutex;

/* A condition bound to one mutex; waits release and retake that mutex.
 * Deadlines are measured on the monotonic clock, so a wall-clock step does
 * not stretch or cut a wait. */
typedef struct ky_cond {
    ky_mutex *mutex; /* bound by ky_cond_init; not owned */
    pthread_cond_t cond;
} ky_cond;

typedef pthread_t ky_thread;
typedef void *(*ky_thread_fn)(void *arg);

/* Default (normal) kind; always 0. */
int ky_mutex_init(ky_mutex *mutex);
/* Recursive kind; always 0. */
int ky_mutex_init_recursive(ky_mutex *mutex);
int ky_mutex_lock(ky_mutex *mutex);
/* 0, or EBUSY when the mutex is held. */
int ky_mutex_trylock(ky_mutex *mutex);
int ky_mutex_unlock(ky_mutex *mutex);
/* A refusal is also logged at LOG. */
int ky_mutex_destroy(ky_mutex *mutex);
/* Allocates and initialises a mutex into *cell; ENOMEM leaves the cell alone. */
int ky_mutex_create(ky_mutex **cell);
/* Destroys and frees *cell and empties it; nothing for a missing or empty cell. */
void ky_mutex_free(ky_mutex **cell);

/* Binds mutex (kept also when the initialisation fails, which is logged). */
int ky_cond_init(ky_cond *cond, ky_mutex *mutex);
int ky_cond_destroy(ky_cond *cond);
int ky_cond_signal(ky_cond *cond);
int ky_cond_broadcast(ky_cond *cond);
/* Waits with the bound mutex (held by the caller) released, at most the
 * relative time rel (null: no limit). 0 when woken, ETIMEDOUT at the deadline. */
int ky_cond_timedwait(ky_cond *cond, const struct timeval *rel);
int ky_cond_wait(ky_cond *cond);
/* A negative count waits without limit. */
int ky_cond_timedwait_ms(ky_cond *cond, int ms);

/* With a cell the thread is joinable and its id lands in the cell; without
 * one it runs detached. EINVAL for a missing entry. */
int ky_thread_create(ky_thread *cell, ky_thread_fn fn, void *arg);
/* Joins the thread in the cell, discarding its result; EINVAL for no cell. */
int ky_thread_join(ky_thread *cell);
ky_thread ky_thread_self(void);
void ky_thread_exit(int code) __attribute__((noreturn));
/* 1 when the (joinable, not yet joined) thread in the cell still runs, else 0. */
int ky_thread_is_alive(ky_thread *cell);
/* The id in the cell; 0 for no cell. */
ky_thread ky_thread_id(ky_thread *cell);
/* 0; EINVAL for a negative count; EINTR when a signal handler ran meanwhile. */
int ky_sleep_ms(int ms);
int ky_thread_nop_a(void);
int ky_thread_nop_b(void);

#ifdef __cplusplus
}
#endif

#endif
