// The Ruby module `service`: Win32::Service over the Service Control Manager (objects that
// own one manager handle, and class methods that act on services by name), its error
// classes, record types and constants. The older Win32::Daemon is bound from legacy_daemon.
// Ruby raises by longjmp: the functions here hold no C++ object with a destructor across
// an interpreter call, and release platform resources before any raise.
#include <ruby.h>

#include <stdio.h>
#include <string.h>

#include "legacy_daemon.h"
#include "ruby_compat.h"
#include "system_error.h"

namespace {

// Turns Ruby arguments and instance variables into frozen texts and numbers, passes them to the
// Service Control Manager, and turns the answers into Ruby strings, records or exceptions. An
// instance keeps its settings as instance variables, which create_service and configure_service
// read only after their block has run. Methods built on Target open a manager and a service
// handle, make one platform call and close both before raising or building a result. The open and
// services methods run Ruby code while handles and buffers are held, so they keep these in a
// QueryState that rb_ensure releases. The init function must register the error and record classes
// before a method can use them.
constexpr size_t kMessageSize = 1024;
constexpr DWORD kBufferSize = 4096;
constexpr DWORD kEnumBufferSize = 36000;
constexpr DWORD kNameSize = 260;
// With the platform's values this is 16 | 256 = 272, which service_type_text renders as "own
// process, interactive".
constexpr DWORD kDefaultServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;

// These four class references are nil until the init function fills them. It also registers their
// addresses as collector roots, because the collector does not scan C++ globals by itself.
VALUE g_service_error = Qnil;
VALUE g_daemon_error = Qnil;
VALUE g_service_struct = Qnil;
VALUE g_status_struct = Qnil;
// Joins prefix and system text for raise_prefixed. snprintf cuts the result at 1023 bytes plus the
// terminator, so a long text is shortened and cannot overrun the buffer.
char g_message[kMessageSize];

// ---- Errors. Each takes the code read right after the failed call, once every handle
// and buffer of the call has been released.

[[noreturn]] void raise_system(VALUE error_class, DWORD code) {
  // The lookup can itself raise when the system has no text for the code, which is one more reason
  // for callers to release handles first. The text goes through "%s" so that a percent sign in it
  // is not taken as a format directive.
  const char *text = system_error_text(code);
  rb_raise(error_class, "%s", text);
}

[[noreturn]] void raise_prefixed(const char *prefix, DWORD code) {
  const char *text = system_error_text(code);
  snprintf(g_message, sizeof g_message, "%s%s", prefix, text);
  rb_raise(g_service_error, "%s", g_message);
}

// Takes the address so the variable is nulled with the close. Cleanup can then run twice over the
// same variable, as happens when fail_query releases a state and the ensure step releases it
// again.
void close_handle(SC_HANDLE *handle) {
  if (*handle != nullptr) {
    CloseServiceHandle(*handle);
    *handle = nullptr;
  }
}

// Same contract as close_handle, for blocks from LocalAlloc: null is accepted, and the pointer is
// nulled so that a second release does nothing.
void free_local(void **block) {
  if (*block != nullptr) {
    LocalFree(*block);
    *block = nullptr;
  }
}

// ---- The handles of one class method call.

SC_HANDLE open_manager(const char *host, DWORD right, VALUE error_class) {
  // The null second argument selects the default database of active services. On failure there is
  // no handle to release, so raising straight away strands nothing, provided the caller holds
  // nothing else.
  SC_HANDLE manager = OpenSCManagerA(host, nullptr, right);
  if (manager == nullptr) {
    raise_system(error_class, GetLastError());
  }
  return manager;
}

// Opens the service on an open manager; closes the manager and raises when it cannot.
SC_HANDLE open_service(SC_HANDLE *manager, const char *name, DWORD right) {
  SC_HANDLE service = OpenServiceA(*manager, name, right);
  if (service == nullptr) {
    // The code has to be saved before close_handle, since closing the manager is another platform
    // call that may replace the thread's last error.
    DWORD error = GetLastError();
    close_handle(manager);
    raise_system(g_service_error, error);
  }
  return service;
}

// Ends a call after its platform call: the code is read at once, the handles are closed,
// then a failure is raised.
void finish_call(BOOL ok, SC_HANDLE *service, SC_HANDLE *manager, VALUE error_class) {
  // Callers pass the platform call itself as the ok argument, so nothing runs between that call
  // and this read of the last error. On success the function returns with both handles closed and
  // nulled, and the caller can go on to allocate Ruby objects without holding platform resources.
  DWORD error = ok ? 0 : GetLastError();
  close_handle(service);
  close_handle(manager);
  if (!ok) {
    raise_system(error_class, error);
  }
}

// ---- The object: one cell holding the manager handle or none.

struct ServiceCell {
  SC_HANDLE handle;
};

// Run by the collector when the object dies, so it must neither raise nor call Ruby code. The
// result of the close is therefore ignored, unlike in service_close, and a handle that was already
// closed is null and skipped.
void service_free(void *data) {
  auto *cell = static_cast<ServiceCell *>(data);
  close_handle(&cell->handle);
  ruby_xfree(cell);
}

size_t service_memsize(const void *) { return sizeof(ServiceCell); }

// The mark slot is null because the cell holds no Ruby value. Freeing immediately, during the
// sweep, is permitted only while service_free stays clear of Ruby code and of releasing the
// interpreter lock.
const rb_data_type_t kServiceType = {
    "Win32::Service", {nullptr, service_free, service_memsize, nullptr}, nullptr, nullptr, RUBY_TYPED_FREE_IMMEDIATELY};

// The handle is nulled before the cell is wrapped, so an object that is collected without ever
// being initialized closes nothing.
VALUE service_alloc(VALUE klass) {
  auto *cell = static_cast<ServiceCell *>(ruby_xmalloc(sizeof(ServiceCell)));
  cell->handle = nullptr;
  return TypedData_Wrap_Struct(klass, &kServiceType, cell);
}

// Raises TypeError when self is not an object of this type, so callers can use the cell without
// checking it. The handle inside may still be null, before initialize or after close.
ServiceCell *cell_of(VALUE self) { return static_cast<ServiceCell *>(rb_check_typeddata(self, &kServiceType)); }

// ---- Conversions.

// A text for the platform that later conversions cannot pull away: the value is replaced
// by a frozen copy, so Ruby code run by a later to_str or to_int (which may change the
// original string) leaves these bytes as they were converted.
const char *stable_text(VALUE *value) {
  // The returned pointer points into the String now held in *value. It stays valid only while that
  // variable is alive, which is why callers put RB_GC_GUARD on the variable after the last use of
  // the text.
  compat_safe_cstr(value);
  *value = rb_str_new_frozen(*value);
  return RSTRING_PTR(*value);
}

const char *text_or_null(VALUE *value) { return NIL_P(*value) ? nullptr : stable_text(value); }

// The same for a text that also becomes an attribute: *value is left as the converted
// String (still the caller's to change), *copy holds the frozen bytes the platform gets.
const char *attribute_text(VALUE *value, VALUE *copy) {
  // For nil both values stay nil and the platform gets a null pointer. Otherwise the conversion
  // happens once, so the attribute and the platform text come from the same to_str result.
  if (!NIL_P(*value)) {
    compat_safe_cstr(value);
  }
  *copy = *value;
  return text_or_null(copy);
}

// Nil means "not given" and selects the fallback. configure_service passes SERVICE_NO_CHANGE here,
// so a nil attribute leaves that setting of the service as it is.
DWORD number_or(VALUE value, DWORD fallback) { return NIL_P(value) ? fallback : compat_num2long32(value); }

// Null and empty texts both become nil, which is how records from services show a missing value.
// The attributes filled by open_query differ: there a missing path, display name or start name
// becomes an empty String.
VALUE string_or_nil(const char *text) { return text != nullptr && *text != '\0' ? rb_str_new_cstr(text) : Qnil; }

// The platform's double-NUL list of the names, in a String the collector owns. Each
// element is converted once and frozen, so the sizes summed are the bytes copied.
VALUE array_to_multi_sz(VALUE array) {
  // For ["a", "bc"] the size is 1 + 2 + 3 = 6 and the bytes are a, NUL, b, c, NUL, NUL. An empty
  // array gives a size of 1, a lone NUL, which the platform reads as an empty list.
  VALUE names = rb_ary_new();
  // The length is read again on each pass because converting an element can run Ruby code that
  // changes the caller's array. The later loops use only the private names array, which no such
  // code can reach.
  for (long i = 0; i < RARRAY_LEN(array); ++i) {
    VALUE name = rb_ary_entry(array, i);
    stable_text(&name);
    rb_ary_push(names, name);
  }
  long size = 1;
  for (long i = 0; i < RARRAY_LEN(names); ++i) {
    size += RSTRING_LEN(RARRAY_AREF(names, i)) + 1;
  }
  VALUE list = rb_str_new(nullptr, size);
  char *cursor = RSTRING_PTR(list);
  // Zeroing the whole block supplies the NUL after each name and the final one, so the copy loop
  // only has to skip a byte past each name.
  memset(cursor, 0, static_cast<size_t>(size));
  for (long i = 0; i < RARRAY_LEN(names); ++i) {
    VALUE name = RARRAY_AREF(names, i);
    memcpy(cursor, RSTRING_PTR(name), static_cast<size_t>(RSTRING_LEN(name)));
    cursor += RSTRING_LEN(name) + 1;
  }
  RB_GC_GUARD(names);
  return list;
}

// @dependencies as a list: nil gives none; anything but an Array is refused.
VALUE dependency_list(VALUE self) {
  // Nil and an empty Array mean different things to configure_service: nil becomes a null pointer
  // that leaves the service's dependencies alone, while an empty Array becomes an empty list that
  // removes them.
  VALUE deps = rb_iv_get(self, "@dependencies");
  if (NIL_P(deps)) {
    return Qnil;
  }
  Check_Type(deps, T_ARRAY);
  return array_to_multi_sz(deps);
}

// Reverses array_to_multi_sz: each step moves past one name and its NUL, and an empty name marks
// the end. For a, NUL, b, c, NUL, NUL the pointer visits offsets 0 and 2 and stops at 5. A null or
// empty list gives nil, not an empty Array.
VALUE multi_sz_to_array(const char *list) {
  if (list == nullptr) {
    return Qnil;
  }
  VALUE array = rb_ary_new();
  for (const char *p = list; *p != '\0'; p += strlen(p) + 1) {
    rb_ary_push(array, rb_str_new_cstr(p));
  }
  return RARRAY_LEN(array) == 0 ? Qnil : array;
}

struct ValueText {
  DWORD value;
  const char *text;
};

// Matches the whole value, not single bits, so a combination needs a row of its own. A value
// without a row gives nil, and no error is raised.
template <size_t N>
VALUE lookup_text(const ValueText (&table)[N], DWORD value) {
  for (const ValueText &entry : table) {
    if (entry.value == value) {
      return rb_str_new_cstr(entry.text);
    }
  }
  return Qnil;
}

// Combined types have their own rows: 48 is 16 | 32, and 272 and 288 are 16 and 32 with the
// interactive bit 256 added. A combination that is not listed reads as nil.
VALUE service_type_text(DWORD type) {
  static const ValueText kTypes[] = {
      {1, "kernel driver"}, {2, "filesystem driver"}, {8, "recognizer driver"}, {11, "driver"},
      {16, "own process"},  {32, "share process"},    {48, "win32"},
      {272, "own process, interactive"},              {288, "share process, interactive"},
      {319, "all"}};
  return lookup_text(kTypes, type);
}

VALUE state_text(DWORD state) {
  static const ValueText kStates[] = {{1, "stopped"},          {2, "start pending"}, {3, "stop pending"},
                                      {4, "running"},          {5, "continue pending"},
                                      {6, "pause pending"},    {7, "paused"}};
  return lookup_text(kStates, state);
}

VALUE start_type_text(DWORD start) {
  static const ValueText kStarts[] = {
      {0, "boot start"}, {1, "system start"}, {2, "auto start"}, {3, "demand start"}, {4, "disabled"}};
  return lookup_text(kStarts, start);
}

VALUE error_control_text(DWORD error) {
  static const ValueText kErrors[] = {{0, "ignore"}, {1, "normal"}, {2, "severe"}, {3, "critical"}};
  return lookup_text(kErrors, error);
}

// Tests bits, unlike lookup_text, so one mask can give several texts, in table order and not in
// bit order. A mask of stop (1) and shutdown (4), 5 in all, gives ["shutdown", "stop"]. When none
// of the listed bits is set the result is nil.
VALUE controls_accepted_list(DWORD controls) {
  static const ValueText kFlags[] = {{SERVICE_ACCEPT_NETBINDCHANGE, "netbind change"},
                                     {SERVICE_ACCEPT_PARAMCHANGE, "param change"},
                                     {SERVICE_ACCEPT_PAUSE_CONTINUE, "pause continue"},
                                     {SERVICE_ACCEPT_SHUTDOWN, "shutdown"},
                                     {SERVICE_ACCEPT_STOP, "stop"}};
  VALUE list = rb_ary_new();
  for (const ValueText &flag : kFlags) {
    if (controls & flag.value) {
      rb_ary_push(list, rb_str_new_cstr(flag.text));
    }
  }
  return RARRAY_LEN(list) == 0 ? Qnil : list;
}

VALUE interactive_of(DWORD type) { return (type & SERVICE_INTERACTIVE_PROCESS) ? Qtrue : Qfalse; }

// The seven record members both record types take from a status, in their order: type,
// state, accepted controls, exit code, service-specific exit code, check point, wait hint.
void status_members(const SERVICE_STATUS &status, VALUE *m) {
  // Writes exactly seven slots, so the caller must leave room for them. service_s_status fills
  // m[0] to m[6], and service_record passes m + 2 to fill m[2] to m[8]. The order has to match the
  // member names given to rb_struct_define in the init function.
  m[0] = service_type_text(status.dwServiceType);
  m[1] = state_text(status.dwCurrentState);
  m[2] = controls_accepted_list(status.dwControlsAccepted);
  m[3] = UINT2NUM(status.dwWin32ExitCode);
  m[4] = UINT2NUM(status.dwServiceSpecificExitCode);
  m[5] = UINT2NUM(status.dwCheckPoint);
  m[6] = UINT2NUM(status.dwWaitHint);
}

// ---- Instance methods.

VALUE service_close(VALUE self) {
  // Closing an already closed object does nothing and returns self, so a block may call close
  // itself although the ensure step of initialize or open calls it again afterwards.
  ServiceCell *cell = cell_of(self);
  SC_HANDLE handle = cell->handle;
  if (handle == nullptr) {
    return self;
  }
  // Cleared first so the handle is never closed twice, whatever the close answers.
  cell->handle = nullptr;
  if (!CloseServiceHandle(handle)) {
    raise_system(g_service_error, GetLastError());
  }
  return self;
}

VALUE service_initialize(int argc, VALUE *argv, VALUE self) {
  VALUE machine_name = Qnil;
  VALUE desired_access = Qnil;
  rb_scan_args(argc, argv, "02", &machine_name, &desired_access);
  VALUE machine_copy = Qnil;
  // Both arguments are converted before the old handle is touched, so a conversion that raises
  // leaves the object as it was.
  const char *machine = attribute_text(&machine_name, &machine_copy);
  DWORD access = number_or(desired_access, SC_MANAGER_CREATE_SERVICE);
  ServiceCell *cell = cell_of(self);
  // A second initialize must not strand the first manager handle.
  close_handle(&cell->handle);
  // Because the cell was nulled just before, a failed open leaves the object without a handle, not
  // with a closed one.
  cell->handle = open_manager(machine, access, g_service_error);
  rb_iv_set(self, "@machine_name", machine_name);
  rb_iv_set(self, "@desired_access", desired_access);
  // These defaults make the three settings non-nil on a new object. configure_service therefore
  // writes them to the service unless the caller changes them or sets them to nil.
  rb_iv_set(self, "@service_type", UINT2NUM(kDefaultServiceType));
  rb_iv_set(self, "@start_type", UINT2NUM(SERVICE_DEMAND_START));
  rb_iv_set(self, "@error_control", UINT2NUM(SERVICE_ERROR_NORMAL));
  RB_GC_GUARD(machine_copy);
  if (rb_block_given_p()) {
    // The ensure step closes the manager handle when the block returns, raises or breaks out. The
    // block's own value is dropped, and the object that new returns is already closed.
    rb_ensure(rb_yield, self, service_close, self);
  }
  return self;
}

// Sets the description on an open service handle; closes the handle and raises on failure.
void set_description(SC_HANDLE *service, const char *description) {
  // A null text returns early with the handle still open, so on the normal path the caller closes
  // it. On failure the configuration sent before stays in force: a service that create_service has
  // just made continues to exist although the method raises.
  if (description == nullptr) {
    return;
  }
  SERVICE_DESCRIPTIONA info;
  info.lpDescription = const_cast<char *>(description);
  if (!ChangeServiceConfig2A(*service, SERVICE_CONFIG_DESCRIPTION, &info)) {
    DWORD error = GetLastError();
    close_handle(service);
    raise_system(g_service_error, error);
  }
}

// The optional block runs first so that settings assigned in it count. Everything is then
// converted to locals, the service is created, its description is set and the service handle is
// closed; the manager handle stays with the object.
VALUE service_create_service(VALUE self) {
  if (rb_block_given_p()) {
    rb_yield(self);
  }
  VALUE name = rb_iv_get(self, "@service_name");
  if (NIL_P(name)) {
    rb_raise(g_service_error, "Service Name must be defined");
  }
  VALUE binary = rb_iv_get(self, "@binary_path_name");
  if (NIL_P(binary)) {
    rb_raise(g_service_error, "Executable Name must be defined");
  }
  VALUE display = rb_iv_get(self, "@display_name");
  // The service name doubles as display name when none is set, and it is stored as the attribute
  // too, so a reader of display_name sees what the platform was given.
  if (NIL_P(display)) {
    display = name;
    rb_iv_set(self, "@display_name", name);
  }
  const char *name_text = stable_text(&name);
  const char *display_text = stable_text(&display);
  const char *binary_text = stable_text(&binary);
  VALUE group = rb_iv_get(self, "@load_order_group");
  VALUE start_name = rb_iv_get(self, "@start_name");
  VALUE password = rb_iv_get(self, "@password");
  const char *group_text = text_or_null(&group);
  const char *start_name_text = text_or_null(&start_name);
  const char *password_text = text_or_null(&password);
  VALUE deps = dependency_list(self);
  // Here @desired_access is the access asked for on the new service, although initialize used the
  // same value for the manager. When it was left nil, the manager was opened with
  // SC_MANAGER_CREATE_SERVICE and this falls back to SERVICE_ALL_ACCESS.
  DWORD access = number_or(rb_iv_get(self, "@desired_access"), SERVICE_ALL_ACCESS);
  DWORD type = number_or(rb_iv_get(self, "@service_type"), kDefaultServiceType);
  DWORD start = number_or(rb_iv_get(self, "@start_type"), SERVICE_DEMAND_START);
  DWORD error_control = number_or(rb_iv_get(self, "@error_control"), SERVICE_ERROR_NORMAL);
  // Converted before the service exists, so a bad value cannot strand its handle.
  VALUE description = rb_iv_get(self, "@service_description");
  const char *description_text = text_or_null(&description);

  SC_HANDLE service = CreateServiceA(cell_of(self)->handle, name_text, display_text, access, type, start,
                                     error_control, binary_text, group_text, nullptr,
                                     NIL_P(deps) ? nullptr : RSTRING_PTR(deps), start_name_text, password_text);
  if (service == nullptr) {
    raise_system(g_service_error, GetLastError());
  }
  set_description(&service, description_text);
  close_handle(&service);
  // The platform calls above see only raw pointers, which do not count as uses of the Strings. The
  // guards have to follow the last use of every text, the description included, or the collector
  // could reclaim the bytes during a call.
  RB_GC_GUARD(name);
  RB_GC_GUARD(display);
  RB_GC_GUARD(binary);
  RB_GC_GUARD(group);
  RB_GC_GUARD(start_name);
  RB_GC_GUARD(password);
  RB_GC_GUARD(deps);
  RB_GC_GUARD(description);
  return self;
}

// The block is required; without one rb_need_block raises before anything is read. Nil settings
// become SERVICE_NO_CHANGE or null pointers, which the platform takes as "leave unchanged", so
// only attributes that hold a value are written.
VALUE service_configure_service(VALUE self) {
  rb_need_block();
  rb_yield(self);
  VALUE name = rb_iv_get(self, "@service_name");
  if (NIL_P(name)) {
    rb_raise(g_service_error, "No service name specified");
  }
  const char *name_text = stable_text(&name);
  DWORD type = number_or(rb_iv_get(self, "@service_type"), SERVICE_NO_CHANGE);
  DWORD start = number_or(rb_iv_get(self, "@start_type"), SERVICE_NO_CHANGE);
  DWORD error_control = number_or(rb_iv_get(self, "@error_control"), SERVICE_NO_CHANGE);
  VALUE binary = rb_iv_get(self, "@binary_path_name");
  VALUE group = rb_iv_get(self, "@load_order_group");
  VALUE start_name = rb_iv_get(self, "@start_name");
  VALUE password = rb_iv_get(self, "@password");
  VALUE display = rb_iv_get(self, "@display_name");
  const char *binary_text = text_or_null(&binary);
  const char *group_text = text_or_null(&group);
  const char *start_name_text = text_or_null(&start_name);
  const char *password_text = text_or_null(&password);
  const char *display_text = text_or_null(&display);
  VALUE deps = dependency_list(self);
  VALUE description = rb_iv_get(self, "@service_description");
  const char *description_text = text_or_null(&description);

  // Everything is converted before the service is opened: a conversion error leaks nothing.
  SC_HANDLE service = OpenServiceA(cell_of(self)->handle, name_text, SERVICE_CHANGE_CONFIG);
  if (service == nullptr) {
    raise_system(g_service_error, GetLastError());
  }
  if (!ChangeServiceConfigA(service, type, start, error_control, binary_text, group_text, nullptr,
                            NIL_P(deps) ? nullptr : RSTRING_PTR(deps), start_name_text, password_text,
                            display_text)) {
    // Saved before close_handle for the same reason as in open_service: the close may overwrite
    // the last error.
    DWORD error = GetLastError();
    close_handle(&service);
    raise_system(g_service_error, error);
  }
  set_description(&service, description_text);
  close_handle(&service);
  RB_GC_GUARD(name);
  RB_GC_GUARD(binary);
  RB_GC_GUARD(group);
  RB_GC_GUARD(start_name);
  RB_GC_GUARD(password);
  RB_GC_GUARD(display);
  RB_GC_GUARD(deps);
  RB_GC_GUARD(description);
  return self;
}

// Stores the caller's Array itself, not a copy, so later changes to it show up when the service is
// created or configured. The elements are not converted until then, and dependency_list checks the
// type again because the instance variable can also be set directly.
VALUE service_set_dependencies(VALUE self, VALUE array) {
  Check_Type(array, T_ARRAY);
  rb_iv_set(self, "@dependencies", array);
  return self;
}

VALUE service_dependencies(VALUE self) { return rb_iv_get(self, "@dependencies"); }

// ---- Class methods acting on one service by name.

// The service (or display) name and the host of a class method, converted in that order
// into the texts the platform gets; a nil host is the local machine.
struct Target {
  // The two values are the frozen copies that back the text pointers. Code using a Target must
  // guard both values after its last platform call that takes a text.
  VALUE name;
  VALUE host;
  const char *name_text;
  const char *host_text;
};

Target target_of(VALUE name, VALUE host) {
  Target target{name, host, nullptr, nullptr};
  target.name_text = stable_text(&target.name);
  target.host_text = text_or_null(&target.host);
  return target;
}

// Shared argument form of the methods that take a required name and an optional host. A wrong
// argument count raises here, before any handle exists.
Target scan_target(int argc, VALUE *argv) {
  VALUE name = Qnil;
  VALUE host = Qnil;
  rb_scan_args(argc, argv, "11", &name, &host);
  return target_of(name, host);
}

enum class Control { kDelete, kStart, kStop, kPause, kResume };

// The rights to request on each of the two handles. Asking only for what the operation needs lets
// a caller with limited rights still succeed, as opening with a right that is not granted fails at
// once.
struct ControlSpec {
  DWORD manager_right;
  DWORD service_right;
};

ControlSpec control_spec(Control op) {
  switch (op) {
    case Control::kDelete:
      return {SC_MANAGER_CREATE_SERVICE, DELETE};
    case Control::kStart:
      return {SC_MANAGER_CONNECT, SERVICE_START};
    case Control::kStop:
      return {SC_MANAGER_CONNECT, SERVICE_STOP};
    case Control::kPause:
    case Control::kResume:
      return {SC_MANAGER_CONNECT, SERVICE_PAUSE_CONTINUE};
  }
  return {0, 0};
}

// Only kStart uses argc and args. The status that ControlService fills in is dropped, and TRUE
// means the request was taken: after a stop the service may still be in its stop-pending state.
// The result must go directly to finish_call, which reads the last error.
BOOL apply_control(SC_HANDLE service, Control op, DWORD argc, const char **args) {
  SERVICE_STATUS status;
  switch (op) {
    case Control::kDelete:
      return DeleteService(service);
    case Control::kStart:
      return StartServiceA(service, argc, args);
    case Control::kStop:
      return ControlService(service, SERVICE_CONTROL_STOP, &status);
    case Control::kPause:
      return ControlService(service, SERVICE_CONTROL_PAUSE, &status);
    case Control::kResume:
      return ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
  }
  return FALSE;
}

// Common path of delete, start, stop, pause and resume. Start arguments are converted before any
// handle is opened, since a conversion can raise; then the manager and the service are opened, the
// operation is applied and both handles are closed. Returns the class, so calls can be chained.
VALUE control_by_name(VALUE klass, Control op, Target target, VALUE start_args) {
  DWORD argc = 0;
  const char **args = nullptr;
  VALUE args_buffer = 0;
  VALUE converted = Qnil;
  if (!NIL_P(start_args) && RARRAY_LEN(start_args) > 0) {
    // Converted first and kept in an Array of their own, so the texts outlive the call.
    converted = rb_ary_new();
    for (long i = 0; i < RARRAY_LEN(start_args); ++i) {
      VALUE arg = rb_ary_entry(start_args, i);
      stable_text(&arg);
      rb_ary_push(converted, arg);
    }
    argc = static_cast<DWORD>(RARRAY_LEN(converted));
    // Pointers are gathered only after every argument has been converted, so no Ruby code runs
    // between taking a pointer and using it. The converted Array keeps the Strings alive, and its
    // guard below must stay after the platform call.
    args = ALLOCV_N(const char *, args_buffer, argc);
    for (DWORD i = 0; i < argc; ++i) {
      args[i] = RSTRING_PTR(RARRAY_AREF(converted, i));
    }
  }
  // The argument array is the collector's: a raise on the way leaves it to be reclaimed.
  ControlSpec spec = control_spec(op);
  SC_HANDLE manager = open_manager(target.host_text, spec.manager_right, g_service_error);
  SC_HANDLE service = open_service(&manager, target.name_text, spec.service_right);
  finish_call(apply_control(service, op, argc, args), &service, &manager, g_service_error);
  // ALLOCV_N puts small arrays on the stack and leaves args_buffer at 0. Only a larger,
  // heap-backed buffer has to be given back here.
  if (args_buffer) {
    ALLOCV_END(args_buffer);
  }
  RB_GC_GUARD(target.name);
  RB_GC_GUARD(target.host);
  RB_GC_GUARD(converted);
  return klass;
}

VALUE control_method(int argc, VALUE *argv, VALUE klass, Control op) {
  return control_by_name(klass, op, scan_target(argc, argv), Qnil);
}

VALUE service_s_delete(int argc, VALUE *argv, VALUE klass) { return control_method(argc, argv, klass, Control::kDelete); }
VALUE service_s_stop(int argc, VALUE *argv, VALUE klass) { return control_method(argc, argv, klass, Control::kStop); }
VALUE service_s_pause(int argc, VALUE *argv, VALUE klass) { return control_method(argc, argv, klass, Control::kPause); }
VALUE service_s_resume(int argc, VALUE *argv, VALUE klass) { return control_method(argc, argv, klass, Control::kResume); }

// Arguments for the service follow the host, so a local start with arguments has to pass nil for
// it: start("svc", nil, "-v") gives a null host and rest = ["-v"], hence argc = 1. With no such
// arguments rest is empty and the platform gets a null array.
VALUE service_s_start(int argc, VALUE *argv, VALUE klass) {
  VALUE name = Qnil;
  VALUE host = Qnil;
  VALUE rest = Qnil;
  rb_scan_args(argc, argv, "11*", &name, &host, &rest);
  return control_by_name(klass, Control::kStart, target_of(name, host), rest);
}

VALUE service_s_status(int argc, VALUE *argv, VALUE klass) {
  Target target = scan_target(argc, argv);
  SC_HANDLE manager = open_manager(target.host_text, SC_MANAGER_ENUMERATE_SERVICE, g_service_error);
  SC_HANDLE service = open_service(&manager, target.name_text, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status;
  // Raises on failure, so the status is read below only when the query has filled it. Both handles
  // are closed by then, and an allocation failure while building the record strands nothing.
  finish_call(QueryServiceStatus(service, &status), &service, &manager, g_service_error);
  RB_GC_GUARD(target.name);
  RB_GC_GUARD(target.host);
  VALUE m[8];
  status_members(status, m);
  m[7] = interactive_of(status.dwServiceType);
  return rb_struct_new(g_status_struct, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
}

// Only a failure to open the manager raises. The service is opened directly, not through
// open_service, because a failed open is an answer here: it gives false whatever the error code
// was.
VALUE service_s_exists(int argc, VALUE *argv, VALUE klass) {
  Target target = scan_target(argc, argv);
  SC_HANDLE manager = open_manager(target.host_text, SC_MANAGER_ENUMERATE_SERVICE, g_service_error);
  SC_HANDLE service = OpenServiceA(manager, target.name_text, SERVICE_QUERY_STATUS);
  VALUE answer = service != nullptr ? Qtrue : Qfalse;
  close_handle(&service);
  close_handle(&manager);
  RB_GC_GUARD(target.name);
  RB_GC_GUARD(target.host);
  return answer;
}

// Translates between key name and display name; the flag tells which one is returned. Failures
// raise ArgumentError here, also when the manager cannot be opened, while the other class methods
// raise ServiceError.
VALUE name_lookup(int argc, VALUE *argv, bool display_of_key) {
  Target target = scan_target(argc, argv);
  SC_HANDLE manager = open_manager(target.host_text, SC_MANAGER_CONNECT, rb_eArgError);
  char buffer[kNameSize];
  DWORD size = kNameSize;
  BOOL ok = display_of_key ? GetServiceDisplayNameA(manager, target.name_text, buffer, &size)
                           : GetServiceKeyNameA(manager, target.name_text, buffer, &size);
  // No service is opened for a lookup. finish_call accepts a null handle, and because it raises on
  // failure the uninitialized buffer is never read unless the platform filled it.
  SC_HANDLE no_service = nullptr;
  finish_call(ok, &no_service, &manager, rb_eArgError);
  RB_GC_GUARD(target.name);
  RB_GC_GUARD(target.host);
  return rb_str_new_cstr(buffer);
}

VALUE service_s_getdisplayname(int argc, VALUE *argv, VALUE) { return name_lookup(argc, argv, true); }
VALUE service_s_getservicename(int argc, VALUE *argv, VALUE) { return name_lookup(argc, argv, false); }

// ---- open and services: the configuration and description buffers, and the handles,
// live in a record that an ensure step releases on every way out.

struct QueryState {
  SC_HANDLE manager;
  SC_HANDLE service;
  void *config;
  void *description;
  // Blocks of the size the platform asked for, for an entry too large for the fixed
  // buffers; each lives until the next oversized entry or the release.
  void *large_config;
  void *large_description;
  void *entries;      // services only
  VALUE object;       // open only: the object that owns the manager handle
  VALUE result;       // services only
  bool drop_manager;  // open only: a failed query closes the object's handle too
};

VALUE release_query(VALUE data) {
  auto *state = reinterpret_cast<QueryState *>(data);
  close_handle(&state->service);
  if (NIL_P(state->object)) {
    close_handle(&state->manager);
  } else if (state->drop_manager) {
    close_handle(&state->manager);
    cell_of(state->object)->handle = nullptr;
  }
  free_local(&state->config);
  free_local(&state->description);
  free_local(&state->large_config);
  free_local(&state->large_description);
  if (state->entries != nullptr) {
    ruby_xfree(state->entries);
    state->entries = nullptr;
  }
  return Qnil;
}

// Releases everything, then raises with the code read right after the failed call.
[[noreturn]] void fail_query(QueryState *state, const char *prefix, DWORD error) {
  // The code arrives as a value that the caller read before this call, so the closes and frees
  // done here cannot change it. A null prefix gives the bare system text.
  release_query(reinterpret_cast<VALUE>(state));
  if (prefix == nullptr) {
    raise_system(g_service_error, error);
  }
  raise_prefixed(prefix, error);
}

// A zero-filled block of local memory into *block; raises, everything released, when
// the platform has none.
void obtain_block(QueryState *state, void **block, DWORD size) {
  *block = LocalAlloc(LMEM_ZEROINIT, size);
  if (*block == nullptr) {
    fail_query(state, nullptr, GetLastError());
  }
}

void obtain_buffers(QueryState *state) {
  obtain_block(state, &state->config, kBufferSize);
  obtain_block(state, &state->description, kBufferSize);
}

// The two configuration queries in one shape: service, buffer, its size, size needed.
using QueryCall = BOOL (*)(SC_HANDLE, void *, DWORD, DWORD *);

BOOL query_service_config(SC_HANDLE service, void *buffer, DWORD size, DWORD *needed) {
  return QueryServiceConfigA(service, static_cast<LPQUERY_SERVICE_CONFIGA>(buffer), size, needed);
}

BOOL query_service_description(SC_HANDLE service, void *buffer, DWORD size, DWORD *needed) {
  return QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, static_cast<LPBYTE>(buffer), size, needed);
}

// Answers one query in the fixed buffer; an answer that does not fit (a long path,
// dependency list or description) is asked for once more, in a block of the size the
// platform reported. Returns the buffer that holds the answer.
const void *query_into(QueryState *state, QueryCall call, void *fixed, void **large, const char *prefix) {
  DWORD needed = 0;
  if (call(state->service, fixed, kBufferSize, &needed)) {
    return fixed;
  }
  DWORD error = GetLastError();
  if (error == ERROR_INSUFFICIENT_BUFFER && needed > kBufferSize) {
    free_local(large);
    obtain_block(state, large, needed);
    if (call(state->service, *large, needed, &needed)) {
      return *large;
    }
    error = GetLastError();
  }
  fail_query(state, prefix, error);
}

struct ServiceConfig {
  const QUERY_SERVICE_CONFIGA *config;
  const SERVICE_DESCRIPTIONA *description;
};

// Queries configuration and description of the open service.
ServiceConfig query_config(QueryState *state) {
  state->drop_manager = true;
  ServiceConfig answer;
  answer.config = static_cast<const QUERY_SERVICE_CONFIGA *>(query_into(
      state, query_service_config, state->config, &state->large_config, "QueryServiceConfig() call failed: "));
  answer.description = static_cast<const SERVICE_DESCRIPTIONA *>(
      query_into(state, query_service_description, state->description, &state->large_description,
                 "QueryServiceConfig2() call failed: "));
  state->drop_manager = false;
  return answer;
}

// rb_ensure hands its body a single VALUE, so the address of this record is passed in that form.
// The record stays on the stack of service_s_open, which outlives the call.
struct OpenArgs {
  QueryState *state;
  VALUE host;
  VALUE access;
  VALUE name;
  const char *name_text;
};

VALUE open_query(VALUE data) {
  auto *args = reinterpret_cast<OpenArgs *>(data);
  QueryState *state = args->state;
  obtain_buffers(state);
  state->service = OpenServiceA(state->manager, args->name_text, SERVICE_QUERY_CONFIG);
  if (state->service == nullptr) {
    // The manager handle stays with the discarded object, which closes it when freed.
    fail_query(state, nullptr, GetLastError());
  }
  ServiceConfig answer = query_config(state);
  close_handle(&state->service);
  const QUERY_SERVICE_CONFIGA *config = answer.config;
  const SERVICE_DESCRIPTIONA *description = answer.description;
  VALUE obj = state->object;
  rb_iv_set(obj, "@machine_name", args->host);
  rb_iv_set(obj, "@desired_access", args->access);
  rb_iv_set(obj, "@service_name", args->name);
  rb_iv_set(obj, "@display_name", rb_str_new_cstr(config->lpDisplayName ? config->lpDisplayName : ""));
  rb_iv_set(obj, "@service_type", UINT2NUM(config->dwServiceType));
  rb_iv_set(obj, "@start_type", UINT2NUM(config->dwStartType));
  rb_iv_set(obj, "@binary_path_name", rb_str_new_cstr(config->lpBinaryPathName ? config->lpBinaryPathName : ""));
  rb_iv_set(obj, "@tag_id", UINT2NUM(config->dwTagId));
  rb_iv_set(obj, "@start_name", rb_str_new_cstr(config->lpServiceStartName ? config->lpServiceStartName : ""));
  rb_iv_set(obj, "@service_description",
            description->lpDescription ? rb_str_new_cstr(description->lpDescription) : Qnil);
  rb_iv_set(obj, "@error_control", UINT2NUM(config->dwErrorControl));
  if (config->lpLoadOrderGroup != nullptr) {
    rb_iv_set(obj, "@load_order_group", rb_str_new_cstr(config->lpLoadOrderGroup));
  }
  rb_iv_set(obj, "@dependencies", multi_sz_to_array(config->lpDependencies));
  return Qnil;
}

VALUE service_s_open(int argc, VALUE *argv, VALUE klass) {
  VALUE name = Qnil;
  VALUE host = Qnil;
  VALUE access = Qnil;
  rb_scan_args(argc, argv, "12", &name, &host, &access);
  VALUE obj = service_alloc(klass);
  const char *machine = nullptr;
  VALUE host_copy = Qnil;
  if (NIL_P(host)) {
    char host_name[kNameSize];
    if (rb_w32_gethostname(host_name, sizeof host_name) != 0) {
      rb_raise(g_service_error, "gethostname() failed");
    }
    host = rb_str_new_cstr(host_name);
  } else {
    machine = attribute_text(&host, &host_copy);
  }
  DWORD desired = SC_MANAGER_CONNECT;
  if (NIL_P(access)) {
    access = INT2FIX(SC_MANAGER_CONNECT);
  } else {
    desired = compat_num2long32(access);
  }
  SC_HANDLE manager = open_manager(machine, desired, g_service_error);
  cell_of(obj)->handle = manager;
  // The name is required: nil, like any other value that is no text, is refused by the
  // interpreter's own conversion; the discarded object keeps the manager handle.
  compat_safe_cstr(&name);
  VALUE name_copy = Qnil;
  const char *name_text = attribute_text(&name, &name_copy);
  OpenArgs args = {nullptr, host, access, name, name_text};
  QueryState state = {manager, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, obj, Qnil, false};
  args.state = &state;
  rb_ensure(open_query, reinterpret_cast<VALUE>(&args), release_query, reinterpret_cast<VALUE>(&state));
  RB_GC_GUARD(obj);
  RB_GC_GUARD(host);
  RB_GC_GUARD(access);
  RB_GC_GUARD(host_copy);
  RB_GC_GUARD(name);
  RB_GC_GUARD(name_copy);
  if (rb_block_given_p()) {
    rb_ensure(rb_yield, obj, service_close, obj);
    return Qnil;
  }
  return obj;
}

VALUE service_record(const ENUM_SERVICE_STATUSA *entry, const ServiceConfig &answer) {
  const QUERY_SERVICE_CONFIGA *config = answer.config;
  const SERVICE_DESCRIPTIONA *description = answer.description;
  const SERVICE_STATUS &status = entry->ServiceStatus;
  VALUE m[18];
  m[0] = rb_str_new_cstr(entry->lpServiceName);
  m[1] = rb_str_new_cstr(entry->lpDisplayName);
  status_members(status, m + 2);
  m[9] = string_or_nil(config->lpBinaryPathName);
  m[10] = start_type_text(config->dwStartType);
  m[11] = error_control_text(config->dwErrorControl);
  m[12] = string_or_nil(config->lpLoadOrderGroup);
  m[13] = UINT2NUM(config->dwTagId);
  m[14] = string_or_nil(config->lpServiceStartName);
  m[15] = multi_sz_to_array(config->lpDependencies);
  m[16] = description->lpDescription ? rb_str_new_cstr(description->lpDescription) : Qnil;
  m[17] = interactive_of(status.dwServiceType);
  return rb_struct_new(g_service_struct, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                       m[12], m[13], m[14], m[15], m[16], m[17]);
}

// One listed service: its record, yielded or appended.
void list_entry(QueryState *state, const ENUM_SERVICE_STATUSA *entry) {
  state->service = OpenServiceA(state->manager, entry->lpServiceName, SERVICE_QUERY_CONFIG);
  if (state->service == nullptr) {
    fail_query(state, "OpenService() call failed: ", GetLastError());
  }
  ServiceConfig answer = query_config(state);
  close_handle(&state->service);
  VALUE record = service_record(entry, answer);
  if (NIL_P(state->result)) {
    rb_yield(record);
  } else {
    rb_ary_push(state->result, record);
  }
}

// A list longer than the buffer comes in several calls: each one that answers "more
// data" has moved the resume word on to where the next one goes on. One that returned
// nothing or did not move it on could only be repeated for good, so it fails the listing.
VALUE services_walk(VALUE data) {
  auto *state = reinterpret_cast<QueryState *>(data);
  obtain_buffers(state);
  state->entries = ruby_xmalloc(kEnumBufferSize);
  const auto *entries = static_cast<const ENUM_SERVICE_STATUSA *>(state->entries);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resumed_at = resume;
    BOOL complete = EnumServicesStatusA(state->manager, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                                        static_cast<LPENUM_SERVICE_STATUSA>(state->entries), kEnumBufferSize,
                                        &needed, &count, &resume);
    if (!complete) {
      DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA || count == 0 || resume == resumed_at) {
        fail_query(state, "EnumServiceStatus() call failed: ", error);
      }
    }
    for (DWORD i = 0; i < count; ++i) {
      list_entry(state, &entries[i]);
    }
    if (complete) {
      return Qnil;
    }
  }
}

