/* File calls of the ky_ runtime library: descriptor cells, opening with the
 * library's own flag word, reading, writing, seeking, truncating, flushing and
 * closing through a cell, the file-creation mask, rename, delete and the
 * file-information record. Each call is one system call; results follow
 * <ky/errors.h> (the errno of the failed system call).
 */
#ifndef KY_FILE_H
#define KY_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor cell: an open descriptor, or -1 when nothing is open. Holds -1
 * after a failed open and after any close. */
typedef int ky_fd;

/* Open flag word. Neither access bit means read-only. 0x10 and 0x20 are
 * accepted and do nothing. No other system flag is ever added. */
#define KY_O_READ 0x1u
#define KY_O_WRITE 0x2u
#define KY_O_APPEND 0x4u
#define KY_O_CREATE 0x100u
#define KY_O_TRUNC 0x200u

/* Mode value that makes ky_file_open_rw open only an existing file. */
#define KY_FILE_NO_CREATE 7u

/* Report a final symbolic link itself rather than its target. */
#define KY_STAT_NOFOLLOW 1u

typedef enum ky_file_type {
    KY_FILE_TYPE_DIR = 1,
    KY_FILE_TYPE_REG = 2,
    KY_FILE_TYPE_CHR = 3,
    KY_FILE_TYPE_BLK = 4,
    KY_FILE_TYPE_FIFO = 5,
    KY_FILE_TYPE_SOCK = 6,
    KY_FILE_TYPE_LNK = 7,
    KY_FILE_TYPE_OTHER = 0xFFFF
} ky_file_type;

/* Times are whole seconds since the epoch; mode is the system's word as is. */
typedef struct ky_file_info {
    uint64_t inode;
    int64_t size;
    ky_file_type type;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    int64_t ctime;
    int64_t mtime;
    int64_t atime;
    uint32_t nlink;
} ky_file_info;

/* Stores -1. */
int ky_fd_init(ky_fd *fd);
/* 1 when a cell is given and holds a descriptor, else 0. */
int ky_fd_is_open(const ky_fd *fd);
/* The value held in the cell (-1 for no cell). */
int ky_fd_get(const ky_fd *fd);

/* Opens path into *fd; mode applies only when the file is created (less the
 * umask). */
int ky_file_open(const char *path, ky_fd *fd, unsigned flags, unsigned mode);
/* Read-write; creates a missing file unless mode is KY_FILE_NO_CREATE. */
int ky_file_open_rw(const char *path, ky_fd *fd, unsigned mode);
/* Write-only, appending, creating. */
int ky_file_open_append(const char *path, ky_fd *fd, unsigned mode);
/* Write-only, creating, cut to length 0. */
int ky_file_open_trunc(const char *path, ky_fd *fd, unsigned mode);
/* Read-only; never creates. */
int ky_file_open_read(const char *path, ky_fd *fd);

/* One system call each, no retry on a short transfer or EINTR; *count is the
 * bytes moved (0 on failure). The cell and the count are required. Reads, pwrite
 * and seek log their failure at ERR; plain writes never log (the log writes
 * through them). */
int ky_fileread(ky_fd *fd, void *buf, size_t size, uint64_t *count);
int ky_filewrite(ky_fd *fd, const void *data, size_t len, uint64_t *count);
/* Writes at offset without moving the file position. */
int ky_file_pwrite(ky_fd *fd, const void *data, size_t len, uint64_t offset, uint64_t *count);
/* whence is SEEK_SET, SEEK_CUR or SEEK_END; the new position is not returned. */
int ky_file_seek(ky_fd *fd, int64_t offset, int whence);
int ky_file_truncate(ky_fd *fd, int64_t length);
/* The file's data reaches the device. EINVAL for no cell or a closed cell. */
int ky_file_sync(ky_fd *fd);
/* Closes and stores -1, also when close reports an error (the descriptor is
 * gone either way). A closed cell is nothing to do; EINVAL for no cell. */
int ky_file_close(ky_fd *fd);

/* Fill *info (cleared first); on failure *info is left untouched. */
int ky_file_stat(const char *path, ky_file_info *info, unsigned flags);
int ky_file_fstat(ky_fd *fd, ky_file_info *info);
/* 1 when ky_file_stat with these flags would succeed, else 0. */
int ky_file_exists(const char *path, unsigned flags);
/* Atomically replaces an existing target, as the system does. */
int ky_file_rename(const char *old_path, const char *new_path);
/* Not for directories. */
int ky_file_delete(const char *path);
/* Sets the process file-creation mask; the previous one goes to *old when
 * given. Always 0. */
int ky_file_umask(unsigned mask, unsigned *old);

#ifdef __cplusplus
}
#endif

#endif
