// Test-only extension DaemonProbe: steers the simulated service manager from the daemon
// tests (starting a service in this process, delivering control codes, reading the status
// reports, injecting faults). Every call keeps the interpreter lock, so a batch of controls
// reaches the handler before any interpreter thread of the daemon gets to run.
#include <windows.h>

#include <standin/scm_control.h>
#include <standin/win32_control.h>

#include <dlfcn.h>

#include <ruby.h>

#include "ruby_compat.h"

namespace {

const char *text_of(VALUE *value) { return StringValueCStr(*value); }

VALUE probe_reset(VALUE) { return UINT2NUM(scm_reset()); }

VALUE probe_host_service(VALUE, VALUE name) { return UINT2NUM(scm_host_service(text_of(&name))); }

// start_service(name, args): queues a start that the next dispatcher picks up.
VALUE probe_start_service(VALUE, VALUE name, VALUE args) {
    Check_Type(args, T_ARRAY);
    long count = RARRAY_LEN(args);
    const char **argv = ALLOCA_N(const char *, count + 1);
    for (long i = 0; i < count; ++i) {
        VALUE arg = rb_ary_entry(args, i);
        argv[i] = text_of(&arg);
        RB_GC_GUARD(arg);
    }
    RB_GC_GUARD(args);
    return UINT2NUM(scm_start_service(text_of(&name), (DWORD)count, argv));
}

// send_controls(name, codes, wait_ms): hands each code to the handler in order; with a
// positive wait_ms also waits until the handler has been called for all of them. The
// result is the first error code, or 0.
VALUE probe_send_controls(VALUE, VALUE name, VALUE codes, VALUE wait_ms) {
    Check_Type(codes, T_ARRAY);
    const char *service = text_of(&name);
    for (long i = 0; i < RARRAY_LEN(codes); ++i) {
        DWORD error = scm_send_control(service, NUM2UINT(rb_ary_entry(codes, i)));
        if (error) return UINT2NUM(error);
    }
    DWORD limit = NUM2UINT(wait_ms);
    if (limit == 0) return INT2FIX(0);
    return UINT2NUM(scm_wait_controls_done(service, limit));
}

VALUE status_array(const SERVICE_STATUS &status) {
    return rb_ary_new_from_args(7, UINT2NUM(status.dwServiceType), UINT2NUM(status.dwCurrentState),
                                UINT2NUM(status.dwControlsAccepted), UINT2NUM(status.dwWin32ExitCode),
                                UINT2NUM(status.dwServiceSpecificExitCode), UINT2NUM(status.dwCheckPoint),
                                UINT2NUM(status.dwWaitHint));
}

// reports(name): every status report of the service, each as the seven record fields.
VALUE probe_reports(VALUE, VALUE name) {
    const char *service = text_of(&name);
    VALUE list = rb_ary_new();
    size_t count = scm_status_report_count(service);
    for (size_t i = 0; i < count; ++i) {
        SERVICE_STATUS status{};
        if (scm_status_report_at(service, i, &status)) break;
        rb_ary_push(list, status_array(status));
    }
    return list;
}

// set_state(name, state): makes the service's current state what the test needs, as if
// the service had reported it (no report is recorded).
VALUE probe_set_state(VALUE, VALUE name, VALUE state) {
    SERVICE_STATUS status{};
    const char *service = text_of(&name);
    if (DWORD error = scm_get_status(service, &status)) return UINT2NUM(error);
    status.dwCurrentState = NUM2UINT(state);
    return UINT2NUM(scm_set_status(service, &status));
}

VALUE probe_status(VALUE, VALUE name) {
    SERVICE_STATUS status{};
    if (scm_get_status(text_of(&name), &status)) return Qnil;
    return status_array(status);
}

// fail(call, error, skip, count, service_or_nil)
VALUE probe_fail(VALUE, VALUE call, VALUE error, VALUE skip, VALUE count, VALUE service) {
    const char *only = NIL_P(service) ? nullptr : text_of(&service);
    scm_fail(text_of(&call), NUM2UINT(error), NUM2UINT(skip), NUM2UINT(count), only);
    return Qnil;
}

VALUE probe_clear_faults(VALUE) {
    scm_clear_faults();
    return Qnil;
}

// fail_kernel_calls("CreateThread,..." or nil): kernel calls that fail from now on.
VALUE probe_fail_kernel_calls(VALUE, VALUE names) {
    KyStandinSetFailingCalls(NIL_P(names) ? nullptr : text_of(&names));
    return Qnil;
}

// arm_wait_fault(multiple, timeout, error, this_thread_only): arms the preloaded wait
// interposer; raises when the child was started without it.
VALUE probe_arm_wait_fault(VALUE, VALUE multiple, VALUE timeout, VALUE error, VALUE this_thread_only) {
    using Arm = void (*)(int, DWORD, DWORD, int);
    auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "wait_fault_arm"));
    if (!arm) rb_raise(rb_eRuntimeError, "the wait interposer is not preloaded");
    arm(RTEST(multiple), NUM2UINT(timeout), NUM2UINT(error), RTEST(this_thread_only));
    return Qnil;
}

VALUE probe_dispatcher_running(VALUE) { return scm_dispatcher_running() ? Qtrue : Qfalse; }

VALUE probe_calls_named(VALUE, VALUE call) { return SIZET2NUM(scm_calls_named(text_of(&call))); }

}  // namespace

KY_EXT_INIT(daemon_probe) {
    VALUE probe = rb_define_module("DaemonProbe");
    rb_define_module_function(probe, "reset", RUBY_METHOD_FUNC(probe_reset), 0);
    rb_define_module_function(probe, "host_service", RUBY_METHOD_FUNC(probe_host_service), 1);
    rb_define_module_function(probe, "start_service", RUBY_METHOD_FUNC(probe_start_service), 2);
    rb_define_module_function(probe, "send_controls", RUBY_METHOD_FUNC(probe_send_controls), 3);
    rb_define_module_function(probe, "reports", RUBY_METHOD_FUNC(probe_reports), 1);
    rb_define_module_function(probe, "status", RUBY_METHOD_FUNC(probe_status), 1);
    rb_define_module_function(probe, "set_state", RUBY_METHOD_FUNC(probe_set_state), 2);
    rb_define_module_function(probe, "fail", RUBY_METHOD_FUNC(probe_fail), 5);
    rb_define_module_function(probe, "clear_faults", RUBY_METHOD_FUNC(probe_clear_faults), 0);
    rb_define_module_function(probe, "fail_kernel_calls", RUBY_METHOD_FUNC(probe_fail_kernel_calls), 1);
    rb_define_module_function(probe, "arm_wait_fault", RUBY_METHOD_FUNC(probe_arm_wait_fault), 4);
    rb_define_module_function(probe, "dispatcher_running?", RUBY_METHOD_FUNC(probe_dispatcher_running), 0);
    rb_define_module_function(probe, "calls_named", RUBY_METHOD_FUNC(probe_calls_named), 1);
}
