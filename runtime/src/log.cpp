// Front of the process log: the switches, the line entry points and the core that
// gates a line and hands it to the sink of the mode set up. Also the definitions of
// the log's process-wide state, which the set-up, sinks and rotation share.
#include <cerrno>
#include <syslog.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <ky/log.h>

#include "internal.h"
#include "log_state.h"

extern "C" {

int g_log_enabled = 1;
int g_debug_enabled = 0;
int g_dbg_level = 0;

ky_log_type g_log_mode = KY_LOG_TYPE_NONE;
int g_log_fd = -1;
int g_log_stderr_level = -1;
int g_log_udp_socket = -1;
uint64_t g_log_max_size = 10485760;
ky_log_callback g_log_callback = nullptr;
int g_log_stderr_only = 0;
int g_log_udp_mode = 0;
int g_log_udp_ready = 0;
int g_log_pid = 0;
uint64_t g_log_bytes_written = 0;
char g_log_last_line[KY_LOG_LINE_SIZE];
int g_log_repeat_count = 0;
struct tm g_log_tm;
ky_mutex g_log_mutex;
struct sockaddr_in g_log_udp_addr;
char g_log_path[KY_PATH_MAX];

} // extern "C"

namespace ky::log {

pthread_mutex_t g_line_lock = PTHREAD_MUTEX_INITIALIZER;
volatile int g_crash_tid = 0;
volatile long g_utc_offset = 0;

bool in_crash_handler()
{
    int tid = g_crash_tid;
    return tid != 0 && tid == static_cast<int>(syscall(SYS_gettid));
}

namespace {

struct LevelInfo {
    const char *name;
    int severity;
};

constexpr LevelInfo kLevels[] = {
    {"ERR", LOG_ERR},
    {"LOG", LOG_INFO},
    {"DBG", LOG_DEBUG},
};

bool level_known(ky_log_level level)
{
    return level >= KY_LOG_LEVEL_ERR && level <= KY_LOG_LEVEL_DBG;
}

} // namespace

const char *level_name(ky_log_level level)
{
    return kLevels[level].name;
}

int level_priority(ky_log_level level)
{
    return kLevels[level].severity | LOG_LOCAL2;
}

} // namespace ky::log

using namespace ky::log;

extern "C" {

void ky_log_set_enabled(int enabled) { g_log_enabled = enabled; }
int ky_log_get_enabled(void) { return g_log_enabled; }
void ky_log_set_debug(int enabled) { g_debug_enabled = enabled; }
int ky_log_get_debug(void) { return g_debug_enabled; }
void ky_log_set_debug_level(int level) { g_dbg_level = level; }
void ky_log_set_stderr_level(int level) { g_log_stderr_level = level; }

void ky_log_set_max_size_mb(int megabytes)
{
    if (megabytes < 1 || megabytes > 4095)
        return;
    g_log_max_size = static_cast<uint64_t>(megabytes) * 1048576u;
}

int ky_log_vwrite(ky_log_level level, const char *fmt, va_list ap)
{
    if (!g_log_enabled)
        return 0;
    if (level > KY_LOG_LEVEL_LOG && !g_debug_enabled)
        return 0;
    // An unknown level would index past the name and severity tables.
    if (!level_known(level))
        return EINVAL;
    ky::detail::ErrnoSaver keep;
    int rc = EINVAL;
    switch (g_log_mode) {
    case KY_LOG_TYPE_FILE:
        rc = file_sink(level, fmt, ap);
        break;
    case KY_LOG_TYPE_SYSLOG:
        rc = syslog_sink(level, fmt, ap);
        break;
    case KY_LOG_TYPE_CALLBACK:
        rc = callback_sink(level, fmt, ap);
        break;
    default:
        break;
    }
    return rc;
}

// The line calls differ only in their own gate and level: each tests its gate,
// gathers its arguments for the core and answers 0 whatever the core said.
#define KY_LOG_LINE(gate, level)                                                                  \
    do {                                                                                           \
        if (!(gate))                                                                               \
            return 0;                                                                              \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        ky_log_vwrite((level), fmt, ap);                                                           \
        va_end(ap);                                                                                \
        return 0;                                                                                  \
    } while (0)

int ky_log_err(const char *fmt, ...) { KY_LOG_LINE(true, KY_LOG_LEVEL_ERR); }
int ky_log_msg(const char *fmt, ...) { KY_LOG_LINE(g_log_enabled, KY_LOG_LEVEL_LOG); }
int ky_log_dbg(const char *fmt, ...) { KY_LOG_LINE(g_debug_enabled, KY_LOG_LEVEL_DBG); }
int ky_log_at_level(ky_log_level level, const char *fmt, ...) { KY_LOG_LINE(g_log_enabled, level); }

#undef KY_LOG_LINE

} // extern "C"
