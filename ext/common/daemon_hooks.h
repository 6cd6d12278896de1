// What both Win32::Daemon classes (the daemon module's and the service module's older one)
// share: the hook table and hook threads, the status record, the status line and the state
// mapping, the control word and the record of a run's handles. Header-only, so each
// extension carries its own hidden copy; leans on the Win32 service and kernel calls and the
// interpreter's C interface.
#ifndef KY_EXT_DAEMON_HOOKS_H
#define KY_EXT_DAEMON_HOOKS_H

#include <windows.h>
#include <handleapi.h>
#include <synchapi.h>

#include <atomic>
#include <mutex>

#include <ruby.h>

#include "ruby_compat.h"

namespace daemon_hooks {

// Not a platform state: the daemon classes' "not yet started".
inline constexpr DWORD SERVICE_IDLE = 0;

struct HookMethod {
    DWORD code;
    const char *name;
};

// In the order mainloop tests them.
inline constexpr HookMethod hook_methods[] = {
    {SERVICE_CONTROL_STOP, "service_stop"},
    {SERVICE_CONTROL_PAUSE, "service_pause"},
    {SERVICE_CONTROL_CONTINUE, "service_resume"},
    {SERVICE_CONTROL_INTERROGATE, "service_interrogate"},
    {SERVICE_CONTROL_SHUTDOWN, "service_shutdown"},
    {SERVICE_CONTROL_PARAMCHANGE, "service_paramchange"},
    {SERVICE_CONTROL_NETBINDADD, "service_netbindadd"},
    {SERVICE_CONTROL_NETBINDREMOVE, "service_netbindremove"},
    {SERVICE_CONTROL_NETBINDENABLE, "service_netbindenable"},
    {SERVICE_CONTROL_NETBINDDISABLE, "service_netbinddisable"},
};

// Stores [obj, method id as Integer] under each code whose hook obj responds to.
inline void fill_hook_table(VALUE table, VALUE obj) {
    for (const HookMethod &hook : hook_methods) {
        ID id = rb_intern(hook.name);
        if (!rb_respond_to(obj, id)) continue;
        rb_hash_aset(table, UINT2NUM(hook.code), rb_assoc_new(obj, ULL2NUM(id)));
    }
}

// The entry for code, or nil. Ruby code may have put anything into the table, so nothing
// here calls back into Ruby or trusts the shape of what it finds.
inline VALUE hook_for(VALUE table, DWORD code) {
    if (!RB_TYPE_P(table, T_HASH)) return Qnil;
    return rb_hash_lookup2(table, UINT2NUM(code), Qnil);
}

// The method id of a well-formed entry, or 0. An Integer that names no existing symbol is
// refused: handing it to a call would make the interpreter chase a method that cannot exist.
inline ID hook_method_id(VALUE entry) {
    if (!RB_TYPE_P(entry, T_ARRAY) || RARRAY_LEN(entry) != 2) return 0;
    VALUE number = RARRAY_AREF(entry, 1);
    if (!FIXNUM_P(number) || FIX2LONG(number) <= 0) return 0;
    ID id = (ID)FIX2ULONG(number);
    VALUE name = rb_id2str(id);
    if (!name || !RB_TYPE_P(name, T_STRING)) return 0;
    if (rb_check_id(&name) != id) return 0;
    return id;
}

// Thread body: calls the entry's method on its object, no arguments.
inline VALUE run_event_hook(void *arg) {
    VALUE entry = (VALUE)arg;
    if (NIL_P(entry)) return Qnil;
    ID id = hook_method_id(entry);
    if (!id) return Qnil;
    return rb_funcall(RARRAY_AREF(entry, 0), id, 0);
}

// A new interpreter thread's argument is a bare pointer the collector does not see; it is
// kept in a hidden slot of the Thread object so it stays alive until the thread holds it.
inline VALUE start_interpreter_thread(VALUE (*body)(void *), VALUE arg) {
    VALUE thread = rb_thread_create(body, (void *)arg);
    rb_ivar_set(thread, rb_intern("__daemon_arg"), arg);
    return thread;
}

// Starts a hook thread for code when the table holds a usable entry; nil otherwise.
inline VALUE start_hook_thread(VALUE table, DWORD code) {
    VALUE entry = hook_for(table, code);
    if (!hook_method_id(entry)) return Qnil;
    return start_interpreter_thread(run_event_hook, entry);
}

inline bool is_stop_request(DWORD code) {
    return code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN;
}

// The state the control handler reports at once for a control code.
inline DWORD state_for_control(DWORD code) {
    if (is_stop_request(code)) return SERVICE_STOP_PENDING;
    if (code == SERVICE_CONTROL_PAUSE) return SERVICE_PAUSED;
    return SERVICE_RUNNING;
}

// running? answers true while the service may go on working.
inline bool state_is_running(DWORD state) {
    return state == SERVICE_RUNNING || state == SERVICE_PAUSED || state == SERVICE_IDLE;
}

inline SERVICE_STATUS status_record(DWORD state, DWORD exit_code, DWORD check_point, DWORD wait_hint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_START_PENDING
                                    ? 0
                                    : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = exit_code;
    status.dwServiceSpecificExitCode = 0;
    status.dwCheckPoint = check_point;
    status.dwWaitHint = wait_hint;
    return status;
}

// A class's side of the service's status: the state of the last report (what state and
// running? answer), the handle reports go through, and whether the platform has taken a
// STOPPED report. Once it has, the service is over: its status handle is no longer valid
// and a later report could only fail, or bring a stopped service back where the platform
// takes it, so later reports are dropped and the state stays STOPPED. Reports from the
// several threads are made one at a time, so none can overtake the STOPPED one.
class StatusLine {
  public:
    enum class Sent { taken, refused, dropped };

