// The manager side of the simulated Service Control Manager: handles with the rights
// they were opened with, the service database calls, control requests, queries with
// fixed caller buffers, enumeration and name look-ups.
#include "svc_internal.h"

#include <cstring>

using standin::CallScope;
using standin::Handle;
using standin::Scm;
using standin::Service;
using standin::ServicePtr;

namespace {

// A text argument as the call log shows it.
const char *shown(const char *text) { return text ? text : "(null)"; }

// The four generic bits sit at the top of the access mask, bits 31 down to 28, and map_generic
// clears them all with one 0x0FFFFFFF mask.
constexpr DWORD GENERIC_READ_BIT = 0x80000000u;
constexpr DWORD GENERIC_WRITE_BIT = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE_BIT = 0x20000000u;
constexpr DWORD GENERIC_ALL_BIT = 0x10000000u;
// Longest key or display name in characters, without the NUL. The checks use "greater than", so
// 256 characters pass and 257 fail.
constexpr DWORD MAX_NAME = 256;
// How long the manager waits for a control handler to return (Windows' default).
constexpr std::chrono::seconds kControlTimeout{30};

// Generic rights stand for the object's specific ones, as the manager maps them.
DWORD map_generic(DWORD access, bool manager) {
  // The generic bits are dropped here and their specific rights are ORed in below, so the result
  // can be compared bit by bit with a grant. GENERIC_EXECUTE_BIT on a manager, for example, ends
  // as READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, which is 0x20009. Several generic bits
  // in one request add up.
  DWORD mapped = access & 0x0FFFFFFFu;
  if (access & GENERIC_ALL_BIT) {
    mapped |= manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
  }
  if (access & GENERIC_READ_BIT) {
    // The parentheses around the choice are needed: `|` binds tighter than `?:`, so without them
    // READ_CONTROL would become part of the condition.
    mapped |= READ_CONTROL | (manager ? SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS
                                      : SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                            SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE);
  }
  if (access & GENERIC_WRITE_BIT) {
    mapped |= READ_CONTROL | (manager ? SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG
                                      : SERVICE_CHANGE_CONFIG);
  }
  if (access & GENERIC_EXECUTE_BIT) {
    mapped |= READ_CONTROL | (manager ? SC_MANAGER_CONNECT | SC_MANAGER_LOCK
                                      : SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                            SERVICE_USER_DEFINED_CONTROL);
  }
  return mapped;
}

// Stores the handle in the table under a running number and returns that number dressed as an
// SC_HANDLE. The value is a table key, not a pointer, and must not be dereferenced.
SC_HANDLE new_handle(Scm &s, Handle handle) {
  uintptr_t value = s.next_handle;
  s.next_handle += 4;
  // Counts the open handle on its service, and has to come before the std::move below, which
  // leaves handle.service empty. CloseServiceHandle takes the count down again. Manager handles
  // carry no service and are not counted.
  if (handle.service) {
    ++handle.service->handles;
  }
  s.handles.emplace(value, std::move(handle));
  return reinterpret_cast<SC_HANDLE>(value);
}

bool is_local_machine(const char *machine) {
  if (machine == nullptr || *machine == '\0') {
    return true;
  }
  std::string_view name(machine);
  // Accepts the \\HOST spelling by cutting the two backslashes. The size test keeps at least one
  // character after them, so a bare pair of backslashes stays as it is.
  if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') {
    name.remove_prefix(2);
  }
  std::string host = standin::local_host_name();
  // A host name of "pc1.lab" gives "pc1". With no dot, find returns npos and the whole name is
  // kept. The view points into `host`, which therefore has to stay alive until the comparison is
  // done.
  std::string_view short_host = std::string_view(host).substr(0, host.find('.'));
  return standin::same_name(name, "localhost") || name == "127.0.0.1" || name == "." ||
         (!host.empty() && (standin::same_name(name, host) || standin::same_name(name, short_host)));
}

