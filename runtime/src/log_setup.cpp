// Set-up and tear-down of the process log, and the sinks of the system-log mode
// (with its UDP fallback when the system logger's socket is missing) and of the
// callback mode. The file mode lives in log_file.cpp. Installs the crash handler.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <ky/crash.h>
#include <ky/log.h>

#include "log_state.h"

namespace ky::log {

namespace {

// Level part "ERR " plus NUL.
constexpr size_t kLevelPartSize = 5;
// Message room of the system-log and callback lines: 4091 characters.
constexpr size_t kShortMessageSize = 4092;
constexpr size_t kDatagramSize = 4096;
constexpr int kSyslogPort = 514;

// Tries for about a tenth of a second before the crash handler gives up on the lock.
constexpr int kCrashLockTries = 100;

void open_system_log(const char *ident)
{
    struct stat st;
    if (::stat("/dev/log", &st) != 0 && errno == ENOENT)
        g_log_udp_mode = 1;
    if (g_log_udp_mode) {
        ky_log_udp_open();
        return;
    }
    openlog(ident, LOG_PID, LOG_LOCAL2);
}

void close_udp_socket()
{
    if (g_log_udp_socket < 0)
        return;
    ::close(g_log_udp_socket);
    g_log_udp_socket = -1;
}

int send_datagram(ky_log_level level, const char *text)
{
    LineLock lock;
    // Without the lock (a crash while another line held it) the socket is used as
    // it is, never reopened or closed.
    bool owner = lock.held();
    if (!owner && !lock.crash())
        return 0;
    if (!g_log_udp_ready && (!owner || ky_log_udp_open() != 0))
        return 0;
    if (g_log_udp_socket == -1)
        return 0;
    char datagram[kDatagramSize];
    int n = snprintf(datagram, sizeof datagram, "<%3d>%s", level_priority(level), text);
    if (n < 0)
        return 0;
    // The datagram carries the text, never the terminating NUL.
    size_t len = static_cast<size_t>(n) < sizeof datagram ? static_cast<size_t>(n) : sizeof datagram - 1;
    if (::sendto(g_log_udp_socket, datagram, len, 0, reinterpret_cast<const sockaddr *>(&g_log_udp_addr),
                 sizeof g_log_udp_addr) >= 0)
        return 0;
    char msg[96];
    int m = snprintf(msg, sizeof msg, "Error writing to syslog UDP port, errno=%d\n", errno);
    if (m > 0)
        write_stderr(msg, static_cast<size_t>(m));
    if (!owner)
        return 0;
    close_udp_socket();
    g_log_udp_ready = 0;
    return 0;
}

} // namespace

void write_stderr(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(2, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void record_process()
{
    g_log_pid = static_cast<int>(getpid());
    ky_crash_handler_install();
}

LineLock::LineLock() : crash_(in_crash_handler())
{
    if (!crash_) {
        held_ = pthread_mutex_lock(&g_line_lock) == 0;
        return;
    }
    // Once the wait has failed, the holder is not coming back: later report
    // lines only try once.
    static volatile int gave_up = 0;
    int tries = gave_up ? 1 : kCrashLockTries;
    for (int i = 0; i < tries; ++i) {
        if (pthread_mutex_trylock(&g_line_lock) == 0) {
            held_ = true;
            return;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    gave_up = 1;
}

LineLock::~LineLock()
{
    if (held_)
        pthread_mutex_unlock(&g_line_lock);
}

bool format_text(char *text, size_t msg_size, ky_log_level level, const char *fmt, va_list ap, size_t *len)
{
    int head = snprintf(text, kLevelPartSize, "%s ", level_name(level));
    if (head < 0 || static_cast<size_t>(head) >= kLevelPartSize)
        return false;
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(text + head, msg_size, fmt, copy);
    va_end(copy);
    if (n < 0)
        return false;
    // The formatter reports the length it wanted; the buffer holds at most msg_size - 1.
    size_t msg = static_cast<size_t>(n) < msg_size ? static_cast<size_t>(n) : msg_size - 1;
    *len = static_cast<size_t>(head) + msg;
    return true;
}

int syslog_sink(ky_log_level level, const char *fmt, va_list ap)
{
    char text[kLevelPartSize - 1 + kShortMessageSize];
    size_t len = 0;
    if (!format_text(text, kShortMessageSize, level, fmt, ap, &len))
        return KY_E_LOG_MESSAGE;
    if (!g_log_udp_mode) {
        syslog(level_priority(level), "%s", text);
        return 0;
    }
    return send_datagram(level, text);
}

int callback_sink(ky_log_level level, const char *fmt, va_list ap)
{
    char text[kLevelPartSize - 1 + kShortMessageSize];
    size_t len = 0;
    if (!format_text(text, kShortMessageSize, level, fmt, ap, &len))
        return KY_E_LOG_MESSAGE;
    ky_log_callback callback = g_log_callback;
    if (callback)
        callback(text);
    return 0;
}

} // namespace ky::log

using namespace ky::log;

extern "C" {

int ky_log_udp_open(void)
{
    close_udp_socket();
    g_log_udp_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_log_udp_socket < 0)
        return errno;
    std::memset(&g_log_udp_addr, 0, sizeof g_log_udp_addr);
    g_log_udp_addr.sin_family = AF_INET;
    g_log_udp_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g_log_udp_addr.sin_port = htons(kSyslogPort);
    g_log_udp_ready = 1;
    return 0;
}

int ky_log_init(ky_log_type type, const char *path)
{
    if (g_log_mode != KY_LOG_TYPE_NONE)
        return 0;
    if (type == KY_LOG_TYPE_CALLBACK)
        return EINVAL;
    if (type == KY_LOG_TYPE_FILE)
        return file_init(path);
    g_log_mode = KY_LOG_TYPE_SYSLOG;
    open_system_log(nullptr);
    record_process();
    return 0;
}

int ky_log_init_callback(ky_log_callback callback)
{
    if (g_log_mode != KY_LOG_TYPE_NONE)
        return 0;
    if (!callback)
        return ERANGE;
    g_log_callback = callback;
    g_log_mode = KY_LOG_TYPE_CALLBACK;
    ky_crash_handler_install();
    return 0;
}

int ky_log_open_syslog(const char *ident)
{
    if (g_log_mode != KY_LOG_TYPE_NONE)
        return 0;
    g_log_mode = KY_LOG_TYPE_SYSLOG;
    open_system_log(ident);
    return 0;
}

void ky_log_close(void)
{
    switch (g_log_mode) {
    case KY_LOG_TYPE_FILE:
        file_close();
        break;
    case KY_LOG_TYPE_CALLBACK:
        g_log_callback = nullptr;
        break;
    case KY_LOG_TYPE_SYSLOG:
        closelog();
        close_udp_socket();
        break;
    default:
        break;
    }
    g_log_mode = KY_LOG_TYPE_NONE;
    g_log_stderr_only = 0;
    g_log_stderr_level = -1;
    ky_crash_handler_reset();
}

void ky_log_backtrace(void)
{
    ky_crash_log_backtrace();
}

} // extern "C"

// closelog() drops the system logger's descriptor; it runs before anything is opened
// again, so the number it closes can only be free.
void ky_log_forget_descriptors(void)
{
    closelog();
    g_log_mode = KY_LOG_TYPE_NONE;
    g_log_fd = -1;
    g_log_udp_socket = -1;
    g_log_udp_ready = 0;
}