    // A new run: no handle, nothing reported, IDLE.
    void reset() {
        std::lock_guard<std::mutex> hold(lock_);
        state_.store(SERVICE_IDLE);
        handle_.store(nullptr);
        stopped_ = false;
    }

    void set_handle(SERVICE_STATUS_HANDLE handle) { handle_.store(handle); }
    SERVICE_STATUS_HANDLE handle() const { return handle_.load(); }
    DWORD state() const { return state_.load(); }

    // The state is set before the platform call, whatever its outcome; after a refusal the
    // platform's last error is the caller's to read.
    Sent send(DWORD state, DWORD exit_code, DWORD check_point, DWORD wait_hint) {
        SERVICE_STATUS status = status_record(state, exit_code, check_point, wait_hint);
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopped_) return Sent::dropped;
            state_.store(state);
            if (SetServiceStatus(handle_.load(), &status)) {
                stopped_ = state == SERVICE_STOPPED;
                return Sent::taken;
            }
            error = GetLastError();
        }
        SetLastError(error);
        return Sent::refused;
    }

  private:
    std::mutex lock_;
    std::atomic<DWORD> state_{SERVICE_IDLE};
    std::atomic<SERVICE_STATUS_HANDLE> handle_{nullptr};
    bool stopped_ = false;  // under lock_
};

// A Win32::Daemon object wraps nothing: no record, no mark, no free.
inline const rb_data_type_t daemon_data_type = {
    .wrap_struct_name = "Win32::Daemon",
    .function = {},
    .parent = nullptr,
    .data = nullptr,
    .flags = RUBY_TYPED_FREE_IMMEDIATELY,
};

inline VALUE new_daemon_object(VALUE klass) { return TypedData_Wrap_Struct(klass, &daemon_data_type, nullptr); }

