// Test-only Ruby module ScmControl, the one steering module of the extension suites: the
// service manager stand-in's seeding, faults (kernel calls too, through the preloaded
// kernel_fault interposer), call log, counts, starts, controls, waits and status reports.
// Waits run without the interpreter lock, except a batch of controls (send_controls).
#include <ruby.h>
#include <ruby/thread.h>

#include <standin/scm_control.h>

#include <dlfcn.h>
#include <string.h>

#include "ruby_compat.h"

namespace {

VALUE opt(VALUE opts, const char *key) {
  return NIL_P(opts) ? Qnil : rb_hash_aref(opts, ID2SYM(rb_intern(key)));
}

const char *opt_text(VALUE opts, const char *key, VALUE *keep) {
  *keep = opt(opts, key);
  return NIL_P(*keep) ? nullptr : StringValueCStr(*keep);
}

DWORD opt_number(VALUE opts, const char *key, DWORD fallback) {
  VALUE v = opt(opts, key);
  return NIL_P(v) ? fallback : NUM2UINT(v);
}

void check(DWORD error, const char *what) {
  if (error != 0) {
    rb_raise(rb_eRuntimeError, "%s failed: %u", what, error);
  }
}

VALUE status_array(const SERVICE_STATUS &st) {
  VALUE m[7] = {UINT2NUM(st.dwServiceType),     UINT2NUM(st.dwCurrentState),
                UINT2NUM(st.dwControlsAccepted), UINT2NUM(st.dwWin32ExitCode),
                UINT2NUM(st.dwServiceSpecificExitCode), UINT2NUM(st.dwCheckPoint),
                UINT2NUM(st.dwWaitHint)};
  return rb_ary_new_from_values(7, m);
}

VALUE ctl_reset(VALUE) {
  check(scm_reset(), "scm_reset");
  return Qnil;
}

// add_service(name, display_name:, type:, start_type:, error_control:, binary_path:,
//             group:, dependencies: [..], start_name:, description:)
VALUE ctl_add_service(int argc, VALUE *argv, VALUE) {
  VALUE name = Qnil;
  VALUE opts = Qnil;
  rb_scan_args(argc, argv, "1:", &name, &opts);
  VALUE keep[7];
  scm_service_spec spec{};
  spec.name = StringValueCStr(name);
  spec.display_name = opt_text(opts, "display_name", &keep[0]);
  spec.service_type = opt_number(opts, "type", 0);
  spec.start_type = opt_number(opts, "start_type", SERVICE_NO_CHANGE);
  spec.error_control = opt_number(opts, "error_control", SERVICE_ERROR_NORMAL);
  spec.binary_path = opt_text(opts, "binary_path", &keep[1]);
  spec.load_order_group = opt_text(opts, "group", &keep[2]);
  spec.start_name = opt_text(opts, "start_name", &keep[3]);
  spec.description = opt_text(opts, "description", &keep[4]);
  keep[5] = opt(opts, "dependencies");
  keep[6] = Qnil;
  if (!NIL_P(keep[5])) {
    VALUE list = rb_str_new(nullptr, 0);
    for (long i = 0; i < RARRAY_LEN(keep[5]); ++i) {
      VALUE dep = rb_ary_entry(keep[5], i);
      rb_str_cat_cstr(list, StringValueCStr(dep));
      rb_str_cat(list, "", 1);
    }
    rb_str_cat(list, "", 1);
    keep[6] = list;
    spec.dependencies = RSTRING_PTR(list);
  }
  check(scm_add_service(&spec), "scm_add_service");
  RB_GC_GUARD(name);
  for (VALUE &v : keep) {
    RB_GC_GUARD(v);
  }
  return Qnil;
}

// set_status(name, state:, accepted:, exit_code:, specific_exit_code:, check_point:,
//            wait_hint:, type:)
VALUE ctl_set_status(int argc, VALUE *argv, VALUE) {
  VALUE name = Qnil;
  VALUE opts = Qnil;
  rb_scan_args(argc, argv, "1:", &name, &opts);
  SERVICE_STATUS st{};
  check(scm_get_status(StringValueCStr(name), &st), "scm_get_status");
  st.dwServiceType = opt_number(opts, "type", st.dwServiceType);
  st.dwCurrentState = opt_number(opts, "state", st.dwCurrentState);
  st.dwControlsAccepted = opt_number(opts, "accepted", st.dwControlsAccepted);
  st.dwWin32ExitCode = opt_number(opts, "exit_code", st.dwWin32ExitCode);
  st.dwServiceSpecificExitCode = opt_number(opts, "specific_exit_code", st.dwServiceSpecificExitCode);
  st.dwCheckPoint = opt_number(opts, "check_point", st.dwCheckPoint);
  st.dwWaitHint = opt_number(opts, "wait_hint", st.dwWaitHint);
  check(scm_set_status(StringValueCStr(name), &st), "scm_set_status");
  return Qnil;
}

VALUE ctl_status(VALUE, VALUE name) {
  SERVICE_STATUS st{};
  if (scm_get_status(StringValueCStr(name), &st) != 0) {
    return Qnil;
  }
  return status_array(st);
}

VALUE ctl_exists(VALUE, VALUE name) { return scm_service_exists(StringValueCStr(name)) ? Qtrue : Qfalse; }
VALUE ctl_marked(VALUE, VALUE name) { return scm_service_marked(StringValueCStr(name)) ? Qtrue : Qfalse; }

VALUE ctl_password(VALUE, VALUE name) {
  char buf[1024];
  if (scm_service_password(StringValueCStr(name), buf, sizeof buf) != 0) {
    return Qnil;
  }
  return rb_str_new_cstr(buf);
}

VALUE ctl_start_args(VALUE, VALUE name) {
  char buf[8192];
  int count = scm_service_start_args(StringValueCStr(name), buf, sizeof buf);
  if (count < 0) {
    return Qnil;
  }
  VALUE args = rb_ary_new();
  if (count == 0) {
    return args;
  }
  for (char *p = buf;;) {
    char *end = strchr(p, '\n');
    rb_ary_push(args, end ? rb_str_new(p, end - p) : rb_str_new_cstr(p));
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  return args;
}

VALUE ctl_set_manager_grant(VALUE, VALUE mask) {
  scm_set_manager_grant(NUM2UINT(mask));
  return mask;
}

VALUE ctl_set_service_grant(VALUE, VALUE name, VALUE mask) {
  check(scm_set_service_grant(StringValueCStr(name), NUM2UINT(mask)), "scm_set_service_grant");
  return Qnil;
}

// fail(call, error, skip: 0, count: 0, service: nil)
VALUE ctl_fail(int argc, VALUE *argv, VALUE) {
  VALUE call = Qnil;
  VALUE error = Qnil;
  VALUE opts = Qnil;
  rb_scan_args(argc, argv, "2:", &call, &error, &opts);
  VALUE keep = Qnil;
  const char *service = opt_text(opts, "service", &keep);
  scm_fail(StringValueCStr(call), NUM2UINT(error), opt_number(opts, "skip", 0), opt_number(opts, "count", 0),
           service);
  RB_GC_GUARD(keep);
  return Qnil;
}

VALUE ctl_clear_faults(VALUE) {
  scm_clear_faults();
  return Qnil;
}

// Each call as [call, service, detail, error].
VALUE ctl_calls(VALUE) {
  VALUE list = rb_ary_new();
  scm_call_record record;
  for (size_t i = 0; scm_call_at(i, &record) == 0; ++i) {
    VALUE m[4] = {rb_str_new_cstr(record.call), rb_str_new_cstr(record.service), rb_str_new_cstr(record.detail),
                  UINT2NUM(record.error)};
    rb_ary_push(list, rb_ary_new_from_values(4, m));
  }
  return list;
}

// How many calls of that name the log holds, without copying the log out.
VALUE ctl_call_count(VALUE, VALUE name) { return SIZET2NUM(scm_calls_named(StringValueCStr(name))); }

VALUE ctl_clear_calls(VALUE) {
  scm_clear_calls();
  return Qnil;
}

VALUE ctl_open_handles(VALUE) { return INT2NUM(scm_open_handles()); }
VALUE ctl_local_allocs(VALUE) { return INT2NUM(scm_local_allocs()); }

VALUE ctl_set_message_text(VALUE, VALUE code, VALUE text) {
  scm_set_message_text(NUM2UINT(code), NIL_P(text) ? nullptr : StringValueCStr(text));
  return Qnil;
}

VALUE ctl_host_service(VALUE, VALUE name) { return UINT2NUM(scm_host_service(StringValueCStr(name))); }

VALUE ctl_start_service(int argc, VALUE *argv, VALUE) {
  VALUE name = Qnil;
  VALUE rest = Qnil;
  rb_scan_args(argc, argv, "1*", &name, &rest);
  long n = RARRAY_LEN(rest);
  VALUE holder = 0;
  const char **args = ALLOCV_N(const char *, holder, n > 0 ? n : 1);
  for (long i = 0; i < n; ++i) {
    VALUE arg = rb_ary_entry(rest, i);
    args[i] = StringValueCStr(arg);
    rb_ary_store(rest, i, arg);
  }
  DWORD error = scm_start_service(StringValueCStr(name), static_cast<DWORD>(n), args);
  ALLOCV_END(holder);
  RB_GC_GUARD(rest);
  check(error, "scm_start_service");
  return Qnil;
}

// send_controls(name, codes, wait_ms = 0): hands the codes to the handler in order in one
// call that keeps the interpreter lock, so no interpreter thread of the module under test
// sees one code before the next has arrived. With a positive wait_ms it also waits, the
// lock still held, until the handler has taken them all: only for controls whose handling
// needs no interpreter thread. The first error, WAIT_TIMEOUT, or 0.
VALUE ctl_send_controls(int argc, VALUE *argv, VALUE) {
  VALUE name = Qnil;
  VALUE codes = Qnil;
  VALUE wait_ms = Qnil;
  rb_scan_args(argc, argv, "21", &name, &codes, &wait_ms);
  Check_Type(codes, T_ARRAY);
  const char *service = StringValueCStr(name);
  for (long i = 0; i < RARRAY_LEN(codes); ++i) {
    DWORD error = scm_send_control(service, NUM2UINT(rb_ary_entry(codes, i)));
    if (error != 0) {
      return UINT2NUM(error);
    }
  }
  DWORD limit = NIL_P(wait_ms) ? 0 : NUM2UINT(wait_ms);
  DWORD result = limit == 0 ? 0 : scm_wait_controls_done(service, limit);
  RB_GC_GUARD(name);
  return UINT2NUM(result);
}

struct WaitCall {
  int kind;  // 0 state, 1 reports, 2 controls done
  const char *name;
  DWORD value;
  DWORD timeout_ms;
  DWORD result;
};

void *run_wait(void *data) {
  auto *w = static_cast<WaitCall *>(data);
  switch (w->kind) {
    case 0:
      w->result = scm_wait_state(w->name, w->value, w->timeout_ms);
      break;
    case 1:
      w->result = scm_wait_reports(w->name, w->value, w->timeout_ms);
      break;
    default:
      w->result = scm_wait_controls_done(w->name, w->timeout_ms);
      break;
  }
  return nullptr;
}

VALUE wait_without_lock(int kind, VALUE name, DWORD value, VALUE timeout_ms) {
  WaitCall w{kind, StringValueCStr(name), value, NUM2UINT(timeout_ms), WAIT_TIMEOUT};
  rb_thread_call_without_gvl(run_wait, &w, RUBY_UBF_IO, nullptr);
  RB_GC_GUARD(name);
  return w.result == 0 ? Qtrue : Qfalse;
}

VALUE ctl_wait_state(VALUE, VALUE name, VALUE state, VALUE timeout_ms) {
  return wait_without_lock(0, name, NUM2UINT(state), timeout_ms);
}

VALUE ctl_wait_reports(VALUE, VALUE name, VALUE count, VALUE timeout_ms) {
  return wait_without_lock(1, name, NUM2UINT(count), timeout_ms);
}

VALUE ctl_wait_controls_done(VALUE, VALUE name, VALUE timeout_ms) {
  return wait_without_lock(2, name, 0, timeout_ms);
}

// Event and thread handles left open, as the kernel interposer counts them; nil when
// the process runs without it.
VALUE ctl_kernel_handles(VALUE) {
  using Count = int (*)(void);
  auto count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "kernel_fault_open_handles"));
  return count ? INT2NUM(count()) : Qnil;
}

