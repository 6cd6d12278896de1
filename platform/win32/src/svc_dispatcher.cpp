// The service side of the simulated manager: the dispatcher that runs service entries on
// threads of their own and calls control handlers on its own thread, handler
// registration and status reports. Starts and controls reach it as queued work.
#include "svc_internal.h"

using standin::CallScope;
using standin::Run;
using standin::Scm;
using standin::Service;
using standin::ServicePtr;
using standin::Work;

namespace standin {

// The stored start_args leave out the service's name, while the queued copy gets it in front,
// because an entry expects it as argv[0]. Starting spool with the argument x keeps x and queues
// spool, x.
void queue_start(Scm &s, const ServicePtr &service, std::vector<std::string> args) {
  service->start_args = args;
  service->controls_sent = service->controls_done = 0;
  SERVICE_STATUS &st = service->status;
  st = SERVICE_STATUS{};
  st.dwServiceType = service->type;
  if (!service->hosted) {
    // Nothing runs it: it is running as soon as it is asked to.
    st.dwCurrentState = SERVICE_RUNNING;
    st.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    return;
  }
  st.dwCurrentState = SERVICE_START_PENDING;
  args.insert(args.begin(), service->name);
  s.work.push_back(Work{service, true, std::move(args), 0});
  s.changed.notify_all();
}

}  // namespace standin

