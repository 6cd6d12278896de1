// The process-wide handle table and the shared wait core of the kernel stand-in.
// Handles are small numbers, never addresses, so a closed handle cannot alias a new
// object's memory; objects are shared_ptrs so a running thread outlives its handle.
#include "kernel_object.h"

#include <errhandlingapi.h>
#include <handleapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <unordered_map>
#include <vector>

namespace win32 {
namespace {

// Maps numeric handles to shared objects and blocks threads until those objects are signaled. The
// table has its own mutex, while object state is guarded by kernel_lock(); wait_objects resolves
// its handles before taking kernel_lock(), so it does not hold both at once. A waiter sleeps on
// kernel_cond() and re-checks its objects after each wake-up, whether that came from
// kernel_changed() or from a time limit.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> slots;
  uintptr_t next = 0x100;
};

HandleTable &table() {
  static HandleTable *t = new HandleTable;  // never destroyed: threads may outlive exit
  return *t;
}

}  // namespace

std::mutex &kernel_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

std::condition_variable &kernel_cond() {
  static std::condition_variable *c = new std::condition_variable;
  return *c;
}

void kernel_changed() { kernel_cond().notify_all(); }

HANDLE handle_insert(std::shared_ptr<KernelObject> object) {
  HandleTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.slots.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> handle_lookup(HANDLE h) {
  HandleTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.slots.find(reinterpret_cast<uintptr_t>(h));
  return it == t.slots.end() ? nullptr : it->second;
}

bool handle_remove(HANDLE h) {
  // Declared before the guard and so destroyed after it: dropping the last reference runs the
  // object's destructor with t.lock already free.
  std::shared_ptr<KernelObject> doomed;  // released outside the table lock
  HandleTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.slots.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.slots.end()) return false;
  doomed = std::move(it->second);
  t.slots.erase(it);
  return true;
}

DWORD wait_objects(DWORD nCount, const HANDLE *handles, BOOL wait_all, DWORD ms,
                   const WaitExtra *extra) {
  if (nCount > MAXIMUM_WAIT_OBJECTS || (nCount == 0 && extra == nullptr) ||
      (nCount > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive through the wait even if another thread closes a
  // handle meanwhile.
  std::vector<std::shared_ptr<KernelObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = handle_lookup(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  const bool forever = ms == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
  bool polls = false;
  for (auto &o : objects) polls = polls || o->shared_between_processes();

  std::unique_lock<std::mutex> lk(kernel_lock());
  for (;;) {
    if (wait_all && nCount > 0) {
      bool all = true;
      // Nothing is acquired until every object is signaled, so a wait that goes back to sleep has
      // acquired none of them.
      for (auto &o : objects) all = all && o->signaled();
      if (all) {
        bool abandoned = false;
        for (auto &o : objects) {
          o->acquire();
          // The call stands first so that it runs, and resets the object's flag, even when an
          // earlier object was already found abandoned.
          abandoned = o->taken_abandoned() || abandoned;
        }
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->signaled()) {
          objects[i]->acquire();
          // The lowest signaled index wins: with three handles and only the second signaled, i is
          // 1 and the result is WAIT_OBJECT_0 + 1.
          return (objects[i]->taken_abandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    if (extra && extra->ready()) return WAIT_OBJECT_0 + nCount;
    // Tested after the objects, so ms == 0 looks once and returns without sleeping.
    if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;

    std::optional<Clock::time_point> wake;
    if (!forever) wake = deadline;
    if (extra && extra->next_due) {
      auto due = extra->next_due();
      if (due && (!wake || *due < *wake)) wake = due;
    }
    if (polls) {
      // Caps the sleep: with 100 ms left, the waiter still looks again after 5 ms.
      auto look_again = Clock::now() + std::chrono::milliseconds(5);
      if (!wake || look_again < *wake) wake = look_again;
    }
    if (wake)
      kernel_cond().wait_until(lk, *wake);
    else
      kernel_cond().wait(lk);
  }
}

}  // namespace win32

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!win32::handle_remove(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
