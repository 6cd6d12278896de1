// The simulated service database's core: the one state record, name comparison, the
// per-call scope that locks, checks injected faults and writes the call log.
#include "svc_internal.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {
// Holds the simulated service database and the scope that each simulated call runs in. A CallScope
// locks the state when built, collects the service name, details and error while the call works,
// and on destruction logs the call and publishes the error. Within a call the service name has to
// be recorded before faults are checked, since a fault can be tied to one service. Equality and
// ordering of names both go through the same case folding and have to stay in step.
int fold(char c) { return std::tolower(static_cast<unsigned char>(c)); }

void copy_field(char *dest, size_t size, const std::string &text) {
  std::snprintf(dest, size, "%s", text.c_str());
}
}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// The order ignores case, and a name that is a prefix of another comes first: "Net" before
// "NetLogon". "ABC" and "abc" are equivalent, as in same_name.
bool NameLess::operator()(const std::string &a, const std::string &b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int d = fold(a[i]) - fold(b[i]);
    if (d != 0) {
      return d < 0;
    }
  }
  return a.size() < b.size();
}

Scm &scm() {
  static Scm *state = new Scm;  // never destroyed: service threads may outlive statics
  return *state;
}

ServicePtr find_service(Scm &s, std::string_view name) {
  auto it = s.services.find(std::string(name));
  return it == s.services.end() ? nullptr : it->second;
}

// A service goes only when it is marked, has no open handles and is stopped, so this must be
// called after a change to any of the three.
void remove_if_deleted(Scm &s, const ServicePtr &service) {
  if (!service->marked || service->handles > 0 || service->status.dwCurrentState != SERVICE_STOPPED) {
    return;
  }
  auto it = s.services.find(service->name);
  // The pointer is compared too, so that a different service now listed under the same name is not
  // erased.
  if (it != s.services.end() && it->second == service) {
    s.services.erase(it);
  }
}

std::string local_host_name() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

// Enough for any one test's calls; older entries are dropped first.
constexpr size_t kCallLogLimit = 65536;

// The lock is built from state_, so state_ must be declared before lock_ in the class.
CallScope::CallScope(const char *call) : state_(scm()), lock_(state_.mu) { record_.call = call; }

CallScope::~CallScope() {
  scm_call_record entry{};
  copy_field(entry.call, sizeof entry.call, record_.call);
  copy_field(entry.service, sizeof entry.service, record_.service);
  copy_field(entry.detail, sizeof entry.detail, record_.detail);
  entry.error = error_;
  // The call may have released the lock while it worked, and the log must not be changed without
  // it.
  if (!lock_.owns_lock()) {
    lock_.lock();
  }
  if (state_.calls.size() >= kCallLogLimit) {
    state_.calls.pop_front();
  }
  state_.calls.push_back(entry);
  lock_.unlock();
  // Done last, after the logging and unlocking. A successful call leaves the thread's previous
  // last error as it was.
  if (error_ != 0) {
    SetLastError(error_);
  }
}

void CallScope::detail(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Details longer than 1023 characters are cut; repeated calls are joined with semicolons.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!record_.detail.empty()) {
    record_.detail += ';';
  }
  record_.detail += text;
}

void CallScope::detail_list(const char *key, const char *list) {
  if (!record_.detail.empty()) {
    record_.detail += ';';
  }
  record_.detail += key;
  record_.detail += '=';
  if (list == nullptr) {
    record_.detail += "(null)";
    return;
  }
  // A double-NUL list ends at its first empty entry; a lone NUL is an empty list.
  for (const char *p = list; *p != '\0'; p += std::strlen(p) + 1) {
    record_.detail += p;
    record_.detail += "\\0";
  }
  // Stands for the closing NUL, so a list of A and B is logged as A\0B\0\0 and an empty list as a
  // single \0.
  record_.detail += "\\0";
}

bool CallScope::faulted() {
  for (Fault &f : state_.faults) {
    if (!same_name(f.call, record_.call)) {
      continue;
    }
    if (f.service && !same_name(*f.service, record_.service)) {
      continue;
    }
    if (f.skip > 0) {
      // The search goes on after a skip is used up, so several faults for one call count down
      // together and a later one may still fire. The first that fires sets the error and ends the
      // search.
      --f.skip;
      continue;
    }
    if (f.count != 0 && f.failed >= f.count) {
      continue;
    }
    ++f.failed;
    error_ = f.error;
    return true;
  }
  return false;
}

// An unknown handle or a manager handle leaves the name as it was. Call it before checked, which
// looks for faults by service name.
void CallScope::service_of(SC_HANDLE h) {
  auto it = state_.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it != state_.handles.end() && it->second.service) {
    record_.service = it->second.service->name;
  }
}

bool CallScope::fail(DWORD error) {
  error_ = error;
  return false;
}

// A handle of the wrong kind is refused just like an unknown one. The pointer refers into the
// handle table, so use it only under the lock and while the entry remains.
Handle *CallScope::handle(SC_HANDLE h, bool manager) {
  auto it = state_.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == state_.handles.end() || it->second.manager != manager) {
    fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

Handle *CallScope::checked(SC_HANDLE h, bool manager, DWORD right) {
  // Faults come first, so an injected error wins even over a bad handle.
  if (faulted()) {
    return nullptr;
  }
  Handle *found = handle(h, manager);
  if (found == nullptr) {
    return nullptr;
  }
  // Every requested bit must be granted: asking for 5 with access 4 leaves 4, which is denied.
  if ((found->access & right) != right) {
    fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return found;
}

}  // namespace standin
