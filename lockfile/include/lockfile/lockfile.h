/* The lock-file engine: an advisory lock held as a small file "<name>.lck" whose one
 * line names the owner and whose modification time is the owner's heartbeat, renewed
 * every second by a worker thread. Built on the ky_ runtime library (files,
 * directories, threads, log, host name, UUIDs); it allocates nothing on the heap.
 * Results: 0, an errno value, a library code of <ky/errors.h>, a thread call's
 * result, or one of the LOCKFILE_E_ codes below.
 */
#ifndef LOCKFILE_LOCKFILE_H
#define LOCKFILE_LOCKFILE_H

#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>
#include <ky/thread.h>
#include <ky/uuid.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOCKFILE_SUFFIX ".lck"
/* The owner line "pid:uuid:host\n" with its NUL; a longer line is cut. */
#define LOCKFILE_LINE_SIZE 187

#define LOCKFILE_E_BASE 0x9000 /* no code itself */
#define LOCKFILE_E_LOCKED (LOCKFILE_E_BASE + 1)
#define LOCKFILE_E_INVALID (LOCKFILE_E_BASE + 2)
#define LOCKFILE_E_CLOCK_SKEW (LOCKFILE_E_BASE + 3)

/* One held lock, owned by the caller. stop and lost are shared between the
 * caller's thread and the worker and are accessed atomically (__atomic builtins);
 * the worker fills seen_line before it sets lost. */
typedef struct lockfile_state {
    char path[KY_PATH_MAX];                 /* the lock file path */
    int stop;                               /* atomic; 1 asks the worker to end */
    int worker_running;                     /* 1 while the worker started by us runs */
    int locked;                             /* 1 from acquisition until the file is deleted */
    int lost;                               /* atomic; set by the worker when the lock is gone */
    int32_t pid;                            /* the process id written into the line */
    char uuid_str[KY_UUID_STR_SIZE];        /* the owner's UUID text */
    char own_line[LOCKFILE_LINE_SIZE];      /* the line this holder wrote */
    char seen_line[LOCKFILE_LINE_SIZE];     /* the line found at acquisition, later the
                                               foreign line the worker found; empty when
                                               the worker gave up after failed refreshes */
    ky_thread worker;                       /* the refresh worker */
    ky_mutex mutex;                         /* guards the refresh loop */
    ky_cond cond;                           /* bound to mutex; the worker waits on it */
} lockfile_state;

/* Takes the lock on file + ".lck", judging an existing lock by its age against a
 * probe file and taking a stale one over. EINVAL, record untouched, for a missing
 * record or file name or an expiration of 1 or less. */
int lockfile_acquire(lockfile_state *lock, const char *file, int expiration);
/* Starts the refresh worker of a held lock; a failed start deletes the lock file. */
int lockfile_start_worker(lockfile_state *lock);
/* Stops the worker and deletes the lock file only while it holds own_line;
 * LOCKFILE_E_LOCKED, file untouched, when it holds another line. */
int lockfile_release(lockfile_state *lock);
/* lockfile_acquire and lockfile_start_worker, for callers that do not fork between. */
int lockfile_acquire_continuous(lockfile_state *lock, const char *file, int expiration);
/* The short text of any code into buf; returns buf. */
char *lockfile_error_text(int code, char *buf, size_t size);

/* Inner operations, used by the ones above. */

/* Reads at most LOCKFILE_LINE_SIZE - 1 bytes of a regular lock file into buf; with
 * touch it first rewrites the file's first byte (never through a symbolic link).
 * LOCKFILE_E_INVALID for an empty file or one that is no regular file. */
int lockfile_read(const char *path, int touch, char *buf);
/* A unique name in the lock's directory: the lock path, "." and a fresh UUID,
 * or a shortened lock name when that would exceed the file-name limit. */
int lockfile_temp_name(const char *lock_path, char *out);
/* Creates path exclusively with 0644 and writes the text; ENOSPC for a short write. */
int lockfile_write_exclusive(const char *path, const char *text, size_t length);
/* The refresh worker's thread entry; takes the record, returns null. */
void *lockfile_worker(void *lock);

#ifdef __cplusplus
}
#endif

#endif