VALUE service_s_services(int argc, VALUE *argv, VALUE) {
  VALUE host = Qnil;
  rb_scan_args(argc, argv, "01", &host);
  VALUE result = rb_block_given_p() ? Qnil : rb_ary_new();
  const char *host_text = text_or_null(&host);
  SC_HANDLE manager = OpenSCManagerA(host_text, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (manager == nullptr) {
    raise_prefixed("OpenSCManager() call failed: ", GetLastError());
  }
  QueryState state = {manager, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Qnil, result, false};
  rb_ensure(services_walk, reinterpret_cast<VALUE>(&state), release_query, reinterpret_cast<VALUE>(&state));
  RB_GC_GUARD(host);
  RB_GC_GUARD(result);
  return result;
}

// ---- Definitions.

struct Constant {
  const char *name;
  DWORD value;
};

// Ruby names without the platform's SC_ or SERVICE_ prefix, defined on Win32::Service by the loop
// in the init function. A new entry here needs no other change.
constexpr Constant kServiceConstants[] = {
    {"MANAGER_ALL_ACCESS", SC_MANAGER_ALL_ACCESS},
    {"MANAGER_CREATE_SERVICE", SC_MANAGER_CREATE_SERVICE},
    {"MANAGER_CONNECT", SC_MANAGER_CONNECT},
    {"MANAGER_ENUMERATE_SERVICE", SC_MANAGER_ENUMERATE_SERVICE},
    {"MANAGER_LOCK", SC_MANAGER_LOCK},
    {"MANAGER_QUERY_LOCK_STATUS", SC_MANAGER_QUERY_LOCK_STATUS},
    {"ALL_ACCESS", SERVICE_ALL_ACCESS},
    {"CHANGE_CONFIG", SERVICE_CHANGE_CONFIG},
    {"ENUMERATE_DEPENDENTS", SERVICE_ENUMERATE_DEPENDENTS},
    {"INTERROGATE", SERVICE_INTERROGATE},
    {"PAUSE_CONTINUE", SERVICE_PAUSE_CONTINUE},
    {"QUERY_CONFIG", SERVICE_QUERY_CONFIG},
    {"QUERY_STATUS", SERVICE_QUERY_STATUS},
    {"STOP", SERVICE_STOP},
    {"START", SERVICE_START},
    {"USER_DEFINED_CONTROL", SERVICE_USER_DEFINED_CONTROL},
    {"FILE_SYSTEM_DRIVER", SERVICE_FILE_SYSTEM_DRIVER},
    {"KERNEL_DRIVER", SERVICE_KERNEL_DRIVER},
    {"WIN32_OWN_PROCESS", SERVICE_WIN32_OWN_PROCESS},
    {"WIN32_SHARE_PROCESS", SERVICE_WIN32_SHARE_PROCESS},
    {"INTERACTIVE_PROCESS", SERVICE_INTERACTIVE_PROCESS},
    {"AUTO_START", SERVICE_AUTO_START},
    {"BOOT_START", SERVICE_BOOT_START},
    {"DEMAND_START", SERVICE_DEMAND_START},
    {"DISABLED", SERVICE_DISABLED},
    {"SYSTEM_START", SERVICE_SYSTEM_START},
    {"ERROR_IGNORE", SERVICE_ERROR_IGNORE},
    {"ERROR_NORMAL", SERVICE_ERROR_NORMAL},
    {"ERROR_SEVERE", SERVICE_ERROR_SEVERE},
    {"ERROR_CRITICAL", SERVICE_ERROR_CRITICAL},
    {"CONTINUE_PENDING", SERVICE_CONTINUE_PENDING},
    {"PAUSE_PENDING", SERVICE_PAUSE_PENDING},
    {"PAUSED", SERVICE_PAUSED},
    {"RUNNING", SERVICE_RUNNING},
    {"START_PENDING", SERVICE_START_PENDING},
    {"STOP_PENDING", SERVICE_STOP_PENDING},
    {"STOPPED", SERVICE_STOPPED},
    {"CONTROL_STOP", SERVICE_CONTROL_STOP},
    {"CONTROL_PAUSE", SERVICE_CONTROL_PAUSE},
    {"CONTROL_CONTINUE", SERVICE_CONTROL_CONTINUE},
    {"CONTROL_INTERROGATE", SERVICE_CONTROL_INTERROGATE},
    {"CONTROL_SHUTDOWN", SERVICE_CONTROL_SHUTDOWN},
    {"CONTROL_PARAMCHANGE", SERVICE_CONTROL_PARAMCHANGE},
    {"CONTROL_NETBINDADD", SERVICE_CONTROL_NETBINDADD},
    {"CONTROL_NETBINDREMOVE", SERVICE_CONTROL_NETBINDREMOVE},
    {"CONTROL_NETBINDENABLE", SERVICE_CONTROL_NETBINDENABLE},
    {"CONTROL_NETBINDDISABLE", SERVICE_CONTROL_NETBINDDISABLE},
};

// Names that get a plain reader and writer over the instance variable of the same name. The
// dependencies attribute is absent because its writer checks for an Array.
constexpr const char *kAttributes[] = {"machine_name",     "desired_access", "service_name", "display_name",
                                       "service_type",     "start_type",     "error_control", "tag_id",
                                       "binary_path_name", "load_order_group", "start_name", "password",
                                       "service_description"};

}  // namespace

