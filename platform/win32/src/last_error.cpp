// Per-thread last error, shared by every module of the process through this one library.
#include <errhandlingapi.h>

namespace {
thread_local DWORD t_last_error = 0;
}

extern "C" DWORD WINAPI GetLastError(void) { return t_last_error; }
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }
