/* Read-write locks allocated for the caller, process-private POSIX semaphores
 * with signal-proof waits and polling try-waits, and a lock between processes
 * made of one System V semaphore found through a file path. Results follow
 * <ky/errors.h>: the system result for read-write locks, errno otherwise.
 */
#ifndef KY_SYNC_H
#define KY_SYNC_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_rwlock_t ky_rwlock;
typedef sem_t ky_sem;
/* Id of a System V set with one semaphore (1 free, 0 held); 0 when not open. */
typedef int ky_proclock;

/* ENOMEM or the initialisation's result leave the cell untouched. */
int ky_rwlock_create(ky_rwlock **cell);
/* Nothing for a missing or empty cell; empties it. */
void ky_rwlock_free(ky_rwlock **cell);
int ky_rwlock_rdlock(ky_rwlock *lock);
int ky_rwlock_wrlock(ky_rwlock *lock);
/* Both release the lock in whichever mode it is held. */
int ky_rwlock_rdunlock(ky_rwlock *lock);
int ky_rwlock_wrunlock(ky_rwlock *lock);

int ky_sem_init(ky_sem *sem, int value);
/* On success the object is left all zero bytes. */
int ky_sem_destroy(ky_sem *sem);
int ky_sem_create(ky_sem **cell, int value);
void ky_sem_free(ky_sem **cell);
int ky_sem_post(ky_sem *sem);
/* Restarted after EINTR. */
int ky_sem_wait(ky_sem *sem);
/* Polls every 500 ms within the budget; EAGAIN when no unit was taken (also
 * at once when a signal ends a pause early). */
int ky_sem_trywait(ky_sem *sem, uint32_t budget_ms);
/* Takes count units within one budget on the monotonic clock; units taken
 * before a failure stay taken. */
int ky_sem_ntrywait(ky_sem *sem, int count, uint32_t budget_ms);

/* Opens the lock for path, creating it free when it does not exist. EINVAL,
 * the cell 0 and no set made, for a path whose key would be the private key
 * (the empty path among them); EAGAIN when a set
 * found for the key was never initialised by its creator. */
int ky_proclock_open(ky_proclock *cell, const char *path);
int ky_proclock_create(ky_proclock *cell, const char *path);
/* All operations carry SEM_UNDO: the system frees the lock of a process that ends. */
int ky_proclock_lock(ky_proclock *cell);
/* EAGAIN when the lock is held. */
int ky_proclock_trylock(ky_proclock *cell);
int ky_proclock_unlock(ky_proclock *cell);
/* Removes the set; the cell keeps the old id. */
int ky_proclock_remove(ky_proclock *cell);

#ifdef __cplusplus
}
#endif

#endif
