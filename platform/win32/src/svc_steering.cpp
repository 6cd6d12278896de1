// Test steering of the simulated Service Control Manager: seeding, inspection, faults,
// the call log and the service side's test-driven starts, controls and waits.
#include "svc_internal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>

using standin::Scm;
using standin::Service;
using standin::ServicePtr;

namespace {

// The caller has to keep the returned lock in a named variable. As a temporary it would be
// released at the end of the statement, before the state is touched.
std::unique_lock<std::mutex> locked(Scm &s) { return std::unique_lock<std::mutex>(s.mu); }

// The service of that name (a null name is none), lock held.
ServicePtr named(Scm &s, const char *name) { return standin::find_service(s, name ? name : ""); }

// snprintf cuts a long text to fit and still ends it: "LocalSystem" into 6 bytes gives "Local". A
// null buffer or size 0 is skipped, so callers can ask for just the return value.
void copy_out(char *buf, size_t size, const std::string &text) {
  if (buf != nullptr && size > 0) {
    std::snprintf(buf, size, "%s", text.c_str());
  }
}

// Waits on the state's condition until `done` holds or the time runs out.
template <typename Pred>
DWORD wait_for(DWORD timeout_ms, Pred done) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // `done` runs with the lock held, so it must not take the lock itself; the waits below call
  // find_service directly for that reason. A condition that already holds returns 0 at once, even
  // with a time-out of 0.
  bool ok = s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  return ok ? 0 : WAIT_TIMEOUT;
}

// Finds the service or creates a stopped one, then marks it as hosted. The lock must be held, and
// the name must not be null, because it is assigned to a string; both callers test it first.
ServicePtr hosted_service(Scm &s, const char *name) {
  ServicePtr service = named(s, name);
  if (!service) {
    service = std::make_shared<Service>();
    service->name = name;
    service->display_name = name;
    service->start_name = "LocalSystem";
    service->status.dwServiceType = service->type;
    service->status.dwCurrentState = SERVICE_STOPPED;
    s.services.emplace(service->name, service);
  }
  // An existing service keeps its settings and changes just this flag, which makes ControlService
  // queue its controls for the dispatcher instead of simulating them.
  service->hosted = true;
  return service;
}

}  // namespace

extern "C" DWORD scm_reset(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // With a dispatcher running, the reset would pull services and queued work from under it, so the
  // test has to end the dispatcher first.
  if (s.dispatcher_running) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  s.services.clear();
  // next_handle is not set back, so handles opened after the reset get new numbers and one kept
  // from before does not match them.
  s.handles.clear();
  s.status_handles.clear();
  // All bits set: a manager can again be opened with any rights.
  s.manager_grant = 0xFFFFFFFFu;
  s.faults.clear();
  s.calls.clear();
  s.extra_texts.clear();
  s.work.clear();
  s.runs.clear();
  return 0;
}

extern "C" DWORD scm_add_service(const scm_service_spec *spec) {
  if (spec == nullptr || spec->name == nullptr || *spec->name == '\0') {
    return ERROR_INVALID_NAME;
  }
  Scm &s = standin::scm();
  auto lock = locked(s);
  if (standin::find_service(s, spec->name)) {
    return ERROR_SERVICE_EXISTS;
  }
  auto service = std::make_shared<Service>();
  service->name = spec->name;
  service->display_name = spec->display_name ? spec->display_name : spec->name;
  // A type of 0 in the spec stands for an own-process service.
  service->type = spec->service_type ? spec->service_type : SERVICE_WIN32_OWN_PROCESS;
  // 0 is a real start type (boot), so it cannot mean "not given". SERVICE_NO_CHANGE does that job
  // and becomes a demand start.
  service->start_type = spec->start_type == SERVICE_NO_CHANGE ? SERVICE_DEMAND_START : spec->start_type;
  service->error_control = spec->error_control;
  service->binary_path = spec->binary_path ? spec->binary_path : "";
  service->group = spec->load_order_group ? spec->load_order_group : "";
  for (const char *p = spec->dependencies; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    service->dependencies.emplace_back(p);
  }
  service->start_name = spec->start_name ? spec->start_name : "";
  // Without a text the description stays unset, which QueryServiceConfig2A reports as a null
  // pointer and not as an empty string.
  if (spec->description != nullptr) {
    service->description = std::string(spec->description);
  }
  service->status.dwServiceType = service->type;
  service->status.dwCurrentState = SERVICE_STOPPED;
  // Seeding does not apply the rules of CreateServiceA on name length, types or display name
  // clashes; it refuses just an empty name or a key already present.
  s.services.emplace(service->name, service);
  return 0;
}

