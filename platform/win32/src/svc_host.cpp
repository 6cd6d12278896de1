// This machine's name, as the computer-name call reports it; the manager takes the same
// names as the local machine.
#include "svc_internal.h"

#include <cstring>

extern "C" BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  standin::CallScope call("GetComputerNameA");
  if (call.faulted()) {
    return FALSE;
  }
  if (nSize == nullptr) {
    return call.fail(ERROR_INVALID_PARAMETER);
  }
  std::string name = standin::local_host_name();
  if (name.empty()) {
    return call.fail(ERROR_INVALID_FUNCTION);
  }
  if (lpBuffer == nullptr || *nSize <= name.size()) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    return call.fail(ERROR_BUFFER_OVERFLOW);
  }
  std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}
