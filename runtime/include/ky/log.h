/* The process log of the ky_ runtime library: levels, switches, the printf-style
 * entry points every module writes through, and the set-up of its sinks (file with
 * size rotation, standard error, system log with a UDP fallback, caller's callback).
 * Until a log is set up every line is dropped. Results follow <ky/errors.h>.
 */
#ifndef KY_LOG_H
#define KY_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* C++ callers get the same int-sized enums with every int value representable,
 * so a level outside the table reaches the core's refusal intact. */
#ifdef __cplusplus
#define KY_LOG_ENUM_BASE : int
#else
#define KY_LOG_ENUM_BASE
#endif

typedef enum ky_log_type KY_LOG_ENUM_BASE {
    KY_LOG_TYPE_NONE = 0, /* before set-up: nothing is written */
    KY_LOG_TYPE_SYSLOG = 1,
    KY_LOG_TYPE_FILE = 2,
    KY_LOG_TYPE_CALLBACK = 3
} ky_log_type;

typedef enum ky_log_level KY_LOG_ENUM_BASE {
    KY_LOG_LEVEL_ERR = 0,
    KY_LOG_LEVEL_LOG = 1,
    KY_LOG_LEVEL_DBG = 2
} ky_log_level;

/* Receives the text of one line ("LEVEL message", no line break); the text is
 * not kept beyond the call and the result is not used. */
typedef int (*ky_log_callback)(const char *text);

/* Switches: plain words, read by every line without a lock. */
extern int g_log_enabled;   /* initially 1; 0 silences every line */
extern int g_debug_enabled; /* initially 0; lets DBG lines through */
extern int g_dbg_level;     /* initially 0; verbosity callers test before detailed DBG lines */

void ky_log_set_enabled(int enabled);
int ky_log_get_enabled(void);
void ky_log_set_debug(int enabled);
int ky_log_get_debug(void);
/* The log itself never reads the debug level. */
void ky_log_set_debug_level(int level);
/* Lines whose level is at most this value are echoed to standard error (file
 * mode); -1 echoes nothing. */
void ky_log_set_stderr_level(int level);
/* 1 to 4095 MiB sets the rotation size; any other value leaves it unchanged. */
void ky_log_set_max_size_mb(int megabytes);

/* Line entry points: always 0, errno unchanged, nothing allocated. */
int ky_log_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ky_log_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ky_log_dbg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ky_log_at_level(ky_log_level level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The core: 0 when written, dropped or counted; EINVAL when no log is set up or
 * the level is not ERR, LOG or DBG; KY_E_LOG_MESSAGE when the text cannot be
 * formatted in the system-log or callback mode. */
int ky_log_vwrite(ky_log_level level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

/* Sets the log up once; 0 without effect while a log is set up. FILE takes a path:
 * "-" for standard error only, a bare name for var/log under the default
 * installation directory, an optional ":N" suffix for a rotation size of N MiB.
 * Any type other than FILE and CALLBACK sets up the system log. CALLBACK gives
 * EINVAL (use ky_log_init_callback). */
int ky_log_init(ky_log_type type, const char *path);
/* Callback mode; ERANGE for a missing callback. */
int ky_log_init_callback(ky_log_callback callback);
/* System log with the given ident; always 0. Records no process id and installs
 * no crash handler. */
int ky_log_open_syslog(const char *ident);
/* Closes the sink and returns to mode NONE; the switches, the rotation size and
 * the installed signal handlers stay. */
void ky_log_close(void);
/* File mode with a file open: flushes its data to the device. */
void ky_log_flush(void);
/* Writes the calling thread's backtrace into the log at ERR. */
void ky_log_backtrace(void);

/* Rotation of the file log (callers hold no lock): opens the current numbered file
 * when none is open, or moves on in the ring when the open one is full. */
int ky_log_check_size(void);
/* Opens the current numbered file; only with the log's mutex held. 0; EINVAL when
 * a numbered file cannot be opened; the error of opening the directory. */
int ky_log_open_file(void);

#ifdef __cplusplus
}
#endif

#endif
