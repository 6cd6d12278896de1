/* The lock-file engine: acquisition (with the age test against a probe file and the
 * take-over of a stale lock), the refresh worker and the release. It stands on the
 * ky_ runtime's file, directory, thread, log, host-name and UUID calls; its own open
 * and stat exist only for what those calls do not offer (exclusive creation, no
 * following of links, no blocking on a FIFO, the device number). No heap is used.
 */
#include <lockfile/lockfile.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <ky/dir.h>
#include <ky/file.h>
#include <ky/fileops.h>
#include <ky/log.h>
#include <ky/str.h>
#include <ky/sysinfo.h>

#include "lockfile_seam.h"

extern "C" {
lockfile_fault_fn g_lockfile_fault = nullptr;
}

namespace {

constexpr size_t kLineMax = LOCKFILE_LINE_SIZE - 1;
constexpr size_t kUuidLen = KY_UUID_STR_SIZE - 1;
/* Longest lock path whose parent directory is still made; longer paths fail. */
constexpr size_t kParentPathMax = 8186;
constexpr int kStalePasses = 3;
constexpr int kMaxRefreshFailures = 10;
/* A contender's swap and swap-back show another line at the lock's name for a few
 * system calls; a holder looks again after this pause before it believes it. */
constexpr int kConfirmPauseMs = 250;
/* A swap-back whose file is held at another contender's temporary name waits for
 * that contender to hand it back; it gives up only after this long in all. */
constexpr int kSwapBackMs = 10000;
/* How long a swap-back lets another contender's file stand at the name before it
 * exchanges anyway: briefly while it holds the file that came out first, longer
 * while it holds another's file, which that one's owner is likely to take back. */
constexpr int kSwapStallMs = 5;
constexpr int kSwapWaitMs = 1000;
/* Between looks at the name while a swap-back waits: another contender's swap-back
 * takes a few system calls, so the look is frequent but not a busy loop. */
constexpr long kSwapPollNs = 200 * 1000;

int fault(lockfile_site site, const char *path)
{
    lockfile_fault_fn fn = g_lockfile_fault;
    return fn ? fn(site, path) : 0;
}

int load(const int *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void store(int *word, int value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

/* What identifies a lock file: the take-over accepts only the file judged stale, and
 * a failed creation deletes only the file it made. The library's file record keeps
 * neither the device nor the sub-second time. */
struct lock_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    mode_t mode = 0;
};

/* An open lock or probe file. The destructor closes a file left open on an error
 * path; close() reports the result where the caller passes it on. */
class lock_file {
public:
    explicit lock_file(const char *path) : path_(path) {}
    lock_file(const lock_file &) = delete;
    lock_file &operator=(const lock_file &) = delete;
    ~lock_file() { ky_file_close(&fd_); }

    int open(int flags, mode_t mode)
    {
        if (int rc = fault(LOCKFILE_SITE_OPEN, path_)) {
            return rc;
        }
        int fd = ::open(path_, flags, mode);
        if (fd < 0) {
            return errno;
        }
        fd_ = fd;
        return 0;
    }

    /* LOCKFILE_E_INVALID for a FIFO, device, directory or socket. */
    int require_regular()
    {
        if (int rc = fault(LOCKFILE_SITE_FSTAT, path_)) {
            return rc;
        }
        ky_file_info info;
        if (int rc = ky_file_fstat(&fd_, &info)) {
            return rc;
        }
        return info.type == KY_FILE_TYPE_REG ? 0 : LOCKFILE_E_INVALID;
    }

    int read(char *buf, size_t size, uint64_t *count)
    {
        *count = 0;
        if (int rc = fault(LOCKFILE_SITE_READ, path_)) {
            return rc;
        }
        return ky_fileread(&fd_, buf, size, count);
    }

    /* ENOSPC when the system took fewer bytes than given. */
    int write_all(const char *data, size_t length)
    {
        if (int rc = fault(LOCKFILE_SITE_WRITE, path_)) {
            return rc;
        }
        uint64_t written = 0;
        if (int rc = ky_filewrite(&fd_, data, length, &written)) {
            return rc;
        }
        return written < length ? ENOSPC : 0;
    }

    int rewind()
    {
        if (int rc = fault(LOCKFILE_SITE_SEEK, path_)) {
            return rc;
        }
        return ky_file_seek(&fd_, 0, SEEK_SET);
    }

    int close()
    {
        if (int rc = fault(LOCKFILE_SITE_CLOSE, path_)) {
            return rc;
        }
        return ky_file_close(&fd_);
    }

    /* Device and inode of the open file: what tells later that the name still
     * holds it. */
    bool identify(lock_identity *id) const
    {
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            return false;
        }
        id->dev = st.st_dev;
        id->ino = st.st_ino;
        return true;
    }

private:
    const char *path_;
    ky_fd fd_ = -1;
};

/* The same file, however often it was written or touched since. */
bool same_inode(const lock_identity &a, const lock_identity &b) { return a.dev == b.dev && a.ino == b.ino; }

bool same_file(const lock_identity &a, const lock_identity &b)
{
    return same_inode(a, b) && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

/* Follows links: a link to a regular file is judged by its target. */
int lock_status(const char *path, lock_identity *id)
{
    if (int rc = fault(LOCKFILE_SITE_STAT, path)) {
        return rc;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        return errno;
    }
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->mtime = st.st_mtim;
    id->mode = st.st_mode;
    return 0;
}

int probe_status(const char *path, ky_file_info *info)
{
    if (int rc = fault(LOCKFILE_SITE_STAT, path)) {
        return rc;
    }
    return ky_file_stat(path, info, 0);
}

int rename_file(const char *from, const char *to)
{
    if (int rc = fault(LOCKFILE_SITE_RENAME, from)) {
        return rc;
    }
    return ky_file_rename(from, to);
}

int delete_file(const char *path)
{
    if (int rc = fault(LOCKFILE_SITE_DELETE, path)) {
        return rc;
    }
    return ky_file_delete(path);
}

/* Swaps the files at two names in one step, so neither name is ever free; EINVAL
 * or ENOSYS where the file system cannot (NFS, FUSE file systems such as sshfs). */
int exchange_files(const char *a, const char *b)
{
    if (int rc = fault(LOCKFILE_SITE_EXCHANGE, a)) {
        return rc;
    }
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool exchange_refused(int rc) { return rc == EINVAL || rc == ENOSYS; }

/* Fails with EEXIST rather than replace a file that took the name meanwhile. */
int link_file(const char *existing, const char *name)
{
    if (int rc = fault(LOCKFILE_SITE_LINK, existing)) {
        return rc;
    }
    return ky_file_link(existing, name);
}

/* Deletes path only while the name still holds the file created by this process
 * (same device and inode): a file that replaced it is someone else's. */
void remove_if_same(const char *path, const lock_identity &created)
{
    lock_identity now;
    int rc = lock_status(path, &now);
    if (!rc) {
        if (!same_inode(now, created)) {
            return;
        }
        rc = delete_file(path);
    }
    if (rc) {
        ky_log_err("Failed to delete incomplete file %s err=%d", path, rc);
    }
}

/* Creates path exclusively with 0644 and writes the text; created identifies the
 * new file. */
int write_new_file(const char *path, const char *text, size_t length, lock_identity *created)
{
    lock_file file(path);
    if (int rc = file.open(O_RDWR | O_CREAT | O_EXCL, 0644)) {
        return rc;
    }
    const bool known = file.identify(created);
    int rc = file.write_all(text, length);
    if (!rc) {
        rc = file.close();
    }
    /* A lock file left empty or cut (a full disk) would keep everyone out as a lock
     * that nobody holds, and a probe would stay behind; neither is left. */
    if (rc && known) {
        remove_if_same(path, *created);
    }
    return rc;
}

int uuid_text(char *out)
{
    ky_uuid uuid;
    if (int rc = ky_uuid_generate(uuid)) {
        return rc;
    }
    if (int rc = ky_uuid_to_str(uuid, out)) {
        return rc;
    }
    return ky_uuid_clear(uuid);
}

/* The directory part of a path as any POSIX system reads it: the text before the
 * last '/', "/" when that text is empty, "." without any '/'. A backslash, a colon
 * or "://" is an ordinary character of a name. */
void parent_dir(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        ky_str_copy(out, ".", size);
        return;
    }
    if (slash == path) {
        ky_str_copy(out, "/", size);
        return;
    }
    ky_str_to(out, path, static_cast<size_t>(slash - path), size, nullptr);
}

int make_parent_dir(const char *path)
{
    int rc = ENOBUFS;
    if (strlen(path) <= kParentPathMax) {
        char parent[KY_PATH_MAX];
        parent_dir(path, parent, sizeof parent);
        rc = fault(LOCKFILE_SITE_MKDIR, parent);
        if (!rc) {
            rc = ky_dir_make(parent, 0775, 1);
        }
        if (rc == EEXIST) {
            rc = 0;
        }
        if (rc) {
            ky_log_err("Failed to create parent directory for %s err=%d", path, rc);
        }
    }
    if (rc) {
        ky_log_err("Failed to make lockfile parent directory %s err=%d", path, rc);
    }
    return rc;
}

/* One pass of the age test: the age of the lock against a probe made now. */
int lock_age(const char *path, lock_identity *lock, long long *age)
{
    if (int rc = lock_status(path, lock)) {
        return rc;
    }
    if (!S_ISREG(lock->mode)) {
        return LOCKFILE_E_INVALID;
    }
    char probe[KY_PATH_MAX];
    if (int rc = lockfile_temp_name(path, probe)) {
        return rc;
    }
    if (int rc = lockfile_write_exclusive(probe, "tmp", 3)) {
        return rc;
    }
    /* The probe goes also when its status cannot be read: it must not pile up. */
    ky_file_info probe_info;
    const int status_rc = probe_status(probe, &probe_info);
    const int delete_rc = delete_file(probe);
    if (status_rc) {
        return status_rc;
    }
    if (delete_rc) {
        return delete_rc;
    }
    if (static_cast<long long>(lock->mtime.tv_sec) > static_cast<long long>(probe_info.mtime)) {
        return LOCKFILE_E_CLOCK_SKEW;
    }
    *age = static_cast<long long>(probe_info.mtime) - static_cast<long long>(lock->mtime.tv_sec);
    return 0;
}

/* The staleness test: 0 when the lock was older than the expiration in all three
 * passes (judged then identifies the file of the last pass), LOCKFILE_E_LOCKED for a
 * valid lock, else the code that kept the age from being known. */
int _fs_age_stale(lockfile_state *lock, int expiration, lock_identity *judged)
{
    const bool verbose = g_dbg_level > 1;
    for (int pass = 1;; ++pass) {
        long long age = 0;
        if (int rc = lock_age(lock->path, judged, &age)) {
            if (verbose) {
                ky_log_dbg("_fs_age_stale: Unable to determine age (error %d)", rc);
            }
            ky_log_err("Failed to determine age of lockfile %s err=%d", lock->path, rc);
            return rc;
        }
        if (age <= expiration) {
            if (verbose) {
                ky_log_dbg("_fs_age_stale: File has changed recently (%d <= %d)", static_cast<int>(age),
                           expiration);
            }
            ky_log_msg("Lockfile valid: %s", lock->seen_line);
            return LOCKFILE_E_LOCKED;
        }
        if (verbose) {
            ky_log_dbg("_fs_age_stale: File appears to be stale");
        }
        if (pass == kStalePasses) {
            if (verbose) {
                ky_log_dbg("_fs_age_stale: File is stale");
            }
            return 0;
        }
        ky_sleep_ms(1000);
    }
}

/* Moves a file that was not ours to take back under its name, unless that name has
 * been taken meanwhile: never overwrite a lock someone has just written. Its owner
 * then finds the newer lock at the name and gives up, so the moved file is nobody's
 * lock any more and is deleted rather than left under its temporary name. */
void put_back(const char *temp, const char *path)
{
    int rc = link_file(temp, path);
    if (rc) {
        ky_log_err("Failed to put back lockfile %s from %s err=%d", path, temp, rc);
        /* Not every file system says EEXIST (sshfs says EPERM): what counts is
         * whether the name is taken. A free name whose link failed gets the file
         * back by a rename, so no moved-aside file stays behind either way. */
        struct stat st;
        if (rc != EEXIST && lstat(path, &st) != 0) {
            if ((rc = rename_file(temp, path))) {
                ky_log_err("Failed to put back lockfile %s from %s err=%d", path, temp, rc);
            }
            return;
        }
        ky_log_msg("Lockfile %s is held by another lock now, deleting %s", path, temp);
    }
    if ((rc = delete_file(temp))) {
        ky_log_err("Failed to delete lockfile %s err=%d", temp, rc);
    }
}

/* The content of a renamed-away lock into buf; an empty file reads as the empty
 * line. False when it cannot be read. */
bool read_content(const char *path, char *buf)
{
    int rc = lockfile_read(path, 0, buf);
    return rc == 0 || (rc == LOCKFILE_E_INVALID && buf[0] == '\0');
}

/* True when the file at name is the one judged stale: same device, inode and
 * modification time, still holding the line read at first. */
bool is_judged(const char *name, const lock_identity &judged, const char *seen_line)
{
    lock_identity now;
    char content[LOCKFILE_LINE_SIZE];
    return lock_status(name, &now) == 0 && same_file(now, judged) && read_content(name, content) &&
           strcmp(content, seen_line) == 0;
}

/* Moves the lock file to a fresh temporary name beside it, so that what is then read
 * and checked is the very file that will be deleted or put back. */
int move_aside(const char *path, char *temp)
{
    int rc = lockfile_temp_name(path, temp);
    if (!rc) {
        rc = rename_file(path, temp);
    }
    if (rc) {
        ky_log_err("Failed to delete lockfile %s err=%d", path, rc);
    }
    return rc;
}

/* The owner line of a new lock: this process's id, a fresh UUID, the host name. */
int form_own_line(lockfile_state *lock)
{
    lock->pid = static_cast<int32_t>(getpid());
    if (int rc = uuid_text(lock->uuid_str)) {
        return rc;
    }
    char host[KY_PATH_MAX] = {};
    ky_host_name(host, sizeof host);
    /* A line too long for the buffer is cut, losing its line break; the holder
     * compares with the same cut line. */
    ky_str_printf_at(lock->own_line, sizeof lock->own_line, nullptr, "%d:%s:%s\n", static_cast<int>(lock->pid),
                     lock->uuid_str, host);
    return 0;
}

/* Creates name exclusively with the owner line; made identifies the new file. */
int write_own_file(lockfile_state *lock, const char *name, lock_identity *made)
{
    if (int rc = write_new_file(name, lock->own_line, strlen(lock->own_line), made)) {
        ky_log_err("Failed to write lock file err=%d", rc);
        return rc;
    }
    return 0;
}

int place_own_line(lockfile_state *lock)
{
    lock_identity made;
    if (int rc = write_own_file(lock, lock->path, &made)) {
        return rc;
    }
    lock->locked = 1;
    return 0;
}

/* Our new lock went to the lock's name and another file came out to temp; exchanging
 * again returns it. When other contenders swapped at the name meanwhile, our file
 * sits at one of their temporary names, and each exchange of ours only moves their
 * files about. So we exchange when our file is back at the name (their own swap-back
 * brings it), or when the name has held another file for a while and we still hold
 * what came out first: that file, most likely the live lock, goes back to the name
 * while the others finish. Holding something else, we wait longer before moving it
 * (contenders that each hold the other's file still move on). Only our own file is
 * ever deleted here; what is left at temp when no one hands ours back goes back to
 * a free name or away. */
void swap_back(const char *temp, const char *path, const lock_identity &own)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(kSwapBackMs);
    lock_identity first{};
    auto changed = clock::now();
    lock_identity last{};
    for (bool first_pass = true;; first_pass = false) {
        lock_identity at_temp{};
        if (lock_status(temp, &at_temp) == 0 && same_inode(at_temp, own)) {
            if (int rc = delete_file(temp)) {
                ky_log_err("Failed to delete lockfile %s err=%d", temp, rc);
            }
            return;
        }
        if (first_pass) {
            first = at_temp;
        }
        lock_identity at_name{};
        const bool present = lock_status(path, &at_name) == 0;
        const auto now = clock::now();
        if (!present || !same_inode(at_name, last)) {
            last = at_name;
            changed = now;
        }
        const int patience = same_inode(at_temp, first) ? kSwapStallMs : kSwapWaitMs;
        const bool stalled = now - changed >= std::chrono::milliseconds(patience);
        if (!present || same_inode(at_name, own) || stalled) {
            if (int rc = exchange_files(temp, path)) {
                ky_log_err("Failed to put back lockfile %s from %s err=%d", path, temp, rc);
                /* The name was freed meanwhile (a release); the file at temp goes
                 * back there, or away when the name is taken again. */
                put_back(temp, path);
                return;
            }
        } else {
            const struct timespec pause = {0, kSwapPollNs};
            nanosleep(&pause, nullptr);
        }
        if (clock::now() >= deadline) {
            break;
        }
    }
    ky_log_err("Failed to put back lockfile %s from %s err=%d", path, temp, EBUSY);
    put_back(temp, path);
}

/* Where the exchange is refused: the stale file is moved aside and deleted, then the
 * new lock is created at the free name. It is judged once more first, so a lock that
 * another contender wrote since the age test is left alone; between that look and
 * the rename remains a moment in which the rename can still grab such a lock, which
 * then goes back unless a newcomer has taken the name. */
int take_over_by_rename(lockfile_state *lock, const lock_identity &judged)
{
    if (!is_judged(lock->path, judged, lock->seen_line)) {
        ky_log_msg("Lock file changed during take-over, leaving it to its owner.");
        return LOCKFILE_E_LOCKED;
    }
    char temp[KY_PATH_MAX];
    int rc = move_aside(lock->path, temp);
    if (rc) {
        return rc;
    }
    if (!is_judged(temp, judged, lock->seen_line)) {
        ky_log_msg("Lock file changed during take-over, leaving it to its owner.");
        put_back(temp, lock->path);
        return LOCKFILE_E_LOCKED;
    }
    if ((rc = delete_file(temp))) {
        ky_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        put_back(temp, lock->path);
        return rc;
    }
    return place_own_line(lock);
}

/* The new lock is written under a temporary name and swapped with the stale file in
 * one step, so the lock's name is never free: a third contender always finds a lock
 * there. Between the age test and the swap another contender may have taken the
 * stale lock over; then what came out is that contender's fresh lock, which is
 * swapped straight back (its holder looks twice before it gives up). */
int take_over(lockfile_state *lock, const lock_identity &judged)
{
    ky_log_msg("Lock file is stale, taking over.");
    if (int rc = form_own_line(lock)) {
        return rc;
    }
    char temp[KY_PATH_MAX];
    int rc = lockfile_temp_name(lock->path, temp);
    if (rc) {
        ky_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        return rc;
    }
    lock_identity own;
    if ((rc = write_own_file(lock, temp, &own))) {
        return rc;
    }
    rc = exchange_files(temp, lock->path);
    if (rc) {
        if (int deleted = delete_file(temp)) {
            ky_log_err("Failed to delete lockfile %s err=%d", temp, deleted);
        }
        if (exchange_refused(rc)) {
            return take_over_by_rename(lock, judged);
        }
        ky_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        return rc;
    }
    if (!is_judged(temp, judged, lock->seen_line)) {
        ky_log_msg("Lock file changed during take-over, leaving it to its owner.");
        swap_back(temp, lock->path, own);
        return LOCKFILE_E_LOCKED;
    }
    if ((rc = delete_file(temp))) {
        ky_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        /* The stale file goes back to its name rather than stay under temp. */
        swap_back(temp, lock->path, own);
        return rc;
    }
    lock->locked = 1;
    return 0;
}

/* The touch rewrites the first byte with the value it has: the content stays, the
 * modification time is renewed. */
int touch_first_byte(lock_file &file, const char *path, char first)
{
    int rc = file.rewind();
    if (!rc) {
        rc = file.write_all(&first, 1);
    }
    if (rc) {
        ky_log_err("Failed to update lockfile %s (e=%d)", path, rc);
    }
    return rc;
}

/* Another owner's line at the lock's name is believed only when it is still there
 * after a short pause: a contender's swap and swap-back show one for a moment. The
 * worker pauses on its condition, so a release cuts the pause short. True when the
 * line stays (content then holds the latest one), false when our own is back. */
bool foreign_after_pause(lockfile_state *lock, char *content, bool in_worker)
{
    ky_log_msg("Lockfile %s holds another line, reading it again", lock->path);
    if (in_worker) {
        const struct timeval pause = {0, kConfirmPauseMs * 1000};
        ky_cond_timedwait(&lock->cond, &pause);
    } else {
        ky_sleep_ms(kConfirmPauseMs);
    }
    char again[LOCKFILE_LINE_SIZE];
    if (lockfile_read(lock->path, 0, again) != 0) {
        return true;
    }
    if (strcmp(again, lock->own_line) == 0) {
        return false;
    }
    ky_str_copy(content, again, LOCKFILE_LINE_SIZE);
    return true;
}

/* head_len bytes of the lock path, ".", the UUID text: the first cut or failure of
 * the bounded copies is the result. */
int unique_name(const char *lock_path, size_t head_len, const char *uuid, char *out)
{
    size_t pos = 0;
    int rc = ky_str_to(out, lock_path, head_len, KY_PATH_MAX, &pos);
    if (!rc) {
        rc = ky_str_copy_at(out, ".", KY_PATH_MAX, &pos);
    }
    if (!rc) {
        rc = ky_str_copy_at(out, uuid, KY_PATH_MAX, &pos);
    }
    return rc;
}

/* How much of the lock path goes in front of ".<uuid>": all of it, unless the name
 * would then exceed the file-name or path limit; then as much of the lock's own
 * name as fits, so a crashed holder's long-named lock can still be judged. */
size_t name_head_length(const char *lock_path)
{
    const char *slash = strrchr(lock_path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - lock_path) + 1 : 0;
    size_t base_len = strlen(lock_path + dir_len);
    const size_t tail = 1 + kUuidLen;
    if (base_len + tail <= NAME_MAX && dir_len + base_len + tail < PATH_MAX) {
        return dir_len + base_len;
    }
    size_t keep = NAME_MAX - tail;
    size_t path_room = PATH_MAX - 1 - tail;
    keep = dir_len >= path_room ? 0 : std::min(keep, path_room - dir_len);
    return dir_len + std::min(keep, base_len);
}

} // namespace

