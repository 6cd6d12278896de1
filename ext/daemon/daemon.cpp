// Win32::Daemon: runs a Ruby object as a Windows service of its own process. The service
// dispatcher and the platform's service entry run on native threads that never call into
// the interpreter; they reach it only through the control word, three events, the state
// word and the start arguments kept as plain strings. Leans on the Win32 service and kernel
// calls, the shared hook table (daemon_hooks.h) and system_error_text.
#include <windows.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include <atomic>
#include <string>
#include <vector>

#include <ruby.h>

#include "daemon_hooks.h"
#include "ruby_compat.h"
#include "system_error.h"

#ifndef DAEMON_VERSION
#error "DAEMON_VERSION must name the build's version"
#endif

using namespace daemon_hooks;

namespace {

#ifdef _WIN32
const char null_device[] = "NUL";
#else
const char null_device[] = "/dev/null";
#endif

// Process-wide service state, shared by every Win32::Daemon object. The status line is
// written on native threads and read on interpreter threads.
StatusLine status;
DWORD pending_control = 0;  // only under control_lock
CRITICAL_SECTION control_lock;

// The current (or last) run and its handles.
DaemonRun run;
HANDLE &running_event = run.events[0];
HANDLE &stop_event = run.events[1];
HANDLE &mainloop_done_event = run.events[2];
HANDLE &dispatcher_thread = run.dispatcher_thread;

// The stop and done signals: each is its event and a flag raised with it. Setting an event
// may fail; its waiters (the service entry's stepped waits, the watcher's test) look at the
// flag as well, so a signal that could not be set still reaches them.
std::atomic<bool> stop_raised{false};
std::atomic<bool> done_raised{false};

// The failure that ends a run, raised by mainloop once the service has stopped: the first
// one's code, 0 for none. The service entry writes its own before it returns, and records
// when the platform refused its STOPPED report: the dispatcher may then never return.
std::atomic<DWORD> run_failure{0};
std::atomic<bool> stop_unreported{false};

// The exit code of the final STOPPED report when the run itself went wrong: a service
// whose body ended by an exception has failed, and says so to the service manager and
// its recovery actions. Written by mainloop before it lets the service entry report.
std::atomic<DWORD> crash_exit_code{0};

// Written by the service entry before it sets running_event, read after mainloop saw it.
std::vector<std::string> daemon_start_args;

VALUE daemon_error = Qnil;

[[noreturn]] void raise_system_error(DWORD code) {
    rb_raise(daemon_error, "%s", system_error_text(code));
}

[[noreturn]] void raise_last_error() { raise_system_error(GetLastError()); }

void note_failure(DWORD code) {
    DWORD none = 0;
    run_failure.compare_exchange_strong(none, code);
}

// ---- native side: never calls into the interpreter ----

// The flag first, so a waiter that wakes for the event finds it raised; false (the last
// error set) when the event could not be set.
bool raise_signal(HANDLE event, std::atomic<bool> &raised) {
    raised.store(true);
    return SetEvent(event) != FALSE;
}

void report_status(DWORD state, DWORD exit_code, DWORD check_point, DWORD wait_hint) {
    if (status.send(state, exit_code, check_point, wait_hint) == StatusLine::Sent::refused) {
        raise_signal(stop_event, stop_raised);
    }
}

void WINAPI service_control_handler(DWORD code) {
    store_control(control_lock, pending_control, code);

    report_status(state_for_control(code), 0, 0, 0);
    if (!is_stop_request(code)) return;
    if (!raise_signal(stop_event, stop_raised)) report_status(SERVICE_STOPPED, GetLastError(), 0, 0);
}

void hold_start_args(DWORD argc, LPSTR *argv) {
    if (argc <= 1) return;
    daemon_start_args.assign(argv + 1, argv + argc);
}

// The service entry's last report. A refused one leaves the service to the platform.
void report_stopped(DWORD exit_code) {
    if (status.send(SERVICE_STOPPED, exit_code, 0, 0) != StatusLine::Sent::refused) return;
    note_failure(GetLastError());
    stop_unreported.store(true);
}

void WINAPI native_service_main(DWORD argc, LPSTR *argv) {
    hold_start_args(argc, argv);
    status.set_handle(RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", service_control_handler));
    if (!status.handle()) return;

    report_status(SERVICE_RUNNING, 0, 0, 0);
    if (!SetEvent(running_event)) {
        // mainloop cannot learn that the service runs: the service ends here instead, and
        // mainloop raises the failure once the dispatcher has returned.
        DWORD error = GetLastError();
        note_failure(error);
        report_stopped(error);
        return;
    }

    // A wait that fails cannot tell when to stop: the service stops now, still letting the
    // clean-up end first, and the failure becomes the exit code; so does a failure of the
    // clean-up's.
    DWORD error = 0;
    if (!wait_in_steps(stop_event, 1000, &stop_raised)) {
        error = GetLastError();
        raise_signal(stop_event, stop_raised);
    }
    if (!wait_in_steps(mainloop_done_event, 1000, &done_raised) && !error) error = GetLastError();
    if (!error) error = run_failure.load();
    report_stopped(error ? error : crash_exit_code.load());
}

DWORD WINAPI dispatcher_thread_main(LPVOID) {
    SERVICE_TABLE_ENTRYA table[] = {{service_table_name, native_service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}

// Waits until the dispatcher thread has ended. The failure's code when the wait fails, or
// when the service entry has ended without its STOPPED report being taken, after which the
// dispatcher may never return; 0 once the thread has ended.
DWORD await_dispatcher() {
    for (;;) {
        DWORD result = WaitForSingleObject(dispatcher_thread, 1000);
        if (result == WAIT_OBJECT_0) return 0;
        if (result != WAIT_TIMEOUT) return GetLastError();
        if (stop_unreported.load()) return run_failure.load();
    }
}

// ---- the run's lifetime ----

// Nothing of an earlier run may leak into this one.
void begin_run() {
    if (!run.begin()) rb_raise(daemon_error, "mainloop is already running");
    status.reset();
    pending_control = 0;
    std::vector<std::string>().swap(daemon_start_args);
    stop_raised.store(false);
    done_raised.store(false);
    run_failure.store(0);
    stop_unreported.store(false);
    crash_exit_code.store(0);
}

VALUE end_run(VALUE) {
    run.end();
    return Qnil;
}

// ---- interpreter side ----

void reopen_terminal_streams() {
    const ID isatty = rb_intern("isatty");
    const ID reopen = rb_intern("reopen");
    VALUE *const streams[] = {&rb_stdin, &rb_stdout, &rb_stderr};
    for (VALUE *stream : streams) {
        if (rb_funcall(*stream, isatty, 0) != Qtrue) continue;
        rb_funcall(*stream, reopen, 1, rb_str_new_cstr(null_device));
    }
}

VALUE build_event_hooks(VALUE self) {
    VALUE hooks = rb_hash_new();
    rb_ivar_set(self, rb_intern("@event_hooks"), hooks);
    fill_hook_table(hooks, self);
    return hooks;
}

// The service never came up: the service entry's failure when it recorded one.
[[noreturn]] void raise_start_failure() {
    if (DWORD failure = run_failure.load()) raise_system_error(failure);
    rb_raise(daemon_error, "Service_Main thread exited abnormally");
}

// Blocks until the service entry reported RUNNING; the dispatcher thread ending first means
// the service never came up, and so does an entry that ended with its STOPPED refused.
void wait_for_service_start() {
    HANDLE handles[] = {dispatcher_thread, running_event};
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, handles, FALSE, 1000);
        if (result == WAIT_OBJECT_0 + 1) return;
        if (result == WAIT_OBJECT_0 || (result == WAIT_TIMEOUT && stop_unreported.load())) raise_start_failure();
        if (result == WAIT_TIMEOUT) continue;
        DWORD error = GetLastError();
        // Release the service entry; with nothing left for the interpreter side, the
        // dispatcher then ends by itself, as after the clean-up.
        raise_signal(stop_event, stop_raised);
        raise_signal(mainloop_done_event, done_raised);
        await_dispatcher();
        raise_system_error(error);
    }
}

bool stop_stays(DWORD code) { return code == SERVICE_CONTROL_STOP; }

VALUE event_hooks_of(VALUE self) { return rb_ivar_get(self, rb_intern("@event_hooks")); }

bool stop_signalled() {
    if (stop_raised.load()) return true;
    DWORD result = WaitForSingleObject(stop_event, 0);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_TIMEOUT) raise_last_error();
    return false;
}

VALUE watch_controls(VALUE self) {
    while (!stop_signalled()) {
        // The stop code stays for good.
        DWORD code = take_control(control_lock, pending_control, stop_stays);
        if (code == SERVICE_CONTROL_STOP) break;
        if (code) start_hook_thread(event_hooks_of(self), code);
        compat_thread_polling();
    }
    // The stop hook runs once, however the service came to stop.
    start_hook_thread(event_hooks_of(self), SERVICE_CONTROL_STOP);
    return Qnil;
}

VALUE watcher_ended(VALUE) {
    run.watcher_alive = false;
    return Qnil;
}

VALUE event_watcher_thread(void *arg) {
    return rb_ensure(watch_controls, (VALUE)arg, watcher_ended, Qnil);
}

VALUE take_start_args() {
    VALUE args = rb_ary_new_capa((long)daemon_start_args.size());
    for (const std::string &arg : daemon_start_args) rb_ary_push(args, rb_str_new(arg.data(), (long)arg.size()));
    std::vector<std::string>().swap(daemon_start_args);
    return args;
}

VALUE protected_service_main(VALUE self) {
    const ID service_main = rb_intern("service_main");
    if (!rb_respond_to(self, service_main)) return self;
    rb_apply(self, service_main, take_start_args());
    return self;
}

// Runs under rb_protect, so a watcher that cannot be started still goes through the clean-up.
VALUE protected_run(VALUE self) {
    start_interpreter_thread(event_watcher_thread, self);
    run.watcher_alive = true;
    return protected_service_main(self);
}

// A non-local exit that means the service failed: any exception but a SystemExit of
// status 0 (a clean exit). A throw to an outer catch is control flow, not a failure. The
// exit status is read as stored, so no Ruby code runs before the clean-up.
bool is_crash(int jump) {
    if (!jump) return false;
    // A throw leaves an internal record here, not an object; exceptions are plain objects.
    VALUE error = rb_errinfo();
    if (!RB_TYPE_P(error, T_OBJECT) || !RTEST(rb_obj_is_kind_of(error, rb_eException))) return false;
    if (!RTEST(rb_obj_is_kind_of(error, rb_eSystemExit))) return true;
    return rb_attr_get(error, rb_intern("status")) != INT2FIX(EXIT_SUCCESS);
}

long live_thread_count() {
    VALUE threads = rb_funcall(rb_cThread, rb_intern("list"), 0);
    return RARRAY_LEN(threads);
}

// One pass of the clean-up's wait for the other interpreter threads: false once none lives.
VALUE other_threads_pass(VALUE) {
    if (live_thread_count() <= 1) return Qfalse;
    compat_thread_polling();
    return Qtrue;
}

// Reports the stop as pending while other interpreter threads live. An exception that
// reaches the main thread meanwhile (an interrupt, Thread#raise, a time-out) ends the wait,
// the one step of the clean-up that may last for good; its tag is returned.
int await_other_threads() {
    int jump = 0;
    for (DWORD check_point = 1;; ++check_point) {
        VALUE more = rb_protect(other_threads_pass, Qnil, &jump);
        if (jump || !RTEST(more)) return jump;
        report_status(SERVICE_STOP_PENDING, 0, check_point, 1000);
    }
}

// Runs to its end whatever happens meanwhile: the stop signalled, the other threads
// awaited, the service entry let go to report STOPPED, the dispatcher awaited. A step that
// fails is noted as the run's failure; an exception that arrived is re-issued by mainloop
// afterwards (its tag is returned).
int mainloop_cleanup() {
    if (!raise_signal(stop_event, stop_raised)) note_failure(GetLastError());
    int jump = await_other_threads();
    if (!raise_signal(mainloop_done_event, done_raised)) note_failure(GetLastError());
    if (DWORD failure = await_dispatcher()) note_failure(failure);
    // A dispatcher that may still run may still call the handler, which sets stop_event.
    if (thread_has_ended(dispatcher_thread)) close_run_handle(stop_event);
    return jump;
}

VALUE mainloop_body(VALUE self) {
    reopen_terminal_streams();
    build_event_hooks(self);
    const ID service_init = rb_intern("service_init");
    if (rb_respond_to(self, service_init)) rb_funcall(self, service_init, 0);

    if (!run.create_events()) raise_last_error();
    dispatcher_thread = CreateThread(nullptr, 0, dispatcher_thread_main, nullptr, 0, nullptr);
    if (!dispatcher_thread) raise_last_error();
    wait_for_service_start();

    // An exception that arrives during the clean-up is the later one: it goes on in place
    // of the run's own.
    int jump = 0;
    rb_protect(protected_run, self, &jump);
    if (is_crash(jump)) crash_exit_code.store(ERROR_EXCEPTION_IN_SERVICE);
    if (int cleanup_jump = mainloop_cleanup()) rb_jump_tag(cleanup_jump);
    if (jump) rb_jump_tag(jump);
    if (DWORD failure = run_failure.load()) raise_system_error(failure);
    return self;
}

VALUE daemon_mainloop(VALUE self) {
    begin_run();
    return rb_ensure(mainloop_body, self, end_run, Qnil);
}

VALUE daemon_class_mainloop(VALUE klass) {
    VALUE daemon = rb_class_new_instance(0, nullptr, klass);
    return rb_funcall(daemon, rb_intern("mainloop"), 0);
}

VALUE daemon_state_value(VALUE) { return UINT2NUM(status.state()); }

VALUE daemon_running_p(VALUE) { return state_is_running(status.state()) ? Qtrue : Qfalse; }

VALUE daemon_alloc(VALUE klass) { return new_daemon_object(klass); }

}  // namespace

KY_EXT_INIT(daemon) {
    VALUE win32 = rb_define_module("Win32");
    VALUE daemon_class = rb_define_class_under(win32, "Daemon", rb_cObject);
    daemon_error = rb_define_class_under(daemon_class, "Error", rb_eStandardError);
    rb_gc_register_address(&daemon_error);

    rb_define_alloc_func(daemon_class, daemon_alloc);
    rb_define_method(daemon_class, "mainloop", RUBY_METHOD_FUNC(daemon_mainloop), 0);
    rb_define_method(daemon_class, "state", RUBY_METHOD_FUNC(daemon_state_value), 0);
    rb_define_method(daemon_class, "running?", RUBY_METHOD_FUNC(daemon_running_p), 0);
    rb_define_singleton_method(daemon_class, "mainloop", RUBY_METHOD_FUNC(daemon_class_mainloop), 0);

    InitializeCriticalSection(&control_lock);

    rb_define_const(daemon_class, "VERSION", rb_str_new_cstr(DAEMON_VERSION));
    define_state_constants(daemon_class);
}