// The base type must equal exactly one known type, so own-process and share-process combined
// (0x30) is refused. The interactive flag goes with the two process types alone: 0x110 passes,
// 0x101 (interactive kernel driver) does not.
bool valid_service_type(DWORD type) {
  DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
  if (type & SERVICE_INTERACTIVE_PROCESS) {
    return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
  }
  return base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER ||
         base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

// Boot and system starts belong to drivers.
bool valid_start_type(DWORD start, DWORD type) {
  // Start types run from 0 (boot) to 4 (disabled). DWORD is unsigned, so SERVICE_NO_CHANGE
  // (0xFFFFFFFF) fails here as well unless the caller has replaced it first.
  if (start > SERVICE_DISABLED) {
    return false;
  }
  // Starts 2 to 4 suit each type, while 0 and 1 need a driver bit. Start 1 with type 0x10 is
  // refused, start 1 with type 0x1 is accepted.
  return start > SERVICE_SYSTEM_START || (type & SERVICE_DRIVER) != 0;
}

// Walks a double-NUL list: "a\0b\0\0" gives {"a", "b"}, and a null or empty list gives no names.
// The walk ends at the first empty string, so the caller's list must have that closing NUL.
std::vector<std::string> split_list(const char *list) {
  std::vector<std::string> names;
  for (const char *p = list; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    names.emplace_back(p);
  }
  return names;
}

// Another service already holding the name as key or display name.
DWORD name_clash(Scm &s, const std::string &display, const Service *self) {
  // The candidate is held against both names of each other service, which needs a full scan
  // because a display name is not the map's key. `self` is skipped so that a service can be given
  // the display name it already has; a service not yet in the map passes nullptr.
  for (const auto &[key, other] : s.services) {
    if (other.get() == self) {
      continue;
    }
    if (standin::same_name(other->name, display) || standin::same_name(other->display_name, display)) {
      return ERROR_DUPLICATE_SERVICE_NAME;
    }
  }
  return 0;
}

bool valid_name(const char *name) {
  // The null test must stay first, since strlen would read through the pointer. Names with a slash
  // or backslash are refused below.
  if (name == nullptr || *name == '\0' || std::strlen(name) > MAX_NAME) {
    return false;
  }
  return std::strpbrk(name, "/\\") == nullptr;
}

// Bytes of a double-NUL list holding the names (one NUL for none).
size_t list_bytes(const std::vector<std::string> &names) {
  // Starts at 1 for the NUL that closes the list: {"ab", "c"} takes 1 + 3 + 2 = 6 bytes. An empty
  // list takes 2. These totals must match what put_list writes, because QueryServiceConfigA checks
  // the caller's buffer against them.
  size_t bytes = 1;
  for (const auto &n : names) {
    bytes += n.size() + 1;
  }
  return names.empty() ? 2 : bytes;
}

// Copies the text with its NUL, moves the caller's cursor past it and returns where the copy
// starts, ready for a pointer field. There is no bounds check here, so the caller must have
// compared the total size with the buffer first.
char *put_text(char *&cursor, const std::string &text) {
  char *start = cursor;
  std::memcpy(cursor, text.c_str(), text.size() + 1);
  cursor += text.size() + 1;
  return start;
}

char *put_list(char *&cursor, const std::vector<std::string> &names) {
  char *start = cursor;
  for (const auto &n : names) {
    put_text(cursor, n);
  }
  *cursor++ = '\0';
  // An empty list gets a second NUL, so that it still ends in two and fills the 2 bytes list_bytes
  // counted.
  if (names.empty()) {
    *cursor++ = '\0';
  }
  return start;
}

// The right a control code needs on the service handle; 0 for a code no caller may send.
DWORD control_right(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      // Codes 128 to 255 are the user-defined range. Other unlisted codes, such as
      // SERVICE_CONTROL_SHUTDOWN (5), give 0, which ControlService turns into
      // ERROR_INVALID_PARAMETER.
      return code >= 128 && code <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// The accept flag a control code needs in the service's status; 0 when none is needed.
DWORD control_accept(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_PARAMCHANGE:
      return SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return SERVICE_ACCEPT_NETBINDCHANGE;
    default:
      // Interrogate and the user-defined codes land here, so ControlService passes them on without
      // looking at dwControlsAccepted.
      return 0;
  }
}

// A simulated service (one no dispatcher of this process runs) answers at once.
void simulate_control(Service &service, DWORD code) {
  // The state changes in one step with no pending state in between. Codes other than stop, pause
  // and continue leave the status untouched.
  SERVICE_STATUS &st = service.status;
  if (code == SERVICE_CONTROL_STOP) {
    st.dwCurrentState = SERVICE_STOPPED;
    // A stopped service accepts nothing. Pause leaves the accepted controls alone, because the
    // later continue needs the same SERVICE_ACCEPT_PAUSE_CONTINUE flag to get through
    // ControlService.
    st.dwControlsAccepted = 0;
  } else if (code == SERVICE_CONTROL_PAUSE) {
    st.dwCurrentState = SERVICE_PAUSED;
  } else if (code == SERVICE_CONTROL_CONTINUE) {
    st.dwCurrentState = SERVICE_RUNNING;
  }
}

}  // namespace

