// File mode of the process log: the set-up from the configured path (size suffix,
// bare names under the default installation directory, "-" for standard error) and
// the file sink with its header and repeat counting. Rotation is in log_rotate.cpp.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include <ky/dir.h>
#include <ky/file.h>
#include <ky/log.h>
#include <ky/path.h>
#include <ky/str.h>
#include <ky/sysinfo.h>
#include <ky/thread.h>
#include <ky/time.h>

#include "log_state.h"

namespace ky::log {

namespace {

// Message room of a file line: 4089 characters.
constexpr size_t kFileMessageSize = 4090;
// The size is checked once this many bytes went out since the last check.
constexpr uint64_t kCheckAfter = 65535;
// Largest rotation size a suffix may give, in MiB.
constexpr uint32_t kMaxSuffixMb = 536870911;

int refuse(int code)
{
    // An early failure leaves no log set up, so a later set-up can still succeed.
    g_log_mode = KY_LOG_TYPE_NONE;
    return code;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Removes a ":N" suffix from g_log_path; N from 1 to kMaxSuffixMb (its low 32 bits)
// becomes the rotation size in MiB.
void take_size_suffix()
{
    char *colon = std::strrchr(g_log_path, ':');
    if (!colon || colon == g_log_path || !is_digit(colon[1]))
        return;
    uint32_t mb = 0;
    char *end = colon + 1;
    for (; is_digit(*end); ++end)
        mb = mb * 10u + static_cast<uint32_t>(*end - '0');
    std::memmove(colon, end, std::strlen(end) + 1);
    if (mb >= 1 && mb <= kMaxSuffixMb)
        g_log_max_size = static_cast<uint64_t>(mb) * 1048576u;
}

// A bare file name goes to var/log under the default installation directory,
// which is made with its missing parents.
int place_bare_name()
{
    if (std::strchr(g_log_path, '/'))
        return 0;
    char root[KY_PATH_MAX];
    int rc = ky_sys_default_install_dir(root, sizeof root);
    if (rc != 0)
        return rc;
    char dir[KY_PATH_MAX];
    int n = snprintf(dir, sizeof dir, "%s/var/log", root);
    if (n < 0 || static_cast<size_t>(n) >= sizeof dir)
        return ERANGE;
    if (ky_path_join(dir, g_log_path, g_log_path, sizeof g_log_path) != 0)
        return ERANGE;
    return ky_dir_make(dir, 0777, 1);
}

void remember_utc_offset(const struct tm &tm)
{
    g_utc_offset = tm.tm_gmtoff;
}

// Local time for the crash handler: the current time shifted by the offset the
// last normal line saw, so no time-zone lookup (and its lock) is needed.
void crash_local_time(struct tm *out)
{
    long long t = static_cast<long long>(time(nullptr)) + g_utc_offset;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::memset(out, 0, sizeof *out);
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_mon = static_cast<int>(month - 1);
    out->tm_mday = static_cast<int>(day);
    out->tm_hour = static_cast<int>(secs / 3600);
    out->tm_min = static_cast<int>(secs / 60 % 60);
    out->tm_sec = static_cast<int>(secs % 60);
}

// Formats the header of a file line; its length, or -1 when it cannot be had.
int format_header(char *out, size_t size, int repeats, const struct tm &tm)
{
    const char *fmt = repeats == 0 ? "%.*d%04d-%02d-%02d %02d:%02d:%02d [%x-%08x] "
                                   : "Last message repeated %.*d times\n%04d-%02d-%02d %02d:%02d:%02d [%x-%x] ";
    auto thread = static_cast<unsigned>(pthread_self());
    int n = snprintf(out, size, fmt, 0, repeats, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, static_cast<unsigned>(g_log_pid), thread);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return n;
}

// Writes all of data to the cell, as far as it takes it; the bytes that went out.
uint64_t write_all(ky_fd *fd, const char *data, size_t len)
{
    uint64_t total = 0;
    while (len > 0) {
        uint64_t count = 0;
        if (ky_filewrite(fd, data, len, &count) != 0 || count == 0)
            break;
        total += count;
        data += count;
        len -= static_cast<size_t>(count);
    }
    return total;
}

} // namespace

int file_init(const char *path)
{
    g_log_mode = KY_LOG_TYPE_FILE;
    if (!path)
        return refuse(EINVAL);
    if (strnlen(path, KY_PATH_MAX + 1) > KY_PATH_MAX)
        return refuse(ENAMETOOLONG);
    if (std::strcmp(path, "-") == 0) {
        ky_mutex_init(&g_log_mutex);
        g_log_stderr_only = 1;
        record_process();
        return 0;
    }
    if (ky_str_copy_at(g_log_path, path, sizeof g_log_path, nullptr) != 0)
        return refuse(ENAMETOOLONG);
    take_size_suffix();
    int rc = place_bare_name();
    if (rc != 0)
        return refuse(rc);
    // The numbered names are two characters longer; refuse them here rather than cut.
    if (std::strlen(g_log_path) + 2 >= sizeof g_log_path)
        return refuse(ENAMETOOLONG);
    time_t now = time(nullptr);
    struct tm tm;
    if (ky_time_localtime(&now, &tm) == 0)
        remember_utc_offset(tm);
    ky_mutex_init(&g_log_mutex);
    rc = ky_log_check_size();
    record_process();
    return rc;
}

void file_close()
{
    if (g_log_fd >= 0) {
        ky_file_sync(&g_log_fd);
        ky_file_close(&g_log_fd);
    }
    ky_mutex_destroy(&g_log_mutex);
}

int file_sink(ky_log_level level, const char *fmt, va_list ap)
{
    LineLock lock;
    if (!lock.held() && !lock.crash())
        return 0;
    if (g_log_fd < 0 && !g_log_stderr_only)
        return 0;

    char line[KY_LOG_LINE_SIZE];
    char *text = line + KY_LOG_HEADER_SIZE;
    size_t len = 0;
    if (!format_text(text, kFileMessageSize, level, fmt, ap, &len))
        return 0;
    // Without the lock (a crash while another line held it) the shared state is
    // neither compared nor changed: the line goes out on its own.
    bool owner = lock.held();
    if (owner) {
        if (std::strcmp(text, g_log_last_line) == 0) {
            if (g_log_repeat_count < INT_MAX)
                ++g_log_repeat_count;
            return 0;
        }
        std::memcpy(g_log_last_line, text, len + 1);
    }
    text[len++] = '\n';

    if (g_log_stderr_only || static_cast<int>(level) <= g_log_stderr_level)
        write_stderr(text, len);
    if (g_log_stderr_only)
        return 0;

    struct tm local_tm;
    struct tm *tm = owner ? &g_log_tm : &local_tm;
    if (lock.crash()) {
        crash_local_time(tm);
    } else {
        time_t now = time(nullptr);
        if (ky_time_localtime(&now, tm) != 0)
            return 0;
        remember_utc_offset(*tm);
    }

    char header[KY_LOG_HEADER_SIZE];
    int head = format_header(header, sizeof header, owner ? g_log_repeat_count : 0, *tm);
    if (head < 0)
        return 0;
    char *start = text - head;
    std::memcpy(start, header, static_cast<size_t>(head));

    ky_fd fd = g_log_fd >= 0 ? g_log_fd : 2;
    uint64_t sent = write_all(&fd, start, static_cast<size_t>(head) + len);
    if (!owner)
        return 0;
    g_log_bytes_written += sent;
    g_log_repeat_count = 0;
    // A crash skips the size check: the rotation takes the log's mutex.
    if (g_log_bytes_written > kCheckAfter && !lock.crash()) {
        g_log_bytes_written = 0;
        check_size_held();
    }
    return 0;
}

} // namespace ky::log

extern "C" void ky_log_flush(void)
{
    if (g_log_mode != KY_LOG_TYPE_FILE || g_log_fd < 0)
        return;
    ky_file_sync(&g_log_fd);
}
