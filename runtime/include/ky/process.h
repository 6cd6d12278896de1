/* Process control: daemonizing, environment variables, testing, ending and reaping
 * processes, shell command lines run detached or with pipes, user and group look-ups and
 * switching the process to a named user. Commands run as "/bin/sh" "-c" <text>; the
 * caller quotes what it puts into the text. Results follow <ky/errors.h>. */
#ifndef KY_PROCESS_H
#define KY_PROCESS_H

#include <grp.h>
#include <pwd.h>
#include <stddef.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The daemon's body: gets the two values given to ky_process_daemonize, returns the
 * daemon's exit status. */
typedef int (*ky_daemon_fn)(int value, void *ptr);

/* Run in a spawned child before the command, with the address of the child's process id
 * cell (which holds 0 there) and the caller's value: 0 goes on, anything else ends the
 * child with that exit status. */
typedef int (*ky_process_spawn_fn)(int *pid_cell, void *arg);

/* ky_process_spawn flags; other bits mean nothing. */
#define KY_PROCESS_CLOSE_FDS 0x2    /* the child closes every descriptor from 3 up */
#define KY_PROCESS_NULL_STDOUT 0x8  /* the child's standard output goes to /dev/null */
#define KY_PROCESS_NULL_STDERR 0x10 /* the child's standard error goes to /dev/null */

/* Forks; the caller ends with status 0 and the new session leader runs fn after umask 0,
 * chdir("/"), closing every descriptor and reopening 0, 1, 2 on /dev/null (exit statuses 66
 * to 70 for those steps). The log is left not set up: the daemon sets its own up. Returns
 * only on failure: EINVAL when already a daemon made here, or when the fork fails. */
int ky_process_daemonize(ky_daemon_fn fn, int value, void *ptr);

/* The variable's value into buf (KY_E_BUFFER_SPACE when cut); EINVAL when not set. */
int ky_env_get(const char *name, char *buf, size_t size);
int ky_env_set(const char *name, const char *value);

/* Signal 0 to *pid: *gone 0 when it exists, 1 when it does not (both return 0); another
 * failure (EPERM) returns errno with *gone untouched. EINVAL for a missing argument or an
 * id of 0 or less. */
int ky_process_is_gone(const int *pid, int *gone);
/* SIGTERM to *pid; an id of 0 or less does nothing and returns 0. */
int ky_process_terminate(const int *pid);
/* Non-blocking wait for child *pid. *state 1 with *exit_code its status when it exited,
 * 2 with -1 when a signal ended it, else 0 with *exit_code untouched. A failed wait returns
 * errno with both untouched; an id of 0 or less is EINVAL with both untouched. */
int ky_process_poll(const int *pid, int *state, int *exit_code);
/* Non-blocking wait for child *pid: *state 0 when it ended, 1 while it runs, 3 with errno
 * returned when the wait fails. An id of 0 or less is EINVAL with *state untouched. */
int ky_process_check(const int *pid, int *state);
/* Collects one ended child without blocking: 0 when one was collected, EAGAIN when
 * children exist but none has ended, ECHILD when there are none. */
int ky_process_reap_child(void);

/* Runs cmd with envp in a grandchild nobody waits for. 0 once the grandchild exists; the
 * errno of a failed fork; 4 when the intermediate child died unexpectedly. */
int ky_process_run_detached(const char *cmd, char *const envp[]);
/* Starts cmd in a child with every descriptor from 3 up closed and returns at once: *pid is
 * the child's id, or -1 with errno returned. */
int ky_process_spawn_shell(int *pid, const char *cmd);
/* Starts cmd in a child (working directory dir and environment envp when given) with pipes
 * to the standard streams whose cell is given: *in_fd receives the writing end of the
 * child's standard input, *out_fd and *err_fd the reading ends of its output streams. The
 * caller's pipe ends are close-on-exec. 0, or the errno of the failed pipe or fork with
 * every pipe closed and the cells untouched. */
int ky_process_spawn(int *pid, const char *cmd, const char *dir, char *const envp[], int flags,
                     ky_process_spawn_fn fn, void *arg, int *in_fd, int *out_fd, int *err_fd);

/* The password entry of name with its texts in buf; the record is cleared first. The
 * system's error (ERANGE for a small buffer); ENOENT when there is no such user or the entry
 * lacks a login name or a home directory. */
int ky_user_lookup(const char *name, struct passwd *pw, char *buf, size_t size);
/* The group entry of name; ENOENT when there is none or it has no name. */
int ky_user_group_lookup(const char *name, struct group *gr, char *buf, size_t size);

/* Makes the process run as the user named in *name: a home directory of the form
 * <root>/./<home> first changes the root to <root>. Then the supplementary groups (when
 * privileged), the group ids and the user ids, real, effective and saved alike; "USER",
 * "LOGNAME" and "HOME" are set and the working directory moves to the home directory (or
 * "/"). EPERM when an id could not be changed in full. Steps done before a failure stay. */
int ky_process_switch_user(const char *const *name);

#ifdef __cplusplus
}
#endif

#endif
