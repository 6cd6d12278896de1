// Size rotation of the file log through a ring of ten numbered files beside the
// configured name (app.log: app.0.log .. app.9.log), with the configured name kept
// as a hard link to the current one. The ring's position lives only in the directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <ky/dir.h>
#include <ky/file.h>
#include <ky/fileops.h>
#include <ky/log.h>
#include <ky/str.h>
#include <ky/thread.h>

#include "internal.h"
#include "log_state.h"

namespace ky::log {

namespace {

constexpr int kRingSize = 10;
constexpr unsigned kFileMode = 0660;

// The numbered path of g_log_path and where its parts lie.
struct RingName {
    char path[KY_PATH_MAX];
    char dir[KY_PATH_MAX];
    size_t name_at = 0; // start of the file name in path
    size_t digit_at = 0; // index of the digit in path

    void set(int n) { path[digit_at] = static_cast<char>('0' + n); }
    const char *name() const { return path + name_at; }
};

// Splits g_log_path into directory part and file name and inserts ".N" before the
// name's last '.', or at its end. False when the numbered path would not fit.
bool build_ring_name(RingName *ring)
{
    size_t len = std::strlen(g_log_path);
    if (len + 2 >= sizeof ring->path)
        return false;
    const char *slash = std::strrchr(g_log_path, '/');
    size_t name_at = slash ? static_cast<size_t>(slash - g_log_path) + 1 : 0;
    size_t dir_len = name_at > 0 ? name_at - 1 : 0;
    std::memcpy(ring->dir, g_log_path, dir_len);
    ring->dir[dir_len] = '\0';
    const char *dot = std::strrchr(g_log_path + name_at, '.');
    size_t insert_at = dot ? static_cast<size_t>(dot - g_log_path) : len;
    std::memcpy(ring->path, g_log_path, insert_at);
    ring->path[insert_at] = '.';
    ring->path[insert_at + 1] = '0';
    std::memcpy(ring->path + insert_at + 2, g_log_path + insert_at, len - insert_at + 1);
    ring->name_at = name_at;
    ring->digit_at = insert_at + 1;
    return true;
}

// The digit of a directory entry that names one of the ring's files, or -1.
int ring_digit(const RingName &ring, const char *entry)
{
    const char *name = ring.name();
    size_t len = std::strlen(name);
    size_t at = ring.digit_at - ring.name_at;
    if (std::strlen(entry) != len || entry[at] < '0' || entry[at] > '9')
        return -1;
    if (std::memcmp(entry, name, at) != 0 || std::memcmp(entry + at + 1, name + at + 1, len - at - 1) != 0)
        return -1;
    return entry[at] - '0';
}

// Bit mask of the ring's files present in the directory, or the error of opening it.
int scan_ring(const RingName &ring, unsigned *mask)
{
    ky_dir dir = nullptr;
    int rc = ky_dir_open(ring.dir, &dir);
    if (rc != 0) {
        fprintf(stderr, "Error opening log directory %s\n", ring.dir);
        return rc;
    }
    char entry[KY_PATH_MAX];
    *mask = 0;
    while (ky_dir_read(&dir, entry) == 0) {
        int digit = ring_digit(ring, entry);
        if (digit >= 0)
            *mask |= 1u << digit;
    }
    ky_dir_close(&dir);
    return 0;
}

// The current position: the top of the run of present files that starts at the
// lowest one (a wrapped ring 7 8 9 0 1 gives 1).
int current_position(unsigned mask)
{
    int n = 0;
    while (!(mask & (1u << n)))
        ++n;
    while (n + 1 < kRingSize && (mask & (1u << (n + 1))))
        ++n;
    return n;
}

// A numbered file opened without blocking must be a regular file; it then blocks
// again like any log file.
int require_regular_blocking(ky_fd *fd)
{
    ky_file_info info;
    if (int rc = ky_file_fstat(fd, &info))
        return rc;
    if (info.type != KY_FILE_TYPE_REG)
        return EINVAL;
    const int flags = fcntl(*fd, F_GETFL);
    if (flags < 0 || fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// The log's own open: a planted symbolic link is refused rather than followed, and
// programs the process starts do not inherit the descriptor. Anything but a regular
// file is refused as well, and the open does not block, so a FIFO at the name can
// never hang the process.
int open_numbered(const char *path)
{
    g_log_fd = -1;
    ky_fd fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return errno;
    if (int rc = require_regular_blocking(&fd)) {
        ky_file_close(&fd);
        return rc;
    }
    g_log_fd = fd;
    return 0;
}

bool has_room()
{
    ky_file_info info;
    return ky_file_fstat(&g_log_fd, &info) == 0 && static_cast<uint64_t>(info.size) < g_log_max_size;
}

// Points the plain name at the numbered file in one step (link to a temporary
// name, rename over the plain name), so a reader never finds it missing. A plain
// name that is a file of its own (an older log, one link only) is kept as ".old".
void relink_plain_name(const char *numbered)
{
    char side[KY_PATH_MAX + 32];
    ky_file_info info;
    if (ky_file_stat(g_log_path, &info, KY_STAT_NOFOLLOW) == 0 && info.type == KY_FILE_TYPE_REG &&
        info.nlink == 1) {
        snprintf(side, sizeof side, "%s.old", g_log_path);
        if (ky_file_rename(g_log_path, side) != 0)
            return;
    }
    snprintf(side, sizeof side, "%s.%d.lnk", g_log_path, static_cast<int>(getpid()));
    ky_file_delete(side);
    if (ky_file_link(numbered, side) == 0)
        ky_file_rename(side, g_log_path);
    ky_file_delete(side);
}

} // namespace

int check_size_held()
{
    ky::detail::MutexLock held(&g_log_mutex);
    if (held.result() != 0)
        return held.result();
    if (g_log_fd < 0)
        return ky_log_open_file();
    ky_file_info info;
    const int rc = ky_file_fstat(&g_log_fd, &info);
    if (rc != 0 || static_cast<uint64_t>(info.size) < g_log_max_size)
        return rc;
    ky_file_close(&g_log_fd);
    return ky_log_open_file();
}

} // namespace ky::log

using namespace ky::log;

extern "C" {

int ky_log_open_file(void)
{
    RingName ring;
    if (!build_ring_name(&ring))
        return ENAMETOOLONG;
    unsigned mask = 0;
    int rc = scan_ring(ring, &mask);
    if (rc != 0)
        return rc;
    bool fresh = mask == 0;
    int n = fresh ? 0 : current_position(mask);
    for (;;) {
        ring.set(n);
        if (open_numbered(ring.path) != 0) {
            fprintf(stderr, "Cannot open log file: %s\n", ring.path);
            return EINVAL;
        }
        if (has_room())
            break;
        ky_file_close(&g_log_fd);
        n = (n + 1) % kRingSize;
        ring.set((n + 1) % kRingSize);
        ky_file_delete(ring.path);
        fresh = true;
    }
    if (fresh)
        relink_plain_name(ring.path);
    return 0;
}

int ky_log_check_size(void)
{
    // A caller outside the line writer waits for the line in progress, so the
    // file is never swapped under a write.
    ky::detail::MutexLock line(&g_line_lock);
    if (line.result() != 0)
        return line.result();
    return check_size_held();
}

} // extern "C"