// The state constants both classes define after VERSION, in their order.
inline void define_state_constants(VALUE daemon_class) {
    rb_define_const(daemon_class, "CONTINUE_PENDING", INT2FIX(SERVICE_CONTINUE_PENDING));
    rb_define_const(daemon_class, "PAUSE_PENDING", INT2FIX(SERVICE_PAUSE_PENDING));
    rb_define_const(daemon_class, "PAUSED", INT2FIX(SERVICE_PAUSED));
    rb_define_const(daemon_class, "RUNNING", INT2FIX(SERVICE_RUNNING));
    rb_define_const(daemon_class, "START_PENDING", INT2FIX(SERVICE_START_PENDING));
    rb_define_const(daemon_class, "STOP_PENDING", INT2FIX(SERVICE_STOP_PENDING));
    rb_define_const(daemon_class, "STOPPED", INT2FIX(SERVICE_STOPPED));
    rb_define_const(daemon_class, "IDLE", INT2FIX(SERVICE_IDLE));
}

// Closes a handle the run owns and forgets it; an empty cell is left alone.
inline void close_run_handle(HANDLE &handle) {
    if (!handle) return;
    CloseHandle(handle);
    handle = nullptr;
}

// True when a thread handle's thread has ended (or there is none).
inline bool thread_has_ended(HANDLE thread) {
    return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Waits on a native thread in steps until the handle is signalled, or until `raised` (a
// flag set with the event, for an event that may have failed to be set) is true; false
// when a wait fails.
inline bool wait_in_steps(HANDLE handle, DWORD step_ms, const std::atomic<bool> *raised = nullptr) {
    for (;;) {
        if (raised && raised->load()) return true;
        DWORD result = WaitForSingleObject(handle, step_ms);
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_TIMEOUT) return false;
    }
}

// Waits on an interpreter thread by zero-time tests with a polling yield between them, so
// the other interpreter threads run meanwhile; a thread that is alone waits a little
// natively instead of spinning. The wait's own result: WAIT_OBJECT_0 or a failure, never
// WAIT_TIMEOUT.
inline DWORD wait_letting_threads_run(HANDLE handle) {
    for (;;) {
        DWORD result = WaitForSingleObject(handle, rb_thread_alone() ? 10 : 0);
        if (result != WAIT_TIMEOUT) return result;
        compat_thread_polling();
    }
}

// The control word: the last code the handler stored and the watcher has not taken.
inline void store_control(CRITICAL_SECTION &lock, DWORD &pending, DWORD code) {
    EnterCriticalSection(&lock);
    pending = code;  // a code not yet taken is overwritten
    LeaveCriticalSection(&lock);
}

// Takes the pending code; a code for which `stays` answers true is left in place.
inline DWORD take_control(CRITICAL_SECTION &lock, DWORD &pending, bool (*stays)(DWORD)) {
    EnterCriticalSection(&lock);
    DWORD code = pending;
    if (!stays(code)) pending = 0;
    LeaveCriticalSection(&lock);
    return code;
}

// One class's native handles of a mainloop run and its interpreter-side bookkeeping. The
// handles are made by mainloop before any native thread of the run starts, and closed
// once none of the run's threads can touch them any more: when the run ends with its
// threads gone, or else when the next run begins. A run whose threads still live keeps
// the process-wide state, so a second mainloop is refused rather than overwrite it.
struct DaemonRun {
    HANDLE events[3] = {};  // the class's three events, in the order they are made
    HANDLE dispatcher_thread = nullptr;
    bool mainloop_active = false;  // these two only with the interpreter lock held
    bool watcher_alive = false;

    bool threads_ended() const { return !watcher_alive && thread_has_ended(dispatcher_thread); }

    void release_handles() {
        for (HANDLE &event : events) close_run_handle(event);
        close_run_handle(dispatcher_thread);
    }

    // False while an earlier run is active or its threads live.
    bool begin() {
        if (mainloop_active || !threads_ended()) return false;
        release_handles();
        mainloop_active = true;
        return true;
    }

    void end() {
        mainloop_active = false;
        if (threads_ended()) release_handles();
    }

    // Manual-reset and unsignalled, in order; false (the last error set) when one fails.
    bool create_events() {
        for (HANDLE &event : events) {
            event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!event) return false;
        }
        return true;
    }
};

// The dispatch table of a service of its own process: the platform runs it under the name
// it was started with, so the entry's name stays empty.
inline char service_table_name[] = "";

}  // namespace daemon_hooks

#endif
