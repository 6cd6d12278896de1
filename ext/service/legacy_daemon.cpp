// The older Win32::Daemon of the service module: runs a Ruby object as a service, calling
// service_init while the service reports its start as pending and holding the stop as
// pending until every hook thread has ended. Native threads hand failures to mainloop, which
// raises Win32::DaemonError. Leans on the shared hook table (daemon_hooks.h), the Win32
// service and kernel calls and system_error_text.
#include "legacy_daemon.h"

#include <windows.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include <atomic>

#include "daemon_hooks.h"
#include "ruby_compat.h"
#include "system_error.h"

using namespace daemon_hooks;

namespace {

// Process-wide service state of this class, apart from the daemon module's.
StatusLine status;
DWORD pending_control = 0;  // only under control_lock
CRITICAL_SECTION control_lock;

// The current (or last) run and its handles.
DaemonRun run;
HANDLE &init_done_event = run.events[0];
HANDLE &stop_event = run.events[1];
HANDLE &hooks_done_event = run.events[2];
HANDLE &dispatcher_thread = run.dispatcher_thread;

// Replaced at every allocation; registered once as collector roots.
VALUE hook_table = Qnil;
VALUE hook_thread_group = Qnil;

// A native thread's failure, written before fail_service sets stop_event and read by
// mainloop after it saw the event.
enum class NativeFailure { none, dispatcher_start, handler_registration };
std::atomic<NativeFailure> native_failure{NativeFailure::none};
std::atomic<DWORD> native_failure_code{0};

VALUE daemon_error = Qnil;

// ---- native side: never calls into the interpreter ----

// Ends the service after a failure: one STOPPED attempt that carries the last error. The
// report comes before the stop is signalled: the service entry then reports STOPPED too,
// and only the first STOPPED is taken, so the failure's code must win the race.
void fail_service() {
    status.send(SERVICE_STOPPED, GetLastError(), 0, 0);
    SetEvent(stop_event);
}

// A report after the service has stopped is dropped, not failed: once STOPPED is taken
// nothing reports for the service again.
void report_status(DWORD state, DWORD exit_code, DWORD check_point, DWORD wait_hint) {
    if (status.send(state, exit_code, check_point, wait_hint) == StatusLine::Sent::refused) fail_service();
}

void record_native_failure(NativeFailure failure, DWORD code) {
    native_failure_code.store(code);
    native_failure.store(failure);
}

void WINAPI service_control_handler(DWORD code) {
    store_control(control_lock, pending_control, code);

    const DWORD state = state_for_control(code);
    report_status(state, 0, 0, 0);
    if (!is_stop_request(code)) return;

    // Holding the dispatcher here keeps further requests away until the hooks are done.
    DWORD result;
    while ((result = WaitForSingleObject(hooks_done_event, 500)) == WAIT_TIMEOUT) report_status(state, 0, 0, 0);
    if (result != WAIT_OBJECT_0 || !SetEvent(stop_event)) fail_service();
}

enum class InitWait { done, stopped, failed };

// Reports START_PENDING each second until mainloop has run service_init. A stop that comes
// first (a request, or a failure of mainloop's) ends the wait: init_done_event may never
// come then.
InitWait wait_for_init() {
    for (DWORD check_point = 1;; ++check_point) {
        DWORD result = WaitForSingleObject(init_done_event, 1000);
        if (result == WAIT_OBJECT_0) return InitWait::done;
        if (result != WAIT_TIMEOUT) return InitWait::failed;
        result = WaitForSingleObject(stop_event, 0);
        if (result == WAIT_OBJECT_0) return InitWait::stopped;
        if (result != WAIT_TIMEOUT) return InitWait::failed;
        report_status(SERVICE_START_PENDING, 0, check_point, 1000);
    }
}

void WINAPI native_service_main(DWORD argc, LPSTR *argv) {
    status.set_handle(RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", service_control_handler));
    if (!status.handle()) {
        record_native_failure(NativeFailure::handler_registration, GetLastError());
        fail_service();
        return;
    }
    switch (wait_for_init()) {
    case InitWait::failed:
        fail_service();
        return;
    case InitWait::stopped:
        report_status(SERVICE_STOPPED, 0, 0, 0);
        return;
    case InitWait::done:
        break;
    }
    report_status(SERVICE_RUNNING, 0, 0, 0);
    if (!wait_in_steps(stop_event, 1000)) {
        fail_service();
        return;
    }
    report_status(SERVICE_STOPPED, 0, 0, 0);
}

DWORD WINAPI dispatcher_thread_main(LPVOID) {
    SERVICE_TABLE_ENTRYA table[] = {{service_table_name, native_service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table)) return 0;
    record_native_failure(NativeFailure::dispatcher_start, GetLastError());
    fail_service();
    return 0;
}

// ---- the run's lifetime ----

// Nothing of an earlier run may leak into this one.
void begin_run() {
    if (!run.begin()) rb_raise(daemon_error, "mainloop is already running");
    status.reset();
    pending_control = 0;
    native_failure.store(NativeFailure::none);
    native_failure_code.store(0);
}

VALUE end_run(VALUE) {
    run.end();
    return Qnil;
}

// ---- interpreter side ----

VALUE new_thread_group() {
    VALUE group_class = rb_const_get(rb_cObject, rb_intern("ThreadGroup"));
    return rb_class_new_instance(0, nullptr, group_class);
}

bool stop_event_is_set() { return stop_event && WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0; }

// Once the service is stopping the watcher ends as soon as its hook threads have; waiting
// for it lets mainloop leave nothing behind that still uses the run's events.
void wait_for_watcher() {
    while (run.watcher_alive && stop_event_is_set()) compat_thread_polling();
}

VALUE error_message(VALUE code) { return rb_str_new_cstr(system_error_text(NUM2UINT(code))); }

// The exception for a failed call: Win32::DaemonError with the system text, or the
// StandardError raised when the system has no text for the code. Made before anything
// else runs, so no other interpreter thread can overwrite the shared text buffer first.
VALUE failure_exception(DWORD code) {
    int jump = 0;
    VALUE message = rb_protect(error_message, UINT2NUM(code), &jump);
    if (!jump) return rb_exc_new_str(daemon_error, message);
    VALUE error = rb_errinfo();
    rb_set_errinfo(Qnil);
    return error;
}

// Stops the service after a failed call and returns the exception to raise for it. The
// text is taken before fail_service runs, and the code is put back so the STOPPED report
// carries the failure's own code; the service is stopped also when there is no text.
VALUE fail_service_with_last_error() {
    DWORD code = GetLastError();
    VALUE error = failure_exception(code);
    SetLastError(code);
    fail_service();
    return error;
}

// Raises once the run's threads are done with its handles, so they are closed as the run
// ends: the watcher always, the dispatcher thread unless the platform may keep it.
[[noreturn]] void raise_after_failure(VALUE error, bool await_dispatcher) {
    wait_for_watcher();
    if (await_dispatcher && dispatcher_thread) wait_letting_threads_run(dispatcher_thread);
    rb_exc_raise(error);
}

// For mainloop's own failures: fail_service has stopped the service, so a dispatcher that
// runs ends by itself.
[[noreturn]] void fail_with_last_error() { raise_after_failure(fail_service_with_last_error(), true); }

long hook_thread_count() {
    VALUE threads = rb_funcall(hook_thread_group, rb_intern("list"), 0);
    return NUM2LONG(rb_funcall(threads, rb_intern("size"), 0));
}

void start_grouped_hook(DWORD code) {
    VALUE thread = start_hook_thread(hook_table, code);
    if (NIL_P(thread)) return;
    rb_funcall(hook_thread_group, rb_intern("add"), 1, thread);
}

VALUE watch_controls(VALUE) {
    for (;;) {
        DWORD result = WaitForSingleObject(stop_event, 0);
        if (result == WAIT_OBJECT_0) break;
        // The watcher cannot wait for itself: it raises at once.
        if (result != WAIT_TIMEOUT) rb_exc_raise(fail_service_with_last_error());
        // Stop and shutdown stay for good.
        DWORD code = take_control(control_lock, pending_control, is_stop_request);
        if (code) start_grouped_hook(code);
        if (is_stop_request(code)) break;
        compat_thread_polling();
    }
    // Hooks of earlier requests still running are waited for as well.
    while (hook_thread_count() > 0) compat_thread_polling();
    SetEvent(hooks_done_event);
    return Qnil;
}

VALUE watcher_ended(VALUE) {
    run.watcher_alive = false;
    return Qnil;
}

VALUE event_watcher_thread(void *) { return rb_ensure(watch_controls, Qnil, watcher_ended, Qnil); }

void call_hook_if_defined(VALUE self, const char *name) {
    const ID id = rb_intern(name);
    if (rb_respond_to(self, id)) rb_funcall(self, id, 0);
}

void raise_native_failure() {
    switch (native_failure.load()) {
    case NativeFailure::none:
        return;
    case NativeFailure::dispatcher_start:
        // That dispatcher has returned from the platform; its thread is ending.
        raise_after_failure(failure_exception(native_failure_code.load()), true);
    case NativeFailure::handler_registration:
        // The platform may keep that dispatcher: its thread is not awaited, and the run's
        // handles are closed by the next run once it has ended.
        raise_after_failure(rb_exc_new_cstr(daemon_error, "RegisterServiceCtrlHandler failed"), false);
    }
}

// Every allocation fills both slots; an object made some other way still gets usable ones.
void ensure_module_slots() {
    if (!RB_TYPE_P(hook_table, T_HASH)) hook_table = rb_hash_new();
    if (NIL_P(hook_thread_group)) hook_thread_group = new_thread_group();
}

VALUE mainloop_body(VALUE self) {
    ensure_module_slots();
    fill_hook_table(hook_table, self);
    if (!run.create_events()) fail_with_last_error();

    start_interpreter_thread(event_watcher_thread, Qnil);
    run.watcher_alive = true;
    dispatcher_thread = CreateThread(nullptr, 0, dispatcher_thread_main, nullptr, 0, nullptr);
    if (!dispatcher_thread) fail_with_last_error();

    call_hook_if_defined(self, "service_init");
    if (!SetEvent(init_done_event)) fail_with_last_error();
    call_hook_if_defined(self, "service_main");

    if (wait_letting_threads_run(stop_event) != WAIT_OBJECT_0) fail_with_last_error();
    raise_native_failure();
    // The handler may still be waiting for hooks that need the interpreter: never block it.
    if (wait_letting_threads_run(dispatcher_thread) != WAIT_OBJECT_0) fail_with_last_error();
    wait_for_watcher();

    HANDLE stopped = stop_event;
    stop_event = nullptr;
    if (!CloseHandle(stopped)) fail_with_last_error();
    return self;
}

VALUE legacy_mainloop(VALUE self) {
    begin_run();
    return rb_ensure(mainloop_body, self, end_run, Qnil);
}

VALUE legacy_state(VALUE) { return UINT2NUM(status.state()); }

VALUE legacy_running_p(VALUE) { return state_is_running(status.state()) ? Qtrue : Qfalse; }

VALUE legacy_alloc(VALUE klass) {
    hook_table = rb_hash_new();
    hook_thread_group = new_thread_group();
    return new_daemon_object(klass);
}

}  // namespace

void legacy_daemon_define_methods(VALUE daemon_class, VALUE error_class) {
    daemon_error = error_class;
    rb_gc_register_address(&daemon_error);
    rb_gc_register_address(&hook_table);
    rb_gc_register_address(&hook_thread_group);

    rb_define_alloc_func(daemon_class, legacy_alloc);
    rb_define_method(daemon_class, "mainloop", RUBY_METHOD_FUNC(legacy_mainloop), 0);
    rb_define_method(daemon_class, "state", RUBY_METHOD_FUNC(legacy_state), 0);
    rb_define_method(daemon_class, "running?", RUBY_METHOD_FUNC(legacy_running_p), 0);
}

void legacy_daemon_init_lock(void) { InitializeCriticalSection(&control_lock); }

void legacy_daemon_define_constants(VALUE daemon_class) { define_state_constants(daemon_class); }
