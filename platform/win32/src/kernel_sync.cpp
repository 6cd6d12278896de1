// Events, critical sections, waits and Sleep over the shared wait core.
// Named events are kept in a name table so a second create opens the same event.
#include "kernel_object.h"

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <map>
#include <string>
#include <thread>

namespace win32 {
namespace {

// Provides events, critical sections, waits and sleeping. Event state is read and written under
// kernel_lock(); set_event_state stores it and then calls kernel_changed(), so blocked
// wait_objects calls look again. Critical sections stand apart from the wait core: each owns a
// heap-allocated recursive mutex in LockSemaphore from InitializeCriticalSection until
// DeleteCriticalSection, and the calls in between need it to be there.
struct Event : KernelObject {
  bool manual;
  bool state;
  Event(bool m, bool s) : manual(m), state(s) {}
  bool signaled() const override { return state; }
  void acquire() override {
    // A satisfied wait clears an auto-reset event within the same hold of the lock, so one
    // SetEvent lets one waiter through. A manual event stays set until ResetEvent.
    if (!manual) state = false;
  }
};

// Weak references let an event die with its last handle or running wait; the next create under
// that name then makes a new one.
std::map<std::wstring, std::weak_ptr<Event>> &event_names() {
  static auto *names = new std::map<std::wstring, std::weak_ptr<Event>>;
  return *names;
}

HANDLE create_event(bool manual, bool initial, const std::wstring *name) {
  std::shared_ptr<Event> event;
  bool existed = false;
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    if (name) {
      // Lookup and insertion share one hold of the lock, so two threads creating the same name
      // cannot end up with two events. When the event exists, manual and initial are ignored.
      event = event_names()[*name].lock();
      existed = event != nullptr;
    }
    if (!event) {
      event = std::make_shared<Event>(manual, initial);
      if (name) event_names()[*name] = event;
    }
  }
  HANDLE h = handle_insert(event);
  // Set on success too, because the last error is how a caller learns whether it opened an
  // existing event.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL set_event_state(HANDLE h, bool state) {
  auto event = handle_as<Event>(h);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    event->state = state;
  }
  kernel_changed();
  return TRUE;
}

std::recursive_mutex *cs_lock(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex *>(cs->LockSemaphore);
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName) {
  if (!lpName) return create_event(bManualReset, bInitialState, nullptr);
  // Characters are widened one by one, so an ASCII name reaches the same event as the same name
  // given to CreateEventW.
  std::wstring name(lpName, lpName + std::char_traits<char>::length(lpName));
  return create_event(bManualReset, bInitialState, &name);
}

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset,
                                      BOOL bInitialState, LPCWSTR lpName) {
  if (!lpName) return create_event(bManualReset, bInitialState, nullptr);
  std::wstring name(lpName);
  return create_event(bManualReset, bInitialState, &name);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) { return set_event_state(hEvent, true); }
extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) { return set_event_state(hEvent, false); }

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  *cs = CRITICAL_SECTION{};
  // Recursive, so the owning thread may enter again; it must leave as many times as it entered.
  cs->LockSemaphore = new std::recursive_mutex;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  cs_lock(cs)->lock();
  ++cs->RecursionCount;
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs_lock(cs)->try_lock()) return FALSE;
  ++cs->RecursionCount;
  return TRUE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // The count changes only while the mutex is held, hence before the unlock here and after the
  // lock on entry.
  --cs->RecursionCount;
  cs_lock(cs)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  // No thread may hold or still be waiting for the section at this point, since destroying a mutex
  // in use is undefined.
  delete cs_lock(cs);
  cs->LockSemaphore = nullptr;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return wait_objects(1, &hHandle, FALSE, dwMilliseconds, nullptr);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles,
                                               BOOL bWaitAll, DWORD dwMilliseconds) {
  return wait_objects(nCount, lpHandles, bWaitAll, dwMilliseconds, nullptr);
}

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    // Taken as a plain number of milliseconds, INFINITE would end after about 49.7 days, so the
    // sleep is repeated forever.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