// Runs once when the extension is loaded. The error classes come first, since the daemon binding
// receives its class as an argument and every method raises through these globals.
KY_EXT_INIT(service) {
  VALUE win32 = rb_define_module("Win32");
  VALUE service = rb_define_class_under(win32, "Service", rb_cObject);
  VALUE daemon = rb_define_class_under(win32, "Daemon", rb_cObject);
  g_service_error = rb_define_class_under(win32, "ServiceError", rb_eStandardError);
  g_daemon_error = rb_define_class_under(win32, "DaemonError", rb_eStandardError);
  rb_gc_register_address(&g_service_error);
  rb_gc_register_address(&g_daemon_error);

  rb_define_alloc_func(service, service_alloc);
  rb_define_method(service, "initialize", RUBY_METHOD_FUNC(service_initialize), -1);
  rb_define_method(service, "close", RUBY_METHOD_FUNC(service_close), 0);
  rb_define_method(service, "create_service", RUBY_METHOD_FUNC(service_create_service), 0);
  rb_define_method(service, "configure_service", RUBY_METHOD_FUNC(service_configure_service), 0);
  rb_define_method(service, "dependencies=", RUBY_METHOD_FUNC(service_set_dependencies), 1);
  rb_define_method(service, "dependencies", RUBY_METHOD_FUNC(service_dependencies), 0);
  rb_define_singleton_method(service, "open", RUBY_METHOD_FUNC(service_s_open), -1);
  rb_define_singleton_method(service, "delete", RUBY_METHOD_FUNC(service_s_delete), -1);
  rb_define_singleton_method(service, "start", RUBY_METHOD_FUNC(service_s_start), -1);
  rb_define_singleton_method(service, "stop", RUBY_METHOD_FUNC(service_s_stop), -1);
  rb_define_singleton_method(service, "pause", RUBY_METHOD_FUNC(service_s_pause), -1);
  rb_define_singleton_method(service, "resume", RUBY_METHOD_FUNC(service_s_resume), -1);
  rb_define_singleton_method(service, "services", RUBY_METHOD_FUNC(service_s_services), -1);
  rb_define_singleton_method(service, "status", RUBY_METHOD_FUNC(service_s_status), -1);
  rb_define_singleton_method(service, "exists?", RUBY_METHOD_FUNC(service_s_exists), -1);
  rb_define_singleton_method(service, "getdisplayname", RUBY_METHOD_FUNC(service_s_getdisplayname), -1);
  rb_define_singleton_method(service, "getservicename", RUBY_METHOD_FUNC(service_s_getservicename), -1);

  // The methods go in before the lock is set up, but no Ruby code can call mainloop before this
  // function returns to the loader. The lock has to be ready by then, because the daemon's control
  // handling enters it.
  legacy_daemon_define_methods(daemon, g_daemon_error);
  legacy_daemon_init_lock();

  rb_define_const(service, "VERSION", rb_str_new_cstr("0.5.2"));
  rb_define_const(daemon, "VERSION", rb_str_new_cstr("0.5.2"));

  for (const Constant &c : kServiceConstants) {
    rb_define_const(service, c.name, rb_int2inum(static_cast<long>(c.value)));
  }
  legacy_daemon_define_constants(daemon);

  // The member order is a contract with status_members and service_s_status, which fill records by
  // position. Adding or moving a name means changing the slot numbers there too.
  g_status_struct = rb_struct_define("Win32ServiceStatus", "service_type", "current_state", "controls_accepted",
                                     "win32_exit_code", "service_specific_exit_code", "check_point", "wait_hint",
                                     "interactive", nullptr);
  // Filled by position in service_record. Its third to ninth members repeat the first seven of the
  // status record, which is what lets both share status_members.
  g_service_struct = rb_struct_define("Win32Service", "service_name", "display_name", "service_type",
                                      "current_state", "controls_accepted", "win32_exit_code",
                                      "service_specific_exit_code", "check_point", "wait_hint", "binary_path_name",
                                      "start_type", "error_control", "load_order_group", "tag_id", "start_name",
                                      "dependencies", "description", "interactive", nullptr);
  rb_gc_register_address(&g_status_struct);
  rb_gc_register_address(&g_service_struct);

  for (const char *attribute : kAttributes) {
    rb_define_attr(service, attribute, 1, 1);
  }
}