extern "C" {

int lockfile_read(const char *path, int touch, char *buf)
{
    if (!path || !buf) {
        return EINVAL;
    }
    buf[0] = '\0';
    lock_file file(path);
    /* The refresh must not follow a link swapped in for the lock, and no reader may
     * hang on a FIFO put in its place. */
    int flags = touch ? O_RDWR | O_NOFOLLOW | O_NONBLOCK : O_RDONLY | O_NONBLOCK;
    if (int rc = file.open(flags, 0)) {
        return rc;
    }
    if (int rc = file.require_regular()) {
        return rc;
    }
    uint64_t count = 0;
    if (int rc = file.read(buf, kLineMax, &count)) {
        ky_log_err("Failed to read lockfile %s (e=%d)", path, rc);
        return rc;
    }
    if (count == 0) {
        ky_log_err("Read invalid lockfile %s", path);
        return LOCKFILE_E_INVALID;
    }
    buf[count] = '\0';
    /* A failed heartbeat is a failed refresh, so the touch's code is passed on. */
    int touched = touch ? touch_first_byte(file, path, buf[0]) : 0;
    if (int rc = file.close()) {
        ky_log_err("Failed to close lockfile %s (e=%d)", path, rc);
        return rc;
    }
    return touched;
}

int lockfile_temp_name(const char *lock_path, char *out)
{
    if (!lock_path || !out) {
        return EINVAL;
    }
    char uuid[KY_UUID_STR_SIZE];
    if (int rc = uuid_text(uuid)) {
        return rc;
    }
    return unique_name(lock_path, name_head_length(lock_path), uuid, out);
}

int lockfile_write_exclusive(const char *path, const char *text, size_t length)
{
    lock_identity created;
    return write_new_file(path, text, length, &created);
}

int lockfile_acquire(lockfile_state *lock, const char *file, int expiration)
{
    if (!lock || !file || !*file || expiration <= 1) {
        return EINVAL;
    }
    memset(lock, 0, sizeof *lock);
    snprintf(lock->path, sizeof lock->path, "%s%s", file, LOCKFILE_SUFFIX);

    int rc = lockfile_read(lock->path, 0, lock->seen_line);
    if (rc == ENOENT) {
        if ((rc = make_parent_dir(lock->path))) {
            return rc;
        }
        if ((rc = form_own_line(lock))) {
            return rc;
        }
        return place_own_line(lock);
    }
    if (rc != 0 && rc != LOCKFILE_E_INVALID) {
        ky_log_err("Failed to read lock file err=%d", rc);
        return rc;
    }
    lock_identity judged;
    if ((rc = _fs_age_stale(lock, expiration, &judged))) {
        return rc;
    }
    return take_over(lock, judged);
}

int lockfile_start_worker(lockfile_state *lock)
{
    if (!lock) {
        ky_log_err("Invalid lock structure");
        return EINVAL;
    }
    if (!lock->locked) {
        ky_log_err("Lockfile is not locked by me");
        return EINVAL;
    }
    if (lock->worker_running) {
        ky_log_err("Lockfile worker is already running");
        return EINVAL;
    }
    ky_mutex_init(&lock->mutex);
    ky_cond_init(&lock->cond, &lock->mutex);
    int rc = fault(LOCKFILE_SITE_THREAD, lock->path);
    if (!rc) {
        rc = ky_thread_create(&lock->worker, lockfile_worker, lock);
    }
    if (rc) {
        ky_log_err("Failed to spawn thread for lock file updating err=%d", rc);
        delete_file(lock->path);
        return rc;
    }
    lock->worker_running = 1;
    return 0;
}

void *lockfile_worker(void *arg)
{
    auto *lock = static_cast<lockfile_state *>(arg);
    if (g_dbg_level > 0) {
        ky_log_dbg("Lockfile worker thread started");
    }
    ky_mutex_lock(&lock->mutex);
    int failures = 0;
    if (!load(&lock->stop)) {
        const struct timeval second = {1, 0};
        do {
            char content[LOCKFILE_LINE_SIZE];
            int rc = lockfile_read(lock->path, 1, content);
            if (rc) {
                ky_log_err("Unable to update lock file %s err=%d count=%d", lock->path, rc, failures);
                ++failures;
            } else if (strcmp(content, lock->own_line) != 0 && foreign_after_pause(lock, content, true)) {
                ky_log_err("Lockfile was taken over by another process: %s", content);
                ky_str_copy_at(lock->seen_line, content, kLineMax, nullptr);
                store(&lock->lost, 1);
                break;
            } else {
                failures = 0;
            }
            ky_cond_timedwait(&lock->cond, &second);
        } while (failures < kMaxRefreshFailures && !load(&lock->stop));
    }
    ky_mutex_unlock(&lock->mutex);
    if (failures >= kMaxRefreshFailures) {
        ky_log_err("Unable to update lock file");
        /* Nobody else's line was seen: the caller must not name the predecessor
         * found at acquisition as the new owner. */
        lock->seen_line[0] = '\0';
        store(&lock->lost, 1);
    }
    if (g_dbg_level > 0) {
        ky_log_dbg("Lockfile worker thread finished");
    }
    return nullptr;
}

int lockfile_release(lockfile_state *lock)
{
    if (lock->worker_running) {
        lock->worker_running = 0;
        store(&lock->stop, 1);
        ky_mutex_lock(&lock->mutex);
        ky_cond_signal(&lock->cond);
        ky_mutex_unlock(&lock->mutex);
        ky_thread_join(&lock->worker);
        ky_cond_destroy(&lock->cond);
        ky_mutex_destroy(&lock->mutex);
    }
    if (!lock->locked) {
        return 0;
    }
    char content[LOCKFILE_LINE_SIZE];
    if (int rc = lockfile_read(lock->path, 0, content)) {
        ky_log_err("Unable to check lock file before release %s err=%d", lock->path, rc);
        return rc;
    }
    if (strcmp(content, lock->own_line) != 0 && foreign_after_pause(lock, content, false)) {
        ky_log_err("Lockfile was taken over by another process: %s", content);
        return LOCKFILE_E_LOCKED;
    }
    /* Between the check and a delete the file may be replaced by another owner's
     * fresh lock; moving it aside first lets the check be made again on the very
     * file that is then deleted. */
    char temp[KY_PATH_MAX];
    int rc = move_aside(lock->path, temp);
    if (rc) {
        return rc;
    }
    if (!read_content(temp, content) || strcmp(content, lock->own_line) != 0) {
        ky_log_err("Lockfile was taken over by another process: %s", content);
        put_back(temp, lock->path);
        return LOCKFILE_E_LOCKED;
    }
    if ((rc = delete_file(temp))) {
        ky_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        put_back(temp, lock->path);
        return rc;
    }
    lock->locked = 0;
    return 0;
}

int lockfile_acquire_continuous(lockfile_state *lock, const char *file, int expiration)
{
    if (int rc = lockfile_acquire(lock, file, expiration)) {
        ky_log_err("Unable to acquire lockfile (err=%d)", rc);
        return rc;
    }
    if (int rc = lockfile_start_worker(lock)) {
        ky_log_err("Unable to acquire continuous lock (err=%d)", rc);
        return rc;
    }
    return 0;
}

char *lockfile_error_text(int code, char *buf, size_t size)
{
    const char *text = nullptr;
    switch (code) {
    case EPERM: text = "permission denied"; break;
    case EIO: text = "I/O error"; break;
    case ENOMEM: text = "out of memory"; break;
    case EACCES: text = "access denied"; break;
    case ENOSPC: text = "out of disk space"; break;
    case LOCKFILE_E_LOCKED: text = "locked by another process"; break;
    case LOCKFILE_E_INVALID: text = "invalid lock file"; break;
    case LOCKFILE_E_CLOCK_SKEW: text = "clock skew detected"; break;
    default: break;
    }
    if (!text) {
        ky_err_text(code, buf, size);
        return buf;
    }
    snprintf(buf, size, "%s", text);
    return buf;
}

} // extern "C"
