/* Test steering of the simulated Service Control Manager: seeding and inspecting the
 * database, fault injection, the call log, open-handle and allocation counts, starting a
 * service in this process and delivering control codes to its running dispatcher, and
 * the status reports a service made. Product code never includes this header. */
#ifndef KY_STANDIN_SCM_CONTROL_H
#define KY_STANDIN_SCM_CONTROL_H

#include "../windows.h"

KY_WIN32_EXTERN_C_BEGIN

/* Empties the database, the faults, the call log, the status reports, the grants and
 * the extra message texts. Handles still open become foreign (later calls on them fail
 * with ERROR_INVALID_HANDLE) and stop being counted. Refused (returns
 * ERROR_SERVICE_ALREADY_RUNNING) while a dispatcher runs; 0 otherwise. */
DWORD scm_reset(void);

/* ---- Database. */
typedef struct scm_service_spec {
  const char *name;         /* key name, required */
  const char *display_name; /* null: the key name */
  DWORD service_type;       /* 0: SERVICE_WIN32_OWN_PROCESS */
  DWORD start_type;         /* SERVICE_DEMAND_START when SERVICE_NO_CHANGE */
  DWORD error_control;
  const char *binary_path;  /* null: "" */
  const char *load_order_group;
  const char *dependencies; /* double-NUL list or null */
  const char *start_name;   /* null: "" */
  const char *description;  /* null: no description */
} scm_service_spec;

/* Adds a service directly (stopped), without handles or access checks. 0 or the error
 * CreateServiceA would give for a clash. */
DWORD scm_add_service(const scm_service_spec *spec);
/* Sets a service's status as if it had reported it. */
DWORD scm_set_status(const char *name, const SERVICE_STATUS *status);
/* Reads a service's current status; ERROR_SERVICE_DOES_NOT_EXIST when unknown. */
DWORD scm_get_status(const char *name, SERVICE_STATUS *status);
/* 1 when the service is in the database (marked for deletion or not), else 0. */
int scm_service_exists(const char *name);
/* 1 when the service is marked for deletion. */
int scm_service_marked(const char *name);
/* The password last given for the service (0 and the text copied, cut to size), or
 * ERROR_SERVICE_DOES_NOT_EXIST. A service without one gives "". */
DWORD scm_service_password(const char *name, char *buf, size_t size);
/* The arguments of the service's last start, after its own name, joined by '\n'; "" when
 * it never started or started without arguments. Returns the count, or -1 when unknown. */
int scm_service_start_args(const char *name, char *buf, size_t size);

/* Rights that opening may grant. The manager mask applies to OpenSCManagerA; a service
 * mask (name non-null) to OpenServiceA and CreateServiceA on that service. Asking for a
 * right outside the mask fails with ERROR_ACCESS_DENIED. Default: everything. */
void scm_set_manager_grant(DWORD mask);
DWORD scm_set_service_grant(const char *name, DWORD mask);

/* ---- Faults. The named call (e.g. "OpenServiceA", "FormatMessageA", "LocalAlloc",
 * "SetServiceStatus", "GetComputerNameA") fails with `error` once `skip` matching calls
 * have gone through, for `count` calls (0: every call from then on). `service` non-null
 * limits the fault to calls on that service (by name or through its handle). A failing
 * call does nothing but set the last error. Faults are checked in the order they were
 * added; each call takes at most one. */
void scm_fail(const char *call, DWORD error, unsigned skip, unsigned count, const char *service);
void scm_clear_faults(void);
/* For other stand-in modules and test interposers: 1 and the error when `call` (on
 * `service`, or null) is to fail now. The check is logged as a call of that name. A
 * module that steers calls other than the manager's may give `service` a qualifier of
 * its own (a thread or a time-out) for faults to match. */
int scm_fault_take(const char *call, const char *service, DWORD *error);
/* 1 when any fault for `call` is in place (used up or not), without logging: lets a
 * frequent call skip the logged check. */
int scm_fault_armed(const char *call);

/* ---- Call log: one entry per call of the manager and service side, FormatMessageA and
 * LocalAlloc/LocalFree included. `detail` holds the arguments that matter, as
 * "key=value" pairs joined by ';' (texts with NUL bytes shown as "\0"). The log keeps
 * the newest 65536 calls; older ones are dropped first. */
typedef struct scm_call_record {
  char call[40];
  char service[260];
  char detail[1024];
  DWORD error; /* 0 when the call succeeded */
} scm_call_record;
size_t scm_call_count(void);
/* 0 and the record, or ERROR_INVALID_PARAMETER past the end. */
DWORD scm_call_at(size_t index, scm_call_record *record);
/* How many calls of that name (null: any) the log holds. */
size_t scm_calls_named(const char *call);
void scm_clear_calls(void);

/* Service handles and manager handles still open; memory blocks of LocalAlloc not freed. */
int scm_open_handles(void);
int scm_local_allocs(void);

/* ---- Extra message texts, for codes the system list lacks (long texts, inserts). The
 * text is used as given: end it in "\r\n" to look like a system text. Null removes it. */
void scm_set_message_text(DWORD code, const char *text);

/* ---- The service side. */

/* Marks this process as the one the manager runs for `name` (an own-process service,
 * added when missing), so StartServiceA on it reaches this process's dispatcher. */
DWORD scm_host_service(const char *name);
/* Starts `name` in this process with the arguments (hosting it first), as the manager
 * does when StartServiceA accepts: the start waits for StartServiceCtrlDispatcherA when
 * no dispatcher runs yet. ERROR_SERVICE_ALREADY_RUNNING when it is not stopped. */
DWORD scm_start_service(const char *name, DWORD argc, const char *const *argv);
/* Hands any control code, checks skipped (shutdown and codes outside the list included),
 * to the handler the service registered; the dispatcher thread calls it. Returns at once;
 * ERROR_SERVICE_CANNOT_ACCEPT_CTRL while the service has no handler. */
DWORD scm_send_control(const char *name, DWORD code);
/* Waits until the dispatcher has called the handler for every control sent so far, or
 * the time runs out (WAIT_TIMEOUT). */
DWORD scm_wait_controls_done(const char *name, DWORD timeout_ms);
/* Waits until the service's current state is `state` (0 on success, WAIT_TIMEOUT). */
DWORD scm_wait_state(const char *name, DWORD state, DWORD timeout_ms);
/* Waits until the service has made at least `count` status reports. */
DWORD scm_wait_reports(const char *name, size_t count, DWORD timeout_ms);
/* 1 while StartServiceCtrlDispatcherA runs in this process. */
int scm_dispatcher_running(void);

/* Status reports of SetServiceStatus for the service, in order, since the last reset. */
size_t scm_status_report_count(const char *name);
DWORD scm_status_report_at(const char *name, size_t index, SERVICE_STATUS *status);

KY_WIN32_EXTERN_C_END

#endif
