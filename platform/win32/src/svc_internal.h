// Private state of the simulated Service Control Manager, shared by the manager side,
// the service side, the message texts, local memory and the test steering. One mutex
// guards all of it; no user callback (service entry, control handler) runs under it.
#ifndef KY_STANDIN_SVC_INTERNAL_H
#define KY_STANDIN_SVC_INTERNAL_H

#include <windows.h>

#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/scm_control.h"

namespace standin {

// Service names compare without regard to ASCII case, as the manager's do.
bool same_name(std::string_view a, std::string_view b);
struct NameLess {
  bool operator()(const std::string &a, const std::string &b) const;
};

struct Service {
  std::string name;
  std::string display_name;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start_type = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::string binary_path;
  std::string group;
  std::vector<std::string> dependencies;
  std::string start_name;
  std::string password;
  std::optional<std::string> description;
  SERVICE_STATUS status{};
  bool marked = false;
  int handles = 0;
  DWORD grant = 0xFFFFFFFFu;
  bool hosted = false;  // run by this process's dispatcher rather than simulated
  std::vector<std::string> start_args;
  std::vector<SERVICE_STATUS> reports;
  LPHANDLER_FUNCTION handler = nullptr;
  unsigned long long controls_sent = 0;
  unsigned long long controls_done = 0;
};
using ServicePtr = std::shared_ptr<Service>;

struct Handle {
  bool manager = true;
  DWORD access = 0;
  ServicePtr service;  // service handles only
};

struct Fault {
  std::string call;
  DWORD error = 0;
  unsigned skip = 0;
  unsigned count = 0;  // 0: no end
  std::optional<std::string> service;
  unsigned failed = 0;
};

// Work for the dispatcher: a start with its arguments, or a control code.
struct Work {
  ServicePtr service;
  bool start = false;
  std::vector<std::string> args;  // start: the service's name first
  DWORD code = 0;
};

// One service entry run by the dispatcher.
struct Run {
  ServicePtr service;
  std::vector<std::string> args;
  std::vector<char *> argv;
  std::thread thread;
  bool registered = false;
  bool returned = false;
};

struct Scm {
  std::mutex mu;
  std::condition_variable changed;  // statuses, reports, dispatcher work, control progress
  std::map<std::string, ServicePtr, NameLess> services;
  std::map<uintptr_t, Handle> handles;
  std::map<uintptr_t, ServicePtr> status_handles;
  uintptr_t next_handle = 0x1000;
  DWORD manager_grant = 0xFFFFFFFFu;
  std::vector<Fault> faults;
  // The newest calls only (kCallLogLimit), so a long-running process does not grow without end.
  std::deque<scm_call_record> calls;
  std::map<DWORD, std::string> extra_texts;
  std::set<void *> local_blocks;
  // Service side.
  bool dispatcher_running = false;
  std::deque<Work> work;
  std::vector<std::unique_ptr<Run>> runs;
};

Scm &scm();

// Drops a service marked for deletion once it is stopped and has no handle open.
void remove_if_deleted(Scm &s, const ServicePtr &service);
ServicePtr find_service(Scm &s, std::string_view name);
// The local machine's host name ("" when the system gives none).
std::string local_host_name();
// Hands a start to the dispatcher (or keeps it for the next one). Lock held.
void queue_start(Scm &s, const ServicePtr &service, std::vector<std::string> args);

// One call of the stand-in: holds the lock for its lifetime, checks injected faults and
// logs itself when it ends, setting the caller's last error when it failed.
class CallScope {
 public:
  explicit CallScope(const char *call);
  ~CallScope();
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

  Scm &state() { return state_; }
  std::unique_lock<std::mutex> &lock() { return lock_; }
  void service(std::string_view name) { record_.service.assign(name); }
  // Names the service a service handle stands for (nothing for other handles).
  void service_of(SC_HANDLE h);
  void detail(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Appends a text, NUL bytes of a double-NUL list shown as "\0"; null shows "(null)".
  void detail_list(const char *key, const char *list);
  // True (and the error recorded) when an injected fault applies to this call now.
  bool faulted();
  // Records the failure; returns false for use in `return scope.fail(...)`.
  bool fail(DWORD error);
  DWORD error() const { return error_; }
  // Resolves a handle of the wanted kind; null (and the error recorded) otherwise.
  Handle *handle(SC_HANDLE h, bool manager);
  // The handle a call acts on: null (and the error recorded) when an injected fault
  // applies, the handle is not of the wanted kind, or it lacks `right` (0: none needed).
  Handle *checked(SC_HANDLE h, bool manager, DWORD right);

 private:
  Scm &state_;
  std::unique_lock<std::mutex> lock_;
  struct {
    std::string call;
    std::string service;
    std::string detail;
  } record_;
  DWORD error_ = 0;
};

// Local memory without logging or faults, for the stand-in's own allocations.
void *local_alloc_raw(Scm &s, size_t bytes, bool zero);

}  // namespace standin

#endif
