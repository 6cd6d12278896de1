// Process-wide state of the log, shared by the entry points (log.cpp), the set-up
// and sinks (log_setup.cpp), the rotation (log_rotate.cpp) and the crash handler.
// All of it is static storage: a line never allocates.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include <ky/log.h>
#include <ky/thread.h>

extern "C" {

// Size of a file line: 256 bytes of header in front of 4096 of text.
#define KY_LOG_HEADER_SIZE 256
#define KY_LOG_TEXT_SIZE 4096
#define KY_LOG_LINE_SIZE (KY_LOG_HEADER_SIZE + KY_LOG_TEXT_SIZE)

extern ky_log_type g_log_mode;
extern int g_log_fd;
extern int g_log_stderr_level;
extern int g_log_udp_socket;
extern uint64_t g_log_max_size;
extern ky_log_callback g_log_callback;
extern int g_log_stderr_only;
extern int g_log_udp_mode;
extern int g_log_udp_ready;
extern int g_log_pid;
extern uint64_t g_log_bytes_written;
extern char g_log_last_line[KY_LOG_LINE_SIZE];
extern int g_log_repeat_count;
extern struct tm g_log_tm;
extern ky_mutex g_log_mutex;
extern struct sockaddr_in g_log_udp_addr;
extern char g_log_path[KY_PATH_MAX];

// (Re)opens the UDP socket of the system-log fallback; 0 or the socket's errno.
int ky_log_udp_open(void);

// After a daemon has closed all its descriptors, the log's among them: forget them
// without closing anything, so no line lands in a descriptor that is later reused and
// the daemon's own set-up takes effect. The log is left not set up.
void ky_log_forget_descriptors(void);

} // extern "C"

namespace ky::log {

// Serialises the steps of one line (repeat state, write, byte count, size check,
// UDP reopening). Taken before g_log_mutex, never the other way round.
extern pthread_mutex_t g_line_lock;

// Thread id of a thread inside the crash handler, 0 otherwise. Its lines take no
// lock and no time-zone lookup.
extern volatile int g_crash_tid;
// Offset from UTC (seconds) of the last local time a normal line converted.
extern volatile long g_utc_offset;

// True on the thread that is running the crash handler.
bool in_crash_handler();

// Holds the line lock for a scope. Inside the crash handler it only tries, for a
// bounded time, so a fault that struck while the lock was held cannot hang the
// handler; the line then goes out without touching the shared state.
class LineLock {
public:
    LineLock();
    ~LineLock();
    LineLock(const LineLock &) = delete;
    LineLock &operator=(const LineLock &) = delete;
    bool held() const { return held_; }
    bool crash() const { return crash_; }

private:
    bool crash_;
    bool held_ = false;
};

// Builds the text of a line, "LEVEL message", into text: the message formatted
// into msg_size bytes behind the level part. Stores the text's length; false when
// the message cannot be formatted.
bool format_text(char *text, size_t msg_size, ky_log_level level, const char *fmt, va_list ap,
                 size_t *len);

// Records the process id and installs the crash handler: the final step of the
// set-ups of ky_log_init.
void record_process();

// Writes all of text to standard error, as far as the descriptor takes it.
void write_stderr(const char *text, size_t len);

// The file set-up after the mode check (the set-up's result), and the file part
// of ky_log_close.
int file_init(const char *path);
void file_close();

// The size check of ky_log_check_size for a caller that holds the line lock.
int check_size_held();

// The sinks of the modes, called by the core after its gates.
int file_sink(ky_log_level level, const char *fmt, va_list ap);
int syslog_sink(ky_log_level level, const char *fmt, va_list ap);
int callback_sink(ky_log_level level, const char *fmt, va_list ap);

// Level name ("ERR", "LOG", "DBG") and system-log priority (severity | LOG_LOCAL2);
// the core has refused any other level before these are asked.
const char *level_name(ky_log_level level);
int level_priority(ky_log_level level);

} // namespace ky::log
