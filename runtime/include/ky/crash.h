/* Signal names, backtraces and the crash handler of the ky_ runtime library. The
 * handler, installed by the log's set-up, writes the fatal signal and a hashed
 * backtrace of the faulting thread into the process log, then aborts.
 */
#ifndef KY_CRASH_H
#define KY_CRASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 once ky_crash_handler_install has run, until ky_crash_handler_reset. */
extern int g_crash_installed;

/* Receives each finished backtrace line: the line buffer, its size and the
 * address of the write position. */
typedef void (*ky_crash_emit_fn)(char *buf, size_t size, size_t *pos);

/* The table's name of a signal number, or "UNKNOWN SIGNAL". */
const char *ky_signal_name(int signo);
/* The number of a name, case-insensitive, with or without "SIG"; otherwise an
 * ERR line and -1. */
int ky_signal_number(const char *name);
/* This platform has no exception codes: "UNKNOWN EXCEPTION" and -1. */
const char *ky_exception_name(void);
int ky_exception_number(void);

/* Installs the handler for SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGQUIT once. */
void ky_crash_handler_install(void);
/* Lets the next install run again; the signal actions stay in place. */
void ky_crash_handler_reset(void);

/* The calling thread's backtrace into the log, each line one ERR line. */
void ky_crash_log_backtrace(void);
/* Appends the backtrace to buf at *pos (or from the start without pos), each
 * line ended by a line break. 0; EINVAL for a missing buffer. */
int ky_crash_backtrace_text(char *buf, size_t size, size_t *pos);
/* Fills frames with at most max return addresses; stores their hash when hash
 * is given. The number of frames taken, 0 when none. */
int ky_crash_backtrace(void **frames, int max, uint32_t *hash);

/* The two emitters: one ERR log line per call (position back to 0), or a line
 * break appended and everything kept. */
void _ky_crash_emit_log(char *buf, size_t size, size_t *pos);
void _ky_crash_emit_text(char *buf, size_t size, size_t *pos);

#ifdef __cplusplus
}
#endif

#endif
