// Read-write locks, process-private semaphores and the System V process lock.
// Try-waits pause with select so a signal can cut a pause short; the process
// lock is created exclusively and marked ready by its first semop, so an
// opener can tell a set whose creator died half-way from a free lock.
#include <ky/sync.h>
#include <ky/log.h>
#include <ky/thread.h>
#include <ky/time.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/sem.h>

#include "internal.h"

namespace {

// How long an opener waits for another process to finish creating a set.
constexpr int kInitWaitMs = 2000;
constexpr int kInitPollMs = 10;

// The byte fold used when the path names nothing ftok can look up.
key_t fold_key(const char *path)
{
    unsigned char b[4] = {0, 0, 0, 0};
    for (size_t i = 0; path[i] != '\0'; ++i)
        b[i % 4] ^= static_cast<unsigned char>(path[i]);
    const uint32_t key = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<key_t>(key);
}

int sem_op(ky_proclock *cell, short delta, short flags)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = static_cast<short>(SEM_UNDO | flags);
    return semop(*cell, &op, 1) == 0 ? 0 : errno;
}

// A set is ready once its creator's first semop has run (sem_otime set) or
// its value is above the 0 that creation leaves.
bool set_ready(int id)
{
    semid_ds ds{};
    union {
        int val;
        semid_ds *buf;
    } arg{};
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0)
        return false;
    return ds.sem_otime != 0 || semctl(id, 0, GETVAL) > 0;
}

// Opens a set another process created; waits a bounded time for it to be ready.
int open_existing(ky_proclock *cell, key_t key)
{
    const int id = semget(key, 1, 0777);
    if (id < 0) {
        *cell = 0;
        return errno;
    }
    *cell = id;
    for (int waited = 0; !set_ready(id); waited += kInitPollMs) {
        if (waited >= kInitWaitMs)
            return EAGAIN;
        ky_sleep_ms(kInitPollMs);
    }
    return 0;
}

} // namespace

extern "C" {

int ky_rwlock_create(ky_rwlock **cell)
{
    return ky::detail::create_into(cell, [](ky_rwlock *lock) { return pthread_rwlock_init(lock, nullptr); });
}

void ky_rwlock_free(ky_rwlock **cell)
{
    ky::detail::free_cell(cell, pthread_rwlock_destroy);
}

int ky_rwlock_rdlock(ky_rwlock *lock)
{
    return pthread_rwlock_rdlock(lock);
}

int ky_rwlock_wrlock(ky_rwlock *lock)
{
    return pthread_rwlock_wrlock(lock);
}

int ky_rwlock_rdunlock(ky_rwlock *lock)
{
    return pthread_rwlock_unlock(lock);
}

int ky_rwlock_wrunlock(ky_rwlock *lock)
{
    return pthread_rwlock_unlock(lock);
}

int ky_sem_init(ky_sem *sem, int value)
{
    if (sem_init(sem, 0, static_cast<unsigned>(value)) == 0)
        return 0;
    const int err = errno;
    ky_log_err("ky_sem_init failed, err=%d", err);
    return err;
}

int ky_sem_destroy(ky_sem *sem)
{
    if (sem_destroy(sem) != 0) {
        const int err = errno;
        ky_log_err("ky_sem_destroy failed, err=%d", err);
        return err;
    }
    std::memset(static_cast<void *>(sem), 0, sizeof *sem);
    return 0;
}

int ky_sem_create(ky_sem **cell, int value)
{
    return ky::detail::create_into(cell, [value](ky_sem *sem) { return ky_sem_init(sem, value); });
}

void ky_sem_free(ky_sem **cell)
{
    ky::detail::free_cell(cell, ky_sem_destroy);
}

int ky_sem_post(ky_sem *sem)
{
    if (sem_post(sem) == 0)
        return 0;
    const int err = errno;
    ky_log_err("ky_sem_post failed, err=%d", err);
    return err;
}

int ky_sem_wait(ky_sem *sem)
{
    for (;;) {
        if (sem_wait(sem) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        const int err = errno;
        ky_log_err("ky_sem_wait failed, err=%d", err);
        return err;
    }
}

int ky_sem_trywait(ky_sem *sem, uint32_t budget_ms)
{
    uint32_t pauses = budget_ms / 500;
    for (;;) {
        if (sem_trywait(sem) == 0)
            return 0;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EAGAIN) {
            ky_log_msg("ky_sem_trywait failed, err=%d", err);
            return err;
        }
        if (pauses == 0)
            return EAGAIN;
        timeval pause{0, 500000};
        if (select(0, nullptr, nullptr, nullptr, &pause) != 0)
            return EAGAIN;
        --pauses;
    }
}

int ky_sem_ntrywait(ky_sem *sem, int count, uint32_t budget_ms)
{
    timeval start{};
    int rc = ky_time_monotonic(&start);
    if (rc != 0) {
        ky_log_err("ky_sem_ntrywait get current time failed, err%d", rc);
        return rc;
    }
    for (int i = 0; i < count; ++i) {
        uint64_t usec = 0;
        rc = get_usec_since_small(&start, &usec);
        if (rc != 0) {
            ky_log_err("ky_sem_ntrywait get time diff failed, err%d", rc);
            return rc;
        }
        const uint64_t elapsed_ms = usec / 1000;
        if (elapsed_ms >= budget_ms)
            return EAGAIN;
        rc = ky_sem_trywait(sem, budget_ms - static_cast<uint32_t>(elapsed_ms));
        if (rc != 0)
            return rc;
    }
    return 0;
}

int ky_proclock_open(ky_proclock *cell, const char *path)
{
    key_t key = ftok(path, 1);
    if (key == static_cast<key_t>(-1)) {
        key = fold_key(path);
        // A lock that silently became private (a path folding to 0, or the empty
        // path) would lock nothing and leave a new set behind at every call.
        if (key == IPC_PRIVATE) {
            *cell = 0;
            return EINVAL;
        }
    }
    const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0777);
    if (id < 0) {
        if (errno != EEXIST) {
            *cell = 0;
            return errno;
        }
        return open_existing(cell, key);
    }
    *cell = id;
    // The first semop makes the set free and marks it ready in one step. It
    // carries no undo, so the unit stays when this process ends.
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = 0;
    return semop(id, &op, 1) == 0 ? 0 : errno;
}

int ky_proclock_create(ky_proclock *cell, const char *path)
{
    return ky_proclock_open(cell, path);
}

int ky_proclock_lock(ky_proclock *cell)
{
    return sem_op(cell, -1, 0);
}

int ky_proclock_trylock(ky_proclock *cell)
{
    return sem_op(cell, -1, IPC_NOWAIT);
}

int ky_proclock_unlock(ky_proclock *cell)
{
    return sem_op(cell, 1, 0);
}

int ky_proclock_remove(ky_proclock *cell)
{
    return semctl(*cell, 0, IPC_RMID) == 0 ? 0 : errno;
}

} // extern "C"
