/* Events, critical sections, waits and Sleep. All waitable objects share one wait core,
 * so a wait on several objects (any or all) sees every change without lost wake-ups.
 * Not modelled: mutex and semaphore objects, alertable waits, abandoned waits. */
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
