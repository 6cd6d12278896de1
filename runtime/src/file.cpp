// Thin layer over the POSIX file calls: descriptor cells, the library's open
// flag word, one system call per operation, and the file-information record.
// Leans on <ky/errors.h> for the argument checks and <ky/log.h> for the three
// calls that log their failures.
#include <ky/file.h>
#include <ky/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Translates the library's flag word into the flags open takes. Bits that no test here names are
// dropped, and a word with neither read nor write opens read-only. For example, KY_O_READ,
// KY_O_WRITE and KY_O_CREATE together give O_RDWR | O_CREAT.
int system_flags(unsigned flags)
{
    int access = O_RDONLY;
    // The access mode is a value, not a set of bits: O_RDWR is not O_RDONLY combined with
    // O_WRONLY, so the pair has to be picked as one choice and cannot be ored together like the
    // flags below.
    if (flags & KY_O_READ)
        access = (flags & KY_O_WRITE) ? O_RDWR : O_RDONLY;
    else if (flags & KY_O_WRITE)
        access = O_WRONLY;
    int sys = access;
    if (flags & KY_O_APPEND)
        sys |= O_APPEND;
    if (flags & KY_O_CREATE)
        sys |= O_CREAT;
    if (flags & KY_O_TRUNC)
        sys |= O_TRUNC;
    return sys;
}

ky_file_type type_of(uint32_t mode)
{
    // File types are values within the S_IFMT field and share bits (S_IFBLK contains the bit of
    // S_IFDIR), so the masked field is compared whole instead of testing single bits.
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return KY_FILE_TYPE_DIR;
    case S_IFREG:
        return KY_FILE_TYPE_REG;
    case S_IFCHR:
        return KY_FILE_TYPE_CHR;
    case S_IFBLK:
        return KY_FILE_TYPE_BLK;
    case S_IFIFO:
        return KY_FILE_TYPE_FIFO;
    case S_IFSOCK:
        return KY_FILE_TYPE_SOCK;
    // stat follows links, so a path query gets here only with KY_STAT_NOFOLLOW.
    case S_IFLNK:
        return KY_FILE_TYPE_LNK;
    default:
        return KY_FILE_TYPE_OTHER;
    }
}

// Shared tail of the path and descriptor queries. The system call has already succeeded by now, so
// a null info is the one failure left.
int fill_info(const struct stat &st, ky_file_info *info)
{
    if (!KY_ASSERT(info != nullptr))
        return EINVAL;
    memset(info, 0, sizeof *info);
    info->inode = st.st_ino;
    info->size = st.st_size;
    info->mode = st.st_mode;
    info->uid = st.st_uid;
    info->gid = st.st_gid;
    // Only whole seconds are kept; the nanosecond parts of all three times are dropped.
    info->ctime = st.st_ctim.tv_sec;
    info->mtime = st.st_mtim.tv_sec;
    info->atime = st.st_atim.tv_sec;
    info->nlink = static_cast<uint32_t>(st.st_nlink);
    info->type = type_of(info->mode);
    return 0;
}

// stat, or lstat when a final link is to be reported itself.
int query(const char *path, unsigned flags, struct stat *st)
{
    int rc = (flags & KY_STAT_NOFOLLOW) ? lstat(path, st) : stat(path, st);
    // errno is meaningful only after a failed call, so it is read just in that case.
    return rc == 0 ? 0 : errno;
}

} // namespace