VALUE ctl_dispatcher_running(VALUE) { return scm_dispatcher_running() ? Qtrue : Qfalse; }

VALUE ctl_status_reports(VALUE, VALUE name) {
  const char *text = StringValueCStr(name);
  VALUE list = rb_ary_new();
  SERVICE_STATUS st;
  for (size_t i = 0; scm_status_report_at(text, i, &st) == 0; ++i) {
    rb_ary_push(list, status_array(st));
  }
  RB_GC_GUARD(name);
  return list;
}

}  // namespace

KY_EXT_INIT(scm_control) {
  VALUE m = rb_define_module("ScmControl");
  rb_define_module_function(m, "reset", RUBY_METHOD_FUNC(ctl_reset), 0);
  rb_define_module_function(m, "add_service", RUBY_METHOD_FUNC(ctl_add_service), -1);
  rb_define_module_function(m, "set_status", RUBY_METHOD_FUNC(ctl_set_status), -1);
  rb_define_module_function(m, "status", RUBY_METHOD_FUNC(ctl_status), 1);
  rb_define_module_function(m, "exists?", RUBY_METHOD_FUNC(ctl_exists), 1);
  rb_define_module_function(m, "marked?", RUBY_METHOD_FUNC(ctl_marked), 1);
  rb_define_module_function(m, "password", RUBY_METHOD_FUNC(ctl_password), 1);
  rb_define_module_function(m, "start_args", RUBY_METHOD_FUNC(ctl_start_args), 1);
  rb_define_module_function(m, "manager_grant=", RUBY_METHOD_FUNC(ctl_set_manager_grant), 1);
  rb_define_module_function(m, "set_service_grant", RUBY_METHOD_FUNC(ctl_set_service_grant), 2);
  rb_define_module_function(m, "fail", RUBY_METHOD_FUNC(ctl_fail), -1);
  rb_define_module_function(m, "clear_faults", RUBY_METHOD_FUNC(ctl_clear_faults), 0);
  rb_define_module_function(m, "calls", RUBY_METHOD_FUNC(ctl_calls), 0);
  rb_define_module_function(m, "call_count", RUBY_METHOD_FUNC(ctl_call_count), 1);
  rb_define_module_function(m, "clear_calls", RUBY_METHOD_FUNC(ctl_clear_calls), 0);
  rb_define_module_function(m, "open_handles", RUBY_METHOD_FUNC(ctl_open_handles), 0);
  rb_define_module_function(m, "local_allocs", RUBY_METHOD_FUNC(ctl_local_allocs), 0);
  rb_define_module_function(m, "kernel_handles", RUBY_METHOD_FUNC(ctl_kernel_handles), 0);
  rb_define_module_function(m, "set_message_text", RUBY_METHOD_FUNC(ctl_set_message_text), 2);
  rb_define_module_function(m, "host_service", RUBY_METHOD_FUNC(ctl_host_service), 1);
  rb_define_module_function(m, "start_service", RUBY_METHOD_FUNC(ctl_start_service), -1);
  rb_define_module_function(m, "send_controls", RUBY_METHOD_FUNC(ctl_send_controls), -1);
  rb_define_module_function(m, "wait_state", RUBY_METHOD_FUNC(ctl_wait_state), 3);
  rb_define_module_function(m, "wait_reports", RUBY_METHOD_FUNC(ctl_wait_reports), 3);
  rb_define_module_function(m, "wait_controls_done", RUBY_METHOD_FUNC(ctl_wait_controls_done), 2);
  rb_define_module_function(m, "dispatcher_running?", RUBY_METHOD_FUNC(ctl_dispatcher_running), 0);
  rb_define_module_function(m, "status_reports", RUBY_METHOD_FUNC(ctl_status_reports), 1);
}