namespace {

struct Entry {
  std::string name;
  LPSERVICE_MAIN_FUNCTIONA proc;
};

// The first match wins, and an entry with an empty name matches whatever service is asked for. A
// null result makes start_entry fail the start.
const Entry *entry_for(const std::vector<Entry> &table, const std::string &service) {
  for (const Entry &e : table) {
    if (e.name.empty() || standin::same_name(e.name, service)) {
      return &e;
    }
  }
  return nullptr;
}

// Every entry the dispatcher ran has returned, and each service it registered has stopped.
bool all_done(const Scm &s) {
  // With no run yet the dispatcher must keep waiting for its first start; an empty list would
  // otherwise count as finished and end the loop at once.
  if (s.runs.empty()) {
    return false;
  }
  for (const auto &run : s.runs) {
    if (!run->returned || (run->registered && run->service->status.dwCurrentState != SERVICE_STOPPED)) {
      return false;
    }
  }
  return true;
}

// Body of each run's thread. The entry runs without the lock, because the registration and status
// calls it makes take that lock themselves; only the bookkeeping afterwards is guarded.
void run_entry(Run *run, LPSERVICE_MAIN_FUNCTIONA proc) {
  proc(static_cast<DWORD>(run->argv.size()), run->argv.data());
  Scm &s = standin::scm();
  std::lock_guard<std::mutex> lock(s.mu);
  run->returned = true;
  Service &service = *run->service;
  if (!run->registered) {
    // An entry that never connected leaves its start unanswered; the manager gives up.
    service.status.dwCurrentState = SERVICE_STOPPED;
    service.status.dwControlsAccepted = 0;
    service.status.dwWin32ExitCode = ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  // A registered service outlives its entry: its handler keeps serving until it stops.
  s.changed.notify_all();
}

void start_entry(Scm &s, const std::vector<Entry> &table, Work &work) {
  ServicePtr service = work.service;
  const Entry *entry = entry_for(table, service->name);
  if (entry == nullptr) {
    service->status.dwCurrentState = SERVICE_STOPPED;
    service->status.dwWin32ExitCode = ERROR_SERVICE_NOT_IN_EXE;
    s.changed.notify_all();
    return;
  }
  auto run = std::make_unique<Run>();
  run->service = service;
  run->args = std::move(work.args);
  // argv points into the strings of args, so args must be in its final place first and must not
  // change afterwards.
  for (std::string &arg : run->args) {
    run->argv.push_back(arg.data());
  }
  // The list holds runs through unique_ptr, so this pointer stays good for the thread when the
  // vector grows.
  Run *raw = run.get();
  s.runs.push_back(std::move(run));
  raw->thread = std::thread(run_entry, raw, entry->proc);
}

// Entered and left with the lock held, but gives it up around the handler, which may report a
// status itself. The work's ServicePtr keeps the service alive meanwhile.
void deliver_control(std::unique_lock<std::mutex> &lock, Scm &s, Work &work) {
  Service &service = *work.service;
  LPHANDLER_FUNCTION handler = service.handler;
  if (handler != nullptr && service.status.dwCurrentState != SERVICE_STOPPED) {
    lock.unlock();
    handler(work.code);
    lock.lock();
  }
  // A control counts as done even if no handler ran because the service had already stopped, so
  // done still catches up with sent.
  ++service.controls_done;
  s.changed.notify_all();
}

}  // namespace

extern "C" BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable) {
  CallScope call("StartServiceCtrlDispatcherA");
  if (call.faulted()) {
    return FALSE;
  }
  if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceProc == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  Scm &s = call.state();
  if (s.dispatcher_running) {
    return call.fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  bool hosted = false;
  for (const auto &[key, service] : s.services) {
    hosted = hosted || service->hosted;
  }
  if (!hosted) {
    return call.fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  std::vector<Entry> table;
  for (const SERVICE_TABLE_ENTRYA *e = lpServiceStartTable; e->lpServiceProc != nullptr; ++e) {
    table.push_back(Entry{e->lpServiceName ? e->lpServiceName : "", e->lpServiceProc});
  }
  s.dispatcher_running = true;
  s.changed.notify_all();
  std::unique_lock<std::mutex> &lock = call.lock();
  for (;;) {
    // The wait releases the lock so that other calls can queue work. Queued work goes first: the
    // loop ends only when the queue is empty and all_done holds.
    s.changed.wait(lock, [&] { return !s.work.empty() || all_done(s); });
    if (s.work.empty()) {
      break;
    }
    Work work = std::move(s.work.front());
    s.work.pop_front();
    if (work.start) {
      start_entry(s, table, work);
    } else {
      deliver_control(lock, s, work);
    }
  }
  // Taking the runs out of the shared state lets the joins go on without the lock.
  // dispatcher_running stays true until they are over, so a second dispatcher is refused
  // meanwhile.
  std::vector<std::unique_ptr<Run>> runs = std::move(s.runs);
  s.runs.clear();
  lock.unlock();
  for (auto &run : runs) {
    run->thread.join();
  }
  lock.lock();
  // A service deleted and closed while still running could not be dropped then; now that it has
  // stopped, it can go.
  for (auto &run : runs) {
    standin::remove_if_deleted(s, run->service);
  }
  s.dispatcher_running = false;
  s.changed.notify_all();
  return TRUE;
}

extern "C" SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR lpServiceName,
                                                                     LPHANDLER_FUNCTION lpHandlerProc) {
  CallScope call("RegisterServiceCtrlHandlerA");
  call.service(lpServiceName ? lpServiceName : "");
  if (call.faulted()) {
    return nullptr;
  }
  if (lpServiceName == nullptr || lpHandlerProc == nullptr) {
    call.fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Scm &s = call.state();
  for (auto &run : s.runs) {
    // Finished runs are skipped because a restarted service can still have its earlier run in the
    // list.
    if (!run->returned && standin::same_name(run->service->name, lpServiceName)) {
      run->registered = true;
      run->service->handler = lpHandlerProc;
      // Status handles draw on the same counter as the manager's handles, so one value does not
      // appear in both maps.
      uintptr_t value = s.next_handle;
      s.next_handle += 4;
      s.status_handles.emplace(value, run->service);
      return reinterpret_cast<SERVICE_STATUS_HANDLE>(value);
    }
  }
  call.fail(ERROR_SERVICE_NOT_IN_EXE);
  return nullptr;
}

extern "C" BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  CallScope call("SetServiceStatus");
  Scm &s = call.state();
  auto it = s.status_handles.find(reinterpret_cast<uintptr_t>(hServiceStatus));
  if (it != s.status_handles.end()) {
    call.service(it->second->name);
  }
  if (lpServiceStatus != nullptr) {
    call.detail("state=%u;accepted=0x%x;exit=%u;check_point=%u;wait_hint=%u", lpServiceStatus->dwCurrentState,
                lpServiceStatus->dwControlsAccepted, lpServiceStatus->dwWin32ExitCode,
                lpServiceStatus->dwCheckPoint, lpServiceStatus->dwWaitHint);
  }
  if (call.faulted()) {
    return FALSE;
  }
  if (it == s.status_handles.end()) {
    return call.fail(ERROR_INVALID_HANDLE);
  }
  if (lpServiceStatus == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  DWORD state = lpServiceStatus->dwCurrentState;
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
    return call.fail(ERROR_INVALID_DATA);
  }
  ServicePtr service = it->second;
  // The manager keeps the type the service was configured with, whatever a report says.
  DWORD type = service->status.dwServiceType;
  service->status = *lpServiceStatus;
  service->status.dwServiceType = type;
  service->reports.push_back(*lpServiceStatus);
  if (state == SERVICE_STOPPED) {
    // The service is over for the manager: as on Windows its status handle is no longer
    // valid, so a later report fails with ERROR_INVALID_HANDLE and leaves it stopped.
    // (Wine accepts such a report and moves the stopped service to the new state.)
    s.status_handles.erase(it);
  }
  s.changed.notify_all();
  return TRUE;
}