extern "C" {

// Puts the cell in the closed state: -1 is the mark that ky_fd_is_open, ky_file_sync and
// ky_file_close test for.
int ky_fd_init(ky_fd *fd)
{
    if (!KY_ASSERT(fd != nullptr))
        return EINVAL;
    *fd = -1;
    return 0;
}

int ky_fd_is_open(const ky_fd *fd) { return fd != nullptr && *fd != -1; }

int ky_fd_get(const ky_fd *fd)
{
    if (!KY_ASSERT(fd != nullptr))
        return -1;
    return *fd;
}

// The cell is written on both outcomes, and a failed open leaves -1, so a later ky_file_close on
// it does nothing and returns 0. A descriptor already in the cell is overwritten, not closed. The
// system uses mode only when it creates the file, and reduces it by the umask.
int ky_file_open(const char *path, ky_fd *fd, unsigned flags, unsigned mode)
{
    int d = open(path, system_flags(flags), static_cast<mode_t>(mode));
    if (d < 0) {
        *fd = -1;
        return errno;
    }
    *fd = d;
    return 0;
}

int ky_file_open_rw(const char *path, ky_fd *fd, unsigned mode)
{
    // KY_FILE_NO_CREATE is a marker passed in place of permissions, so it is compared as a whole
    // value; it selects the word without the 0x100 bit.
    unsigned flags = mode == KY_FILE_NO_CREATE ? 0x33u : 0x133u;
    return ky_file_open(path, fd, flags, mode);
}

int ky_file_open_append(const char *path, ky_fd *fd, unsigned mode)
{
    return ky_file_open(path, fd, 0x136u, mode);
}

int ky_file_open_trunc(const char *path, ky_fd *fd, unsigned mode)
{
    return ky_file_open(path, fd, 0x332u, mode);
}

int ky_file_open_read(const char *path, ky_fd *fd) { return ky_file_open(path, fd, 0x11u, 0); }

// Makes one read call, so count can be less than size. Success with a count of 0 means end of file
// for a nonzero size, which is how copy_bytes knows when to stop.
int ky_fileread(ky_fd *fd, void *buf, size_t size, uint64_t *count)
{
    ssize_t n = read(*fd, buf, size);
    if (n < 0) {
        // Saved first, because the logging call may itself change errno.
        int err = errno;
        *count = 0;
        ky_log_err("ky_fileread: read failed. error=%d", err);
        return err;
    }
    *count = static_cast<uint64_t>(n);
    return 0;
}

// Makes one write call; a short write is a success with count below len. Callers that need
// everything written must loop, as write_all does.
int ky_filewrite(ky_fd *fd, const void *data, size_t len, uint64_t *count)
{
    ssize_t n = write(*fd, data, len);
    if (n < 0) {
        *count = 0;
        return errno;
    }
    *count = static_cast<uint64_t>(n);
    return 0;
}

// Writes at offset without moving the descriptor's own position. The count is zeroed up front, so
// each failure path leaves 0 there.
int ky_file_pwrite(ky_fd *fd, const void *data, size_t len, uint64_t offset, uint64_t *count)
{
    *count = 0;
    ssize_t n = pwrite(*fd, data, len, static_cast<off_t>(offset));
    if (n < 0) {
        int err = errno;
        ky_log_err("ky_file_pwrite: pwrite64 failed. error=%d", err);
        return err;
    }
    *count = static_cast<uint64_t>(n);
    return 0;
}

// Reports only success or the error; the new position that lseek returns is not handed on.
int ky_file_seek(ky_fd *fd, int64_t offset, int whence)
{
    if (lseek(*fd, static_cast<off_t>(offset), whence) >= 0)
        return 0;
    int err = errno;
    ky_log_err("ky_file_seek: seek to %llu failed. error=%d", static_cast<unsigned long long>(offset), err);
    return err;
}

// Cuts or extends the file; an extended part reads as zeros. The descriptor's position stays where
// it was.
int ky_file_truncate(ky_fd *fd, int64_t length)
{
    return ftruncate(*fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// fdatasync flushes the data and the metadata needed to read it back, but may leave out things
// such as the modification time. A closed cell is an error here, while ky_file_close accepts one.
int ky_file_sync(ky_fd *fd)
{
    if (fd == nullptr || *fd == -1)
        return EINVAL;
    return fdatasync(*fd) == 0 ? 0 : errno;
}

// Can be repeated: the first call leaves -1 behind, and closing such a cell returns 0.
int ky_file_close(ky_fd *fd)
{
    if (fd == nullptr)
        return EINVAL;
    if (*fd == -1)
        return 0;
    // Linux releases the descriptor even when close reports an error, so the
    // cell must not keep it: a retry could close a descriptor reused elsewhere.
    int rc = close(*fd) == 0 ? 0 : errno;
    *fd = -1;
    return rc;
}

int ky_file_stat(const char *path, ky_file_info *info, unsigned flags)
{
    struct stat st;
    int rc = query(path, flags, &st);
    if (rc != 0)
        return rc;
    return fill_info(st, info);
}

int ky_file_fstat(ky_fd *fd, ky_file_info *info)
{
    if (!KY_ASSERT(fd != nullptr))
        return EINVAL;
    struct stat st;
    if (fstat(*fd, &st) != 0)
        return errno;
    return fill_info(st, info);
}

// Returns 1 or 0, not an error code. Any failed query counts as absent, including a denied one. A
// link whose target is missing is absent with flags 0 but present with KY_STAT_NOFOLLOW.
int ky_file_exists(const char *path, unsigned flags)
{
    struct stat st;
    return query(path, flags, &st) == 0;
}

// An existing new_path is replaced in one step; a move to another file system fails with EXDEV.
int ky_file_rename(const char *old_path, const char *new_path)
{
    return rename(old_path, new_path) == 0 ? 0 : errno;
}

int ky_file_delete(const char *path) { return unlink(path) == 0 ? 0 : errno; }

// umask cannot fail, and the mask it sets belongs to the whole process, so other threads see the
// change too.
int ky_file_umask(unsigned mask, unsigned *old)
{
    mode_t prev = umask(static_cast<mode_t>(mask));
    if (old != nullptr)
        *old = prev;
    return 0;
}

} // extern "C"
