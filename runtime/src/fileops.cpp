// Owners by name, links and their resolution, file times, read streams, path-text helpers
// and copies. Leans on the descriptor calls of the file module, the bounded copies and the
// reentrant user/group look-ups.
#include <ky/fileops.h>

#include <ky/file.h>
#include <ky/str.h>

#include "user_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t owner_lookup_buffer = 16384;
constexpr int max_link_hops = 20;
constexpr size_t copy_block = 4096;
// No flag bits of the file module beyond write and create: the truncation waits for checks.
constexpr unsigned open_write_create = KY_O_WRITE | KY_O_CREATE | 0x30u;

// chown and lchown leave an id alone when given -1, so these values can be passed straight
// through.
constexpr uid_t keep_uid = static_cast<uid_t>(-1);
constexpr gid_t keep_gid = static_cast<gid_t>(-1);

bool owner_matches(const ky_file_owner *owner, const ky_file_info &info)
{
    return (owner->uid == keep_uid || owner->uid == info.uid) && (owner->gid == keep_gid || owner->gid == info.gid);
}

// Skips the system call when the owner already fits, so a caller without the right to change
// owners still succeeds if nothing has to change. If the query fails, the change is tried anyway
// and its error is the one reported. stat_flags and change must agree on links: both follow them
// or both do not.
int change_owner(const ky_file_owner *owner, const char *path, unsigned stat_flags,
                 int (*change)(const char *, uid_t, gid_t))
{
    if (owner == nullptr || path == nullptr)
        return EINVAL;
    ky_file_info info;
    if (ky_file_stat(path, &info, stat_flags) == 0 && owner_matches(owner, info))
        return 0;
    return change(path, owner->uid, owner->gid) == 0 ? 0 : errno;
}

// Undoes a half-built record. Clearing the cell keeps the caller from using or freeing it again,
// and passing rc through lets the caller return in one statement.
int fail_owner(ky_file_owner **cell, int rc)
{
    std::free(*cell);
    *cell = nullptr;
    return rc;
}

// Writes all of data, going on after short writes; the first error.
int write_all(ky_fd *fd, const char *data, uint64_t len)
{
    while (len > 0) {
        uint64_t written = 0;
        int rc = ky_filewrite(fd, data, len, &written);
        if (rc != 0)
            return rc;
        // Steps past what was accepted: if 1000 of 4096 bytes were written, the next call starts
        // at byte 1000 with 3096 left.
        data += written;
        len -= written;
    }
    return 0;
}

int copy_bytes(ky_fd *in, ky_fd *out)
{
    char block[copy_block];
    for (;;) {
        uint64_t got = 0;
        int rc = ky_fileread(in, block, sizeof block, &got);
        if (rc != 0)
            return rc;
        if (got == 0)
            return 0;
        // Passes got, not the block size: the last read is usually short, and the rest of the
        // block holds no data of this round.
        rc = write_all(out, block, got);
        if (rc != 0)
            return rc;
    }
}

// Device and inode of an open cell; the file module's record carries no device.
int identity_of(const ky_fd *fd, struct stat *st)
{
    return fstat(ky_fd_get(fd), st) == 0 ? 0 : errno;
}

// Copying a directory would create the destination for nothing: refuse before opening it.
int check_source(const ky_fd *in, struct stat *src_st)
{
    int rc = identity_of(in, src_st);
    if (rc != 0)
        return rc;
    return S_ISDIR(src_st->st_mode) ? EISDIR : 0;
}

// Empties the opened destination unless it is the source itself.
int prepare_destination(const struct stat &src_st, ky_fd *out)
{
    struct stat dst_st;
    int rc = identity_of(out, &dst_st);
    if (rc != 0)
        return rc;
    // Inode numbers repeat across file systems, so only the pair of device and inode identifies a
    // file. This catches a destination that is a link to the source, where truncating would erase
    // the data before it was read.
    if (src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino)
        return EINVAL;
    return ky_file_truncate(out, 0);
}

