/* Events, mutexes, critical sections, waits and Sleep. All waitable objects share one
 * wait core, so a wait on several objects (any or all) sees every change without lost
 * wake-ups. Not modelled: semaphores, alertable waits. */
#ifndef KY_STANDIN_SYNCHAPI_H
#define KY_STANDIN_SYNCHAPI_H

#include "minwindef.h"
#include "minwinbase.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

/* Layout as on Windows; the stand-in keeps its lock object in LockSemaphore. */
typedef struct _RTL_CRITICAL_SECTION {
  void *DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

KY_WIN32_EXTERN_C_BEGIN
/* Manual- or auto-reset event; a named event opens the existing one of that name
 * (ERROR_ALREADY_EXISTS then), as on Windows. */
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName);
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

/* A mutex owned by the thread whose wait took it, recursively, until as many
 * ReleaseMutex calls (ERROR_NOT_OWNER from any other thread). A named one is one object
 * for every process of the machine (the tree under KY_WIN32_ROOT): a create that finds
 * it open anywhere opens it (ERROR_ALREADY_EXISTS, bInitialOwner ignored), and it lives
 * while any process has it open. "Global\" and "Local\" name two namespaces; a name
 * without either is in the local one. A wait answers WAIT_ABANDONED_0 when the owning
 * process ended without releasing it; a thread that ends as owner is not noticed. */
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);

/* Recursive, owned by the entering thread, as on Windows. */
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

/* WAIT_OBJECT_0 (+n), WAIT_TIMEOUT, or WAIT_FAILED with the last error set (an invalid
 * handle, no handles, more than MAXIMUM_WAIT_OBJECTS). A satisfied wait on an
 * auto-reset event resets it; with bWaitAll all objects are taken together. */
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);
void WINAPI Sleep(DWORD dwMilliseconds);
KY_WIN32_EXTERN_C_END

#endif