extern "C" SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  CallScope call("OpenSCManagerA");
  // The arguments are noted before the checks, so a refused call also has them in its record.
  call.detail("machine=%s;database=%s;access=0x%x", shown(lpMachineName), shown(lpDatabaseName), dwDesiredAccess);
  if (call.faulted()) {
    return nullptr;
  }
  if (!is_local_machine(lpMachineName)) {
    call.fail(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  // A null database name stands for the active database; a given name has to match it.
  if (lpDatabaseName != nullptr && !standin::same_name(lpDatabaseName, SERVICES_ACTIVE_DATABASEA)) {
    call.fail(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Mapping comes before the grant test, so a generic request is judged by the specific rights it
  // stands for. GENERIC_WRITE_BIT is denied, for instance, when the grant lacks
  // SC_MANAGER_CREATE_SERVICE.
  DWORD access = map_generic(dwDesiredAccess, true);
  if (access & ~call.state().manager_grant) {
    call.fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // SC_MANAGER_CONNECT is added after the grant test: the handle holds it whether or not the
  // caller asked for it, and a grant without it does not stop the opening.
  return new_handle(call.state(), Handle{true, access | SC_MANAGER_CONNECT, nullptr});
}

extern "C" SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  CallScope call("OpenServiceA");
  call.service(lpServiceName ? lpServiceName : "");
  call.detail("access=0x%x", dwDesiredAccess);
  // Required right 0: opening a service asks for a manager handle but for no particular right on
  // it.
  if (call.checked(hSCManager, true, 0) == nullptr) {
    return nullptr;
  }
  // A null name never reaches the manager: the call's marshalling refuses the pointer.
  if (lpServiceName == nullptr) {
    call.fail(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (*lpServiceName == '\0') {
    call.fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  // There is no test of `marked` here, so a service waiting for its deletion can still be opened
  // as long as it is in the map.
  ServicePtr service = standin::find_service(call.state(), lpServiceName);
  if (!service) {
    call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // One missing right refuses the whole request; the handle is never opened with fewer rights than
  // were asked for.
  DWORD access = map_generic(dwDesiredAccess, false);
  if (access & ~service->grant) {
    call.fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return new_handle(call.state(), Handle{false, access, service});
}

extern "C" SC_HANDLE WINAPI CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                                           DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                           DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                           LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                           LPCSTR lpPassword) {
  CallScope call("CreateServiceA");
  call.service(lpServiceName ? lpServiceName : "");
  call.detail("display=%s;access=0x%x;type=%u;start=%u;error=%u;binary=%s;group=%s",
              shown(lpDisplayName), dwDesiredAccess, dwServiceType, dwStartType, dwErrorControl,
              shown(lpBinaryPathName), shown(lpLoadOrderGroup));
  call.detail_list("dependencies", lpDependencies);
  call.detail("start_name=%s;password=%s", shown(lpServiceStartName), shown(lpPassword));
  Handle *manager = call.checked(hSCManager, true, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    return nullptr;
  }
  // The order of the checks decides which error a call with several mistakes gets: handle, then
  // names, then parameters, then conflicts with the database.
  if (!valid_name(lpServiceName) || (lpDisplayName != nullptr && std::strlen(lpDisplayName) > MAX_NAME)) {
    call.fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A tag orders a service within its load order group, so asking for one without naming a group
  // is an invalid parameter.
  if (lpBinaryPathName == nullptr || !valid_service_type(dwServiceType) ||
      !valid_start_type(dwStartType, dwServiceType) || dwErrorControl > SERVICE_ERROR_CRITICAL ||
      (lpdwTagId != nullptr && (lpLoadOrderGroup == nullptr || *lpLoadOrderGroup == '\0'))) {
    call.fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Scm &s = call.state();
  // Looking up the key name first separates the errors. The same key gives "exists" or "marked for
  // delete", while a clash with another service's display name falls through to name_clash and
  // gives the duplicate error.
  if (ServicePtr existing = standin::find_service(s, lpServiceName)) {
    call.fail(existing->marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // The service is built outside the map and inserted at the very end, so an early return leaves
  // the database as it was.
  auto service = std::make_shared<Service>();
  service->name = lpServiceName;
  service->display_name = lpDisplayName != nullptr && *lpDisplayName != '\0' ? lpDisplayName : lpServiceName;
  // Both new names are tested, because either may collide with a key or a display name already in
  // use. An empty or missing display name has already become the key name.
  if (name_clash(s, service->display_name, nullptr) != 0 || name_clash(s, service->name, nullptr) != 0) {
    call.fail(ERROR_DUPLICATE_SERVICE_NAME);
    return nullptr;
  }
  service->dependencies = split_list(lpDependencies);
  for (const auto &dep : service->dependencies) {
    if (standin::same_name(dep, service->name)) {
      call.fail(ERROR_CIRCULAR_DEPENDENCY);
      return nullptr;
    }
  }
  service->type = dwServiceType;
  service->start_type = dwStartType;
  service->error_control = dwErrorControl;
  service->binary_path = lpBinaryPathName;
  service->group = lpLoadOrderGroup ? lpLoadOrderGroup : "";
  // Without an account a Win32 service runs as LocalSystem, and a driver gets an empty account
  // name.
  bool win32 = (dwServiceType & SERVICE_WIN32) != 0;
  service->start_name = lpServiceStartName ? lpServiceStartName : (win32 ? "LocalSystem" : "");
  service->password = lpPassword ? lpPassword : "";
  service->status.dwServiceType = dwServiceType;
  service->status.dwCurrentState = SERVICE_STOPPED;
  // A service that has not run since it was made says so in its exit code.
  service->status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  // Each caller that asks for a tag gets the fixed value 1.
  if (lpdwTagId != nullptr) {
    *lpdwTagId = 1;
  }
  s.services.emplace(service->name, service);
  // The creator's handle carries the mapped rights as requested. The service's grant is weighed
  // when it is opened through OpenServiceA.
  return new_handle(s, Handle{false, map_generic(dwDesiredAccess, false), service});
}

extern "C" BOOL WINAPI ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                            DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                            LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                            LPCSTR lpPassword, LPCSTR lpDisplayName) {
  CallScope call("ChangeServiceConfigA");
  call.service_of(hService);
  call.detail("type=0x%x;start=0x%x;error=0x%x;binary=%s;group=%s", dwServiceType, dwStartType, dwErrorControl,
              shown(lpBinaryPathName), shown(lpLoadOrderGroup));
  call.detail_list("dependencies", lpDependencies);
  call.detail("start_name=%s;password=%s;display=%s", shown(lpServiceStartName), shown(lpPassword),
              shown(lpDisplayName));
  Handle *h = call.checked(hService, false, SERVICE_CHANGE_CONFIG);
  if (h == nullptr) {
    return FALSE;
  }
  Service &service = *h->service;
  if (service.marked) {
    return call.fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // "No change" is replaced by the stored value before validation, so the resulting combination is
  // what gets checked. Turning a boot-start driver (type 1, start 0) into type 0x10 with the start
  // left unchanged fails, because start 0 needs a driver.
  DWORD type = dwServiceType == SERVICE_NO_CHANGE ? service.type : dwServiceType;
  DWORD start = dwStartType == SERVICE_NO_CHANGE ? service.start_type : dwStartType;
  DWORD error = dwErrorControl == SERVICE_NO_CHANGE ? service.error_control : dwErrorControl;
  // A tag request is refused here whatever the group says.
  if (!valid_service_type(type) || !valid_start_type(start, type) || error > SERVICE_ERROR_CRITICAL ||
      lpdwTagId != nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  // A null or empty display name means "keep the present one". Passing the service itself to
  // name_clash lets it be set again to a name it already holds.
  if (lpDisplayName != nullptr && *lpDisplayName != '\0' &&
      (std::strlen(lpDisplayName) > MAX_NAME || name_clash(call.state(), lpDisplayName, &service) != 0)) {
    // The length is tested again to tell which half of the condition above failed.
    return call.fail(std::strlen(lpDisplayName) > MAX_NAME ? ERROR_INVALID_NAME : ERROR_DUPLICATE_SERVICE_NAME);
  }
  // Null keeps the stored dependencies, while an empty string clears them, since split_list
  // returns no names for it.
  std::vector<std::string> deps = lpDependencies ? split_list(lpDependencies) : service.dependencies;
  for (const auto &dep : deps) {
    if (standin::same_name(dep, service.name)) {
      return call.fail(ERROR_CIRCULAR_DEPENDENCY);
    }
  }
  // From here on nothing can be refused, so a failed call changes no field. Keep new checks above
  // this line.
  service.type = type;
  // The status holds its own copy of the type, which QueryServiceStatus and the enumeration hand
  // out, so both must change together.
  service.status.dwServiceType = type;
  service.start_type = start;
  service.error_control = error;
  service.dependencies = std::move(deps);
  if (lpBinaryPathName) service.binary_path = lpBinaryPathName;
  // An empty string is a real value for these fields and clears the group, unlike the display name
  // below, where empty means no change.
  if (lpLoadOrderGroup) service.group = lpLoadOrderGroup;
  if (lpServiceStartName) service.start_name = lpServiceStartName;
  if (lpPassword) service.password = lpPassword;
  if (lpDisplayName && *lpDisplayName) service.display_name = lpDisplayName;
  return TRUE;
}

extern "C" BOOL WINAPI ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  CallScope call("ChangeServiceConfig2A");
  call.service_of(hService);
  const auto *info = static_cast<const SERVICE_DESCRIPTIONA *>(lpInfo);
  call.detail("level=%u;description=%s", dwInfoLevel, shown(info ? info->lpDescription : nullptr));
  Handle *h = call.checked(hService, false, SERVICE_CHANGE_CONFIG);
  if (h == nullptr) {
    return FALSE;
  }
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) {
    return call.fail(ERROR_INVALID_LEVEL);
  }
  if (info == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  if (h->service->marked) {
    return call.fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // A null text leaves the stored description and still succeeds. An empty string is stored as
  // such, and QueryServiceConfig2A then returns a pointer to "" instead of null.
  if (info->lpDescription != nullptr) {
    h->service->description = std::string(info->lpDescription);
  }
  return TRUE;
}

extern "C" BOOL WINAPI DeleteService(SC_HANDLE hService) {
  CallScope call("DeleteService");
  call.service_of(hService);
  Handle *h = call.checked(hService, false, DELETE);
  if (h == nullptr) {
    return FALSE;
  }
  if (h->service->marked) {
    return call.fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // Deletion merely marks the service, since at least this handle is still open. The entry stays
  // in the map until remove_if_deleted, called after a handle is closed, a control is sent or a
  // test sets the status, takes it out.
  h->service->marked = true;
  return TRUE;
}

extern "C" BOOL WINAPI StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors) {
  CallScope call("StartServiceA");
  call.service_of(hService);
  // The log text is built before the checks, so it has to cope with a null vector and null entries
  // by itself.
  std::string joined;
  for (DWORD i = 0; lpServiceArgVectors != nullptr && i < dwNumServiceArgs; ++i) {
    joined += i ? "," : "";
    joined += shown(lpServiceArgVectors[i]);
  }
  call.detail("argc=%u;argv=%s", dwNumServiceArgs, lpServiceArgVectors ? joined.c_str() : "(null)");
  Handle *h = call.checked(hService, false, SERVICE_START);
  if (h == nullptr) {
    return FALSE;
  }
  // A null vector is fine with a count of 0. With a larger count it must be refused here, before
  // the loop below indexes it.
  if (dwNumServiceArgs > 0 && lpServiceArgVectors == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  // The arguments are copied into owned strings because they go into a queue, and the caller's
  // pointers need not last beyond this call.
  std::vector<std::string> args;
  for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
    if (lpServiceArgVectors[i] == nullptr) {
      return call.fail(ERROR_INVALID_PARAMETER);
    }
    args.emplace_back(lpServiceArgVectors[i]);
  }
  ServicePtr service = h->service;
  if (service->marked) {
    return call.fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  if (service->start_type == SERVICE_DISABLED) {
    return call.fail(ERROR_SERVICE_DISABLED);
  }
  // Any state but stopped counts as running, the pending and paused ones included.
  if (service->status.dwCurrentState != SERVICE_STOPPED) {
    return call.fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  // The start is queued and the call returns TRUE at once. Whether the service then really runs
  // shows in its status, not in this result.
  standin::queue_start(call.state(), service, std::move(args));
  return TRUE;
}

extern "C" BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  CallScope call("ControlService");
  call.service_of(hService);
  call.detail("control=%u", dwControl);
  // No right is required yet, because the one needed depends on the control code. It is tested by
  // hand below.
  Handle *h = call.checked(hService, false, 0);
  if (h == nullptr) {
    return FALSE;
  }
  DWORD right = control_right(dwControl);
  // An unknown code is refused before the access test, so it gives ERROR_INVALID_PARAMETER
  // whatever rights the handle has.
  if (right == 0 || lpServiceStatus == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  if (!(h->access & right)) {
    return call.fail(ERROR_ACCESS_DENIED);
  }
  Service &service = *h->service;
  DWORD state = service.status.dwCurrentState;
  if (state == SERVICE_STOPPED) {
    return call.fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  // A service between states takes no controls, and a hosted one has to have registered a handler,
  // since otherwise nothing could answer the request.
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
      (service.hosted && service.handler == nullptr)) {
    return call.fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  DWORD accept = control_accept(dwControl);
  // The state tests come first, so this error means a settled service that has not announced the
  // control. A pause sent to a running service without SERVICE_ACCEPT_PAUSE_CONTINUE ends here.
  if (accept != 0 && !(service.status.dwControlsAccepted & accept)) {
    return call.fail(ERROR_INVALID_SERVICE_CONTROL);
  }
  // Holds the service alive through the wait below. The wait releases the lock, so another thread
  // may close this handle meanwhile; `h` must not be used after it, and `service` stays valid
  // through `keep` alone.
  ServicePtr keep = h->service;
  if (service.hosted) {
    // As on Windows the call returns once the handler has, with the status it left, and
    // gives up on a handler that has not returned within the manager's time-out.
    unsigned long long ticket = ++service.controls_sent;
    // The ticket is this request's place in the count of controls sent. With 4 sent before it, the
    // ticket is 5 and the wait ends when controls_done reaches 5, so requests queued earlier are
    // waited for too.
    call.state().work.push_back(standin::Work{keep, false, {}, dwControl});
    call.state().changed.notify_all();
    // Waiting gives up the lock, which lets the dispatcher's thread get at the state. The same
    // condition also signals status changes and new work, hence the predicate: a wake-up alone
    // does not mean this control is done.
    if (!call.state().changed.wait_for(call.lock(), kControlTimeout,
                                       [&] { return keep->controls_done >= ticket; })) {
      // On a time-out the caller's status is not written, and the queued control is not taken
      // back.
      return call.fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
  } else {
    simulate_control(service, dwControl);
  }
  *lpServiceStatus = service.status;
  // Stopping may have been the last thing a marked service waited for. This runs after the status
  // has been copied out.
  standin::remove_if_deleted(call.state(), keep);
  return TRUE;
}

extern "C" BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  CallScope call("QueryServiceStatus");
  call.service_of(hService);
  Handle *h = call.checked(hService, false, SERVICE_QUERY_STATUS);
  if (h == nullptr) {
    return FALSE;
  }
  if (lpServiceStatus == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  *lpServiceStatus = h->service->status;
  return TRUE;
}

extern "C" BOOL WINAPI QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig,
                                           DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
  CallScope call("QueryServiceConfigA");
  call.service_of(hService);
  call.detail("size=%u", cbBufSize);
  Handle *h = call.checked(hService, false, SERVICE_QUERY_CONFIG);
  if (h == nullptr) {
    return FALSE;
  }
  if (pcbBytesNeeded == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  const Service &s = *h->service;
  // The sum must cover exactly the texts written below, each with its NUL. A path of 10
  // characters, no group, no dependencies, "LocalSystem" and a display name of 3 take 11 + 1 + 2 +
  // 12 + 4 = 30 bytes after the structure.
  size_t needed = sizeof(QUERY_SERVICE_CONFIGA) + s.binary_path.size() + 1 + s.group.size() + 1 +
                  list_bytes(s.dependencies) + s.start_name.size() + 1 + s.display_name.size() + 1;
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  // The needed size has been stored by now, so a caller can ask first with a null buffer, allocate
  // that many bytes and call again.
  if (lpServiceConfig == nullptr || cbBufSize < needed) {
    return call.fail(ERROR_INSUFFICIENT_BUFFER);
  }
  QUERY_SERVICE_CONFIGA *config = lpServiceConfig;
  // The texts follow the structure in the same buffer, and the pointer fields point into it. They
  // are valid for as long as the caller keeps that buffer in place.
  char *cursor = reinterpret_cast<char *>(config + 1);
  config->dwServiceType = s.type;
  config->dwStartType = s.start_type;
  config->dwErrorControl = s.error_control;
  config->lpBinaryPathName = put_text(cursor, s.binary_path);
  config->lpLoadOrderGroup = put_text(cursor, s.group);
  config->dwTagId = 0;
  config->lpDependencies = put_list(cursor, s.dependencies);
  config->lpServiceStartName = put_text(cursor, s.start_name);
  config->lpDisplayName = put_text(cursor, s.display_name);
  return TRUE;
}

extern "C" BOOL WINAPI QueryServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer,
                                            DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
  CallScope call("QueryServiceConfig2A");
  call.service_of(hService);
  call.detail("level=%u;size=%u", dwInfoLevel, cbBufSize);
  Handle *h = call.checked(hService, false, SERVICE_QUERY_CONFIG);
  if (h == nullptr) {
    return FALSE;
  }
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION) {
    return call.fail(ERROR_INVALID_LEVEL);
  }
  if (pcbBytesNeeded == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  const std::optional<std::string> &text = h->service->description;
  // With no description the structure alone is enough and its pointer is null. An empty
  // description needs one byte more, for its NUL.
  size_t needed = sizeof(SERVICE_DESCRIPTIONA) + (text ? text->size() + 1 : 0);
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  if (lpBuffer == nullptr || cbBufSize < needed) {
    return call.fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto *description = reinterpret_cast<SERVICE_DESCRIPTIONA *>(lpBuffer);
  char *cursor = reinterpret_cast<char *>(description + 1);
  description->lpDescription = text ? put_text(cursor, *text) : nullptr;
  return TRUE;
}

extern "C" BOOL WINAPI EnumServicesStatusA(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                                           LPENUM_SERVICE_STATUSA lpServices, DWORD cbBufSize,
                                           LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
                                           LPDWORD lpResumeHandle) {
  CallScope call("EnumServicesStatusA");
  call.detail("type=0x%x;state=%u;size=%u;resume=%u", dwServiceType, dwServiceState, cbBufSize,
              lpResumeHandle ? *lpResumeHandle : 0);
  Handle *h = call.checked(hSCManager, true, SC_MANAGER_ENUMERATE_SERVICE);
  if (h == nullptr) {
    return FALSE;
  }
  // The state must be a non-empty mix of active and inactive with no other bit set, and the type
  // must name at least one process or driver kind.
  if (pcbBytesNeeded == nullptr || lpServicesReturned == nullptr || dwServiceState == 0 ||
      (dwServiceState & ~SERVICE_STATE_ALL) != 0 || (dwServiceType & (SERVICE_WIN32 | SERVICE_DRIVER)) == 0) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  // The matches are collected first because the resume handle is an index into this filtered list.
  // It fits the next call if that call uses the same filter and the database has not changed in
  // between.
  std::vector<const Service *> listed;
  for (const auto &[key, service] : call.state().services) {
    bool stopped = service->status.dwCurrentState == SERVICE_STOPPED;
    // Every state other than stopped counts as active, so paused and pending services are listed
    // under SERVICE_ACTIVE.
    bool state_ok = stopped ? (dwServiceState & SERVICE_INACTIVE) : (dwServiceState & SERVICE_ACTIVE);
    // The interactive bit is masked out, so sharing that flag alone does not make a service match.
    if ((service->type & dwServiceType & ~SERVICE_INTERACTIVE_PROCESS) != 0 && state_ok) {
      listed.push_back(service.get());
    }
  }
  size_t first = lpResumeHandle ? *lpResumeHandle : 0;
  auto *base = reinterpret_cast<char *>(lpServices);
  // The buffer fills from both ends: entries grow up from `front`, texts grow down from `back`. A
  // null buffer has back 0, so nothing fits and the call just works out the size needed.
  size_t front = 0;
  size_t back = lpServices ? cbBufSize : 0;
  // A resume index at or past the end skips the loop, and the count returned is then 0.
  size_t index = first;
  for (; index < listed.size(); ++index) {
    const Service &s = *listed[index];
    size_t texts = s.name.size() + 1 + s.display_name.size() + 1;
    // Entry and texts must both fit in the gap. Taking 48 bytes an entry, 10 bytes of text a
    // service and a 130-byte buffer, the first leaves front 48 and back 120, the second (48 + 58 =
    // 106) fits and leaves 96 and 110, and the third (96 + 58 = 154) does not.
    if (front + sizeof(ENUM_SERVICE_STATUSA) + texts > back) {
      break;
    }
    auto *entry = reinterpret_cast<ENUM_SERVICE_STATUSA *>(base + front);
    front += sizeof(ENUM_SERVICE_STATUSA);
    back -= s.name.size() + 1;
    std::memcpy(base + back, s.name.c_str(), s.name.size() + 1);
    entry->lpServiceName = base + back;
    back -= s.display_name.size() + 1;
    std::memcpy(base + back, s.display_name.c_str(), s.display_name.size() + 1);
    entry->lpDisplayName = base + back;
    entry->ServiceStatus = s.status;
  }
  *lpServicesReturned = static_cast<DWORD>(index - (first < listed.size() ? first : index));
  // Counts just the services not returned this time, so it is the size needed for the rest and 0
  // when all were delivered.
  size_t rest = 0;
  for (size_t i = index; i < listed.size(); ++i) {
    rest += sizeof(ENUM_SERVICE_STATUSA) + listed[i]->name.size() + 1 + listed[i]->display_name.size() + 1;
  }
  *pcbBytesNeeded = static_cast<DWORD>(rest);
  // A partial result still counts as a failure with ERROR_MORE_DATA, although the entries written
  // are usable. The stored index lets the next call carry on with the first service left out.
  if (index < listed.size()) {
    if (lpResumeHandle) {
      *lpResumeHandle = static_cast<DWORD>(index);
    }
    return call.fail(ERROR_MORE_DATA);
  }
  if (lpResumeHandle) {
    *lpResumeHandle = 0;
  }
  return TRUE;
}

namespace {
// The two name look-ups share their buffer rule: the size is in characters, NUL counted.
BOOL name_lookup(const char *call_name, SC_HANDLE manager, LPCSTR name, LPSTR buffer, LPDWORD size, bool by_key) {
  CallScope call(call_name);
  call.service(name ? name : "");
  call.detail("size=%u", size ? *size : 0);
  if (call.checked(manager, true, 0) == nullptr) {
    return FALSE;
  }
  if (name == nullptr || size == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  // A plain pointer into the map is enough, since nothing is removed from the map between here and
  // the copy.
  const Service *found = nullptr;
  for (const auto &[key, service] : call.state().services) {
    // by_key decides the direction: it matches the key name and answers with the display name, and
    // without it the two swap roles.
    if (standin::same_name(by_key ? service->name : service->display_name, name)) {
      found = service.get();
      break;
    }
  }
  if (found == nullptr) {
    return call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  const std::string &answer = by_key ? found->display_name : found->name;
  // The size given must exceed the length, to leave room for the NUL: an answer of 5 characters
  // fails with 5 and fits with 6. In both cases 5 is written back, without the NUL, so a caller
  // that retries has to add one.
  if (buffer == nullptr || *size <= answer.size()) {
    *size = static_cast<DWORD>(answer.size());
    return call.fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, answer.c_str(), answer.size() + 1);
  *size = static_cast<DWORD>(answer.size());
  return TRUE;
}
}  // namespace

extern "C" BOOL WINAPI GetServiceDisplayNameA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPSTR lpDisplayName,
                                              LPDWORD lpcchBuffer) {
  return name_lookup("GetServiceDisplayNameA", hSCManager, lpServiceName, lpDisplayName, lpcchBuffer, true);
}

extern "C" BOOL WINAPI GetServiceKeyNameA(SC_HANDLE hSCManager, LPCSTR lpDisplayName, LPSTR lpServiceName,
                                          LPDWORD lpcchBuffer) {
  return name_lookup("GetServiceKeyNameA", hSCManager, lpDisplayName, lpServiceName, lpcchBuffer, false);
}

extern "C" BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
  CallScope call("CloseServiceHandle");
  call.service_of(hSCObject);
  // Both kinds of handle can be closed and no right is needed, so the fault test and the table
  // look-up are done here directly.
  if (call.faulted()) {
    return FALSE;
  }
  // The handle is looked up as a number and never followed, so a made-up value, or one closed
  // before, ends in ERROR_INVALID_HANDLE.
  auto it = call.state().handles.find(reinterpret_cast<uintptr_t>(hSCObject));
  if (it == call.state().handles.end()) {
    return call.fail(ERROR_INVALID_HANDLE);
  }
  // Copied before the erase, which destroys the table entry and with it that reference to the
  // service.
  ServicePtr service = it->second.service;
  call.state().handles.erase(it);
  if (service) {
    // The count goes down first, so that remove_if_deleted sees the number of handles still open.
    // Closing the last one can thus complete an earlier DeleteService.
    --service->handles;
    standin::remove_if_deleted(call.state(), service);
  }
  return TRUE;
}
