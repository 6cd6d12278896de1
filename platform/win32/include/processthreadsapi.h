/* Threads and processes. Threads are real POSIX threads behind kernel handles; processes
 * are real child processes started from a Windows command line (see CreateProcessW). */
#ifndef KY_STANDIN_PROCESSTHREADSAPI_H
#define KY_STANDIN_PROCESSTHREADSAPI_H

#include "minwindef.h"
#include "minwinbase.h"

#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001u
#endif
#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_NORMAL 0
#endif

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

KY_WIN32_EXTERN_C_BEGIN
/* A real thread; with CREATE_SUSPENDED it waits for ResumeThread before it runs. The
 * handle is signalled when the thread has ended. Stack size and security are ignored. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId);
/* Previous suspend count, or (DWORD)-1 for a bad handle. */
DWORD WINAPI ResumeThread(HANDLE hThread);
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
void WINAPI ExitThread(DWORD dwExitCode);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);

/* Starts the image as a real process. The image is lpApplicationName when given, else
 * the first token of lpCommandLine, searched (when it has no folder) in the current
 * folder, then the system folder, then the Windows folder; ".exe" is tried when the
 * name has no extension. The command line is split by the Windows rules into argv, and
 * its exact text is handed to the child in KY_WIN32_COMMAND_LINE (GetCommandLineW there
 * answers it). An image that starts with "#!" runs under its interpreter, as Windows
 * runs any image whatever its mode bits. Inheritance, creation flags and window
 * placement are not modelled; the child shares this process's standard streams. */
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
KY_WIN32_EXTERN_C_END

#endif