extern "C" DWORD scm_set_status(const char *name, const SERVICE_STATUS *status) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  // A null status gives the same error as an unknown name.
  if (!service || status == nullptr) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // Replaces the whole status, its service type included, while the configured type stays as it
  // is. Nothing is added to the recorded reports.
  service->status = *status;
  // Wakes the waiting calls, such as scm_wait_state, so that they test their condition against the
  // new status.
  s.changed.notify_all();
  standin::remove_if_deleted(s, service);
  return 0;
}

extern "C" DWORD scm_get_status(const char *name, SERVICE_STATUS *status) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  if (!service || status == nullptr) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  *status = service->status;
  return 0;
}

extern "C" int scm_service_exists(const char *name) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // A service marked for deletion still exists, and gives 1, until it leaves the map.
  return named(s, name) ? 1 : 0;
}

extern "C" int scm_service_marked(const char *name) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  return service && service->marked ? 1 : 0;
}

extern "C" DWORD scm_service_password(const char *name, char *buf, size_t size) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  if (!service) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // A password cut short by a small buffer still returns 0.
  copy_out(buf, size, service->password);
  return 0;
}

extern "C" int scm_service_start_args(const char *name, char *buf, size_t size) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  if (!service) {
    return -1;
  }
  // The arguments are joined with newlines, so two arguments "a" and "b" read "a\nb". The return
  // value is their count, with -1 for an unknown service to tell it from one started without
  // arguments.
  std::string joined;
  for (size_t i = 0; i < service->start_args.size(); ++i) {
    joined += i ? "\n" : "";
    joined += service->start_args[i];
  }
  copy_out(buf, size, joined);
  return static_cast<int>(service->start_args.size());
}

extern "C" void scm_set_manager_grant(DWORD mask) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // The grant is read when a manager is opened. Handles already open keep the rights they got.
  s.manager_grant = mask;
}

extern "C" DWORD scm_set_service_grant(const char *name, DWORD mask) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  if (!service) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // Applies to later OpenServiceA calls; existing handles are not narrowed.
  service->grant = mask;
  return 0;
}

extern "C" void scm_fail(const char *call, DWORD error, unsigned skip, unsigned count, const char *service) {
  if (call == nullptr) {
    return;
  }
  Scm &s = standin::scm();
  auto lock = locked(s);
  standin::Fault fault;
  fault.call = call;
  fault.error = error;
  fault.skip = skip;
  fault.count = count;
  // Without a service name the field stays unset, which differs from a fault tied to an empty
  // name.
  if (service != nullptr) {
    fault.service = std::string(service);
  }
  s.faults.push_back(std::move(fault));
}

extern "C" void scm_clear_faults(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  s.faults.clear();
}

extern "C" int scm_fault_take(const char *call, const char *service, DWORD *error) {
  // The scope logs the call as the other stand-in calls do.
  standin::CallScope scope(call ? call : "");
  scope.service(service ? service : "");
  bool failed = scope.faulted();
  if (failed && error != nullptr) {
    *error = scope.error();
  }
  return failed ? 1 : 0;
}

extern "C" int scm_fault_armed(const char *call) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // Looks without using the fault up, and does not consider its skip count or service: a fault
  // still waiting for its turn counts as armed.
  for (const standin::Fault &fault : s.faults) {
    if (call != nullptr && standin::same_name(fault.call, call)) {
      return 1;
    }
  }
  return 0;
}

extern "C" size_t scm_call_count(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  return s.calls.size();
}

extern "C" DWORD scm_call_at(size_t index, scm_call_record *record) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // The index is tested under the same lock as the copy, so the log cannot shrink between the two.
  if (record == nullptr || index >= s.calls.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  *record = s.calls[index];
  return 0;
}

extern "C" size_t scm_calls_named(const char *call) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  size_t n = 0;
  for (const scm_call_record &r : s.calls) {
    // The condition binds as (null or same name) ? 1 : 0, so a null name counts every record.
    n += call == nullptr || standin::same_name(r.call, call) ? 1 : 0;
  }
  return n;
}

extern "C" void scm_clear_calls(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  s.calls.clear();
}

extern "C" int scm_open_handles(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // Manager and service handles are counted together, so a test can compare the number before and
  // after to find handles left open.
  return static_cast<int>(s.handles.size());
}

extern "C" int scm_local_allocs(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  return static_cast<int>(s.local_blocks.size());
}

extern "C" void scm_set_message_text(DWORD code, const char *text) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  // Null removes the text for the code, while an empty string is kept as a text of its own.
  if (text == nullptr) {
    s.extra_texts.erase(code);
    return;
  }
  s.extra_texts[code] = text;
}

extern "C" DWORD scm_host_service(const char *name) {
  if (name == nullptr || *name == '\0') {
    return ERROR_INVALID_NAME;
  }
  Scm &s = standin::scm();
  auto lock = locked(s);
  hosted_service(s, name);
  return 0;
}

extern "C" DWORD scm_start_service(const char *name, DWORD argc, const char *const *argv) {
  if (name == nullptr || *name == '\0') {
    return ERROR_INVALID_NAME;
  }
  Scm &s = standin::scm();
  auto lock = locked(s);
  // An unknown name is created as a hosted service on the spot, so a test need not call
  // scm_host_service first.
  ServicePtr service = hosted_service(s, name);
  if (service->status.dwCurrentState != SERVICE_STOPPED) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) {
    // A null entry becomes an empty argument here, whereas StartServiceA refuses it.
    args.emplace_back(argv[i] ? argv[i] : "");
  }
  standin::queue_start(s, service, std::move(args));
  return 0;
}

extern "C" DWORD scm_send_control(const char *name, DWORD code) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  if (!service) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // Needs a registered handler and a running dispatcher, but looks at neither the service's state
  // nor its accepted controls, so a test can deliver codes that ControlService would turn down.
  if (service->handler == nullptr || !s.dispatcher_running) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // Counted and queued under one lock, then the call returns without waiting.
  // scm_wait_controls_done uses this count to tell when the handler has caught up.
  ++service->controls_sent;
  s.work.push_back(standin::Work{service, false, {}, code});
  s.changed.notify_all();
  return 0;
}

extern "C" DWORD scm_wait_controls_done(const char *name, DWORD timeout_ms) {
  std::string key = name ? name : "";
  return wait_for(timeout_ms, [&] {
    ServicePtr service = standin::find_service(standin::scm(), key);
    // A service that is gone counts as done, since a stop control can lead to its removal while
    // the test waits. The target is read anew each time, so controls sent during the wait are
    // waited for too.
    return !service || service->controls_done >= service->controls_sent;
  });
}

extern "C" DWORD scm_wait_state(const char *name, DWORD state, DWORD timeout_ms) {
  std::string key = name ? name : "";
  return wait_for(timeout_ms, [&] {
    ServicePtr service = standin::find_service(standin::scm(), key);
    // Unlike the wait above, a missing service never satisfies this one, and the call ends in
    // WAIT_TIMEOUT unless the service appears in time.
    return service && service->status.dwCurrentState == state;
  });
}

extern "C" DWORD scm_wait_reports(const char *name, size_t count, DWORD timeout_ms) {
  std::string key = name ? name : "";
  return wait_for(timeout_ms, [&] {
    ServicePtr service = standin::find_service(standin::scm(), key);
    // `count` is the total number of reports held for the service, not the number of new ones. To
    // wait for one more after 3, pass 4.
    return service && service->reports.size() >= count;
  });
}

extern "C" int scm_dispatcher_running(void) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  return s.dispatcher_running ? 1 : 0;
}

extern "C" size_t scm_status_report_count(const char *name) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  // An unknown service gives 0, the same as one that has not reported yet.
  return service ? service->reports.size() : 0;
}

extern "C" DWORD scm_status_report_at(const char *name, size_t index, SERVICE_STATUS *status) {
  Scm &s = standin::scm();
  auto lock = locked(s);
  ServicePtr service = named(s, name);
  // Valid indexes run from 0 to one less than scm_status_report_count. Here an unknown service is
  // an invalid parameter too.
  if (!service || status == nullptr || index >= service->reports.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  *status = service->reports[index];
  return 0;
}