// Where a link's relative target is taken from: the link's own directory.
int target_path(const char *link, const char *target, char *out, size_t size)
{
    size_t pos = 0;
    const char *slash = std::strrchr(link, '/');
    // Only a relative target behind a link path with a slash needs the directory. For link "/a/b"
    // and target "c", the slash is at index 2, so 3 bytes "/a/" are copied and the target is added
    // after them, giving "/a/c". An absolute target, or a link named without a slash, is used as
    // it is.
    if (target[0] != '/' && slash != nullptr) {
        int rc = ky_str_to(out, link, static_cast<size_t>(slash - link) + 1, size, &pos);
        if (rc != 0)
            return rc;
    }
    return ky_str_copy_at(out, target, size, &pos);
}

timespec time_spec(int64_t t)
{
    timespec ts{};
    if (t == KY_TIME_KEEP) {
        // With UTIME_OMIT the system ignores the seconds and keeps the stored time.
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    ts.tv_sec = static_cast<time_t>(t);
    return ts;
}

} // namespace

extern "C" {

// Builds an owner record that the caller releases with ky_file_owner_free. A user name alone sets
// the uid and that user's primary group; a group name then replaces the group; a group starting
// with '-' leaves the file's group alone. With only a group, the uid stays at the keep value.
int ky_file_owner_new(const char *user, const char *group, ky_file_owner **cell)
{
    // The result is not used: with both names null the call goes on and yields a record that keeps
    // both ids.
    KY_ASSERT(user != nullptr || group != nullptr);
    if (!KY_ASSERT(cell != nullptr))
        return EINVAL;
    *cell = static_cast<ky_file_owner *>(std::malloc(sizeof(ky_file_owner)));
    if (*cell == nullptr)
        return ENOMEM;
    (*cell)->uid = keep_uid;
    (*cell)->gid = keep_gid;
    if (user != nullptr) {
        ky::detail::DbEntry<passwd> pw;
        int rc = ky::detail::user_by_name(pw, user, owner_lookup_buffer);
        // Only an unknown user gets the library's own code; a failed group look-up below is
        // returned unchanged.
        if (rc != 0)
            return fail_owner(cell, rc == ENOENT ? KY_E_USER_NAME : rc);
        (*cell)->uid = pw.get().pw_uid;
        (*cell)->gid = pw.get().pw_gid;
    }
    if (group == nullptr)
        return 0;
    // Takes back the primary group the user look-up may have stored. Only the first character is
    // tested.
    if (group[0] == '-') {
        (*cell)->gid = keep_gid;
        return 0;
    }
    ky::detail::DbEntry<struct group> gr;
    int rc = ky::detail::group_by_name(gr, group, owner_lookup_buffer);
    if (rc != 0)
        return fail_owner(cell, rc);
    (*cell)->gid = gr.get().gr_gid;
    return 0;
}

int ky_file_owner_free(ky_file_owner **cell)
{
    if (!KY_ASSERT(cell != nullptr))
        return 0;
    KY_ASSERT(*cell != nullptr);
    std::free(*cell);
    *cell = nullptr;
    return 0;
}

// Follows a final link in both the check and the change, so it is the target's owner that is
// compared and set.
int ky_file_chown(const ky_file_owner *owner, const char *path)
{
    return change_owner(owner, path, 0, chown);
}

int ky_file_lchown(const ky_file_owner *owner, const char *path)
{
    return change_owner(owner, path, KY_STAT_NOFOLLOW, lchown);
}

int ky_file_chown_names(const char *path, const char *user, const char *group)
{
    ky_file_owner *owner = nullptr;
    // On failure ky_file_owner_new has already released the record, so the early return has
    // nothing to free.
    int rc = ky_file_owner_new(user, group, &owner);
    if (rc != 0)
        return rc;
    rc = ky_file_chown(owner, path);
    ky_file_owner_free(&owner);
    return rc;
}

int ky_file_link(const char *existing, const char *new_path)
{
    return link(existing, new_path) == 0 ? 0 : errno;
}

// The target is stored as text and need not exist; a relative one is later read from the link's
// own directory.
int ky_file_symlink(const char *target, const char *link_path)
{
    return symlink(target, link_path) == 0 ? 0 : errno;
}

int ky_file_readlink(const char *path, char *buf, size_t size)
{
    if (size == 0)
        return KY_E_BUFFER_SPACE;
    // Larger than any target the system stores, so a cut is always seen.
    char target[KY_PATH_MAX + 1];
    ssize_t n = readlink(path, target, sizeof target);
    if (n < 0)
        return errno;
    // readlink does not terminate its result, so the length n has to be passed along instead of
    // treating target as a string.
    return ky_str_to(buf, target, static_cast<size_t>(n), size, nullptr);
}

int ky_file_realpath(const char *path, char *buf, size_t size)
{
    // Given a null buffer, realpath allocates the result itself, which is why it is freed after
    // the copy.
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return errno;
    size_t pos = 0;
    int rc = ky_str_copy_at(buf, resolved, size, &pos);
    std::free(resolved);
    return rc;
}

// Follows a chain of links by its last component only; links among the directories in front stay
// in the text. The starting path must itself be a link, since readlink refuses anything else.
// After an error in a later hop, buf still holds the path reached before it.
int ky_file_resolve_links(const char *path, char *buf, size_t size)
{
    if (path == nullptr || std::strlen(path) >= KY_PATH_MAX)
        return ENAMETOOLONG;
    char work[KY_PATH_MAX];
    ky_str_copy(work, path, sizeof work);
    for (int hops = 0;;) {
        char target[KY_PATH_MAX];
        int rc = ky_file_readlink(work, target, sizeof target);
        if (rc != 0)
            return rc;
        char next[KY_PATH_MAX];
        rc = target_path(work, target, next, sizeof next);
        if (rc != 0)
            return rc;
        // Written before the checks below, so that each successful return already has its answer
        // in buf.
        rc = ky_str_copy(buf, next, size);
        if (rc != 0)
            return rc;
        ky_file_info info;
        rc = ky_file_stat(next, &info, KY_STAT_NOFOLLOW);
        // A chain ending in a name that does not exist is still resolved: the missing path is the
        // result.
        if (rc == ENOENT)
            return 0;
        if (rc != 0)
            return rc;
        if (info.type != KY_FILE_TYPE_LNK)
            return 0;
        // Stops loops of links. A chain of 20 links still resolves, because the 20th round reads
        // the last link and returns above; a 21st link raises hops to 20 here and fails.
        if (++hops == max_link_hops)
            return ENAMETOOLONG;
        // The next relative target must be taken from the directory of the link just reached, not
        // of the first one.
        ky_str_copy(work, next, sizeof work);
    }
}

// Keeping both times returns before the path is looked at, so a missing file goes unnoticed.
// KY_TIME_NOW in either argument sets both times to the current one. Note that utimensat expects
// the access time first, the reverse of the parameter order here.
int ky_file_set_times(const char *path, int64_t mtime, int64_t atime)
{
    if (mtime == KY_TIME_KEEP && atime == KY_TIME_KEEP)
        return 0;
    if (mtime == KY_TIME_NOW || atime == KY_TIME_NOW)
        return utimensat(AT_FDCWD, path, nullptr, 0) == 0 ? 0 : errno;
    // A kept time is left alone by the system, to the nanosecond.
    const timespec times[2] = {time_spec(atime), time_spec(mtime)};
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : errno;
}

int ky_file_set_time(const char *path, int64_t time)
{
    return ky_file_set_times(path, time, time);
}

int ky_file_fopen_read(const char *path, FILE **cell)
{
    if (cell == nullptr)
        return EINVAL;
    *cell = std::fopen(path, "r");
    return *cell != nullptr ? 0 : errno;
}

// The stream is gone even if fclose reports an error, so the cell is cleared either way; a second
// call then returns EBADF instead of closing twice.
int ky_file_fclose(FILE **cell)
{
    if (cell == nullptr)
        return EINVAL;
    if (*cell == nullptr)
        return EBADF;
    int rc = std::fclose(*cell);
    *cell = nullptr;
    return rc == 0 ? 0 : EBADF;
}

// Cuts the path down to its directory in place. "/a/b/" becomes "/a", "/a" becomes "/", "./a"
// becomes "./", and "a" or "a/" becomes ".". Null and empty paths are left as they are.
int ky_path_dirname(char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    // The length of a leading "/" or "./" that the cut never goes below.
    size_t head = 0;
    if (path[0] == '/')
        head = 1;
    else if (path[0] == '.' && path[1] == '/')
        head = 2;
    if (head == 0 && std::strchr(path, '/') == nullptr) {
        // The path has at least one character here, so its buffer has room for "." and the
        // terminator.
        std::strcpy(path, ".");
        return 0;
    }
    size_t len = std::strlen(path);
    // Trailing slashes are dropped except on paths beginning with "//": "/a/" gives "/", but
    // "//a/" gives "//a".
    if (!(path[0] == '/' && path[1] == '/'))
        while (len > head && path[len - 1] == '/')
            --len;
    size_t last = len;
    for (size_t i = head; i < len; ++i)
        if (path[i] == '/')
            last = i;
    size_t cut = head;
    if (last != len) {
        cut = last;
        // Drops a run of slashes before the last component, so "a//b" gives "a" and not "a/".
        while (cut > head && path[cut - 1] == '/')
            --cut;
    }
    path[cut] = '\0';
    if (cut == 0)
        std::strcpy(path, ".");
    return 0;
}

// The result points into path, so it lives only as long as path does. An empty path or one ending
// in a slash has no base name; the result is then null along with the error.
int ky_path_basename(const char *path, const char **base)
{
    if (!KY_ASSERT(path != nullptr && base != nullptr))
        return EINVAL;
    size_t len = std::strlen(path);
    if (len == 0 || path[len - 1] == '/') {
        *base = nullptr;
        return KY_E_BASENAME;
    }
    const char *slash = std::strrchr(path, '/');
    *base = slash != nullptr ? slash + 1 : path;
    return 0;
}

int ky_path_check_prefix(const char *dir, const char *path)
{
    size_t n = std::strlen(dir);
    size_t len = std::strlen(path);
    // An empty directory has no last character to look at: it names only the empty path.
    if (n == 0)
        return len == 0 ? 0 : KY_E_PATH_MISMATCH;
    if (len < n || std::memcmp(dir, path, n) != 0)
        return KY_E_PATH_MISMATCH;
    // A match has to end at a component boundary. With dir "/srv/a", the path "/srv/a/x" fits
    // because its character at index 6 is '/', while "/srv/ab" has 'b' there and does not.
    if (len == n || dir[n - 1] == '/' || path[n] == '/')
        return 0;
    return KY_E_PATH_MISMATCH;
}

// Opens the source, refuses directories, and opens the destination without truncating, so that an
// existing file keeps its content until the identity check has passed. The mode matters only if
// the destination is created. An error during the copying leaves a partial destination behind.
int ky_file_copy(const char *src, const char *dst, unsigned mode)
{
    ky_fd in = -1;
    int rc = ky_file_open_read(src, &in);
    if (rc != 0)
        return rc;
    struct stat src_st;
    rc = check_source(&in, &src_st);
    if (rc != 0) {
        ky_file_close(&in);
        return rc;
    }
    ky_fd out = -1;
    rc = ky_file_open(dst, &out, open_write_create, mode);
    if (rc != 0) {
        ky_file_close(&in);
        return rc;
    }
    rc = prepare_destination(src_st, &out);
    if (rc == 0)
        rc = copy_bytes(&in, &out);
    // The source was only read, so a failure to close it loses nothing and is ignored.
    ky_file_close(&in);
    // A failed close can mean data that never reached the file.
    int close_rc = ky_file_close(&out);
    // The first error wins; the close result counts only when everything before it succeeded.
    return rc != 0 ? rc : close_rc;
}

} // extern "C"
