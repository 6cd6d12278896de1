// Kernel objects behind handles and the one wait core they share. Every state change of
// a waitable object happens under kernel_lock() and is followed by kernel_changed(), so
// a waiter that re-checks under the lock can never miss a wake-up.
#pragma once

#include <minwindef.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace win32 {

using Clock = std::chrono::steady_clock;

struct KernelObject {
  virtual ~KernelObject() = default;
  // These run with kernel_lock() held, on the waiting thread.
  virtual bool signaled() const = 0;
  virtual void acquire() {}
  // After acquire(): whether the object came from an owner that ended without giving
  // it back, which the wait answers as WAIT_ABANDONED_0 + its index.
  virtual bool taken_abandoned() { return false; }
  // Whether another process can change its state, which kernel_changed() does not
  // announce: a waiter on it looks again every few milliseconds.
  virtual bool shared_between_processes() const { return false; }
};

std::mutex &kernel_lock();
// Wakes every waiter; call with kernel_lock() held or just after releasing it.
void kernel_changed();
std::condition_variable &kernel_cond();

HANDLE handle_insert(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> handle_lookup(HANDLE h);
bool handle_remove(HANDLE h);

template <class T> std::shared_ptr<T> handle_as(HANDLE h) {
  return std::dynamic_pointer_cast<T>(handle_lookup(h));
}

// A further source of readiness for a wait, checked under kernel_lock(): the thread's
// message queue for MsgWaitForMultipleObjects. next_due names when it may turn ready
// by itself (scripted input), so the waiter wakes up to look again.
struct WaitExtra {
  std::function<bool()> ready;
  std::function<std::optional<Clock::time_point>()> next_due;
};

// The wait core of WaitForMultipleObjects and MsgWaitForMultipleObjects; extra ready
// gives WAIT_OBJECT_0 + nCount.
DWORD wait_objects(DWORD nCount, const HANDLE *handles, BOOL wait_all, DWORD ms,
                   const WaitExtra *extra);

}  // namespace win32
