// Threads: each CreateThread is one detached POSIX thread that holds its own object, so
// the handle can be closed while it runs. A suspended thread waits on the kernel
// condition until ResumeThread brings its suspend count to zero.
#include "kernel_thread.h"
#include "standin_state.h"

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winerror.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace win32 {
namespace {

// Runs each CreateThread call on a detached POSIX thread and tracks it through a shared
// ThreadObject. CreateThread fills in the object, starts thread_entry and returns a handle;
// thread_entry waits for the suspend count to reach zero, calls the start routine and passes its
// result to finish. ExitThread takes a shorter way to the same finish. Exit state and suspend
// count are guarded by kernel_lock(), and changes to them are followed by kernel_changed().
std::atomic<DWORD> g_next_thread_id{1000};
thread_local DWORD t_thread_id = 0;
// Set only in threads started by CreateThread; elsewhere, as in main, it stays null and ExitThread
// has no object to mark.
thread_local ThreadObject *t_self = nullptr;

void finish(ThreadObject *self, DWORD code) {
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    self->exit_code = code;
    // Stored together with the code, so a waiter woken by the end of the thread reads its final
    // exit code.
    self->ended = true;
  }
  kernel_changed();
}

void *thread_entry(void *arg) {
  auto *keep = static_cast<std::shared_ptr<ThreadObject> *>(arg);
  std::shared_ptr<ThreadObject> self = std::move(*keep);
  delete keep;
  t_thread_id = self->id;
  t_self = self.get();
  {
    std::unique_lock<std::mutex> lk(kernel_lock());
    // The count is tested under the lock before sleeping, so a ResumeThread that came before this
    // thread got here is not lost. A thread created with count 0 passes straight through.
    kernel_cond().wait(lk, [&] { return self->suspend_count == 0; });
  }
  DWORD code = self->start(self->param);
  finish(self.get(), code);
  t_self = nullptr;
  return nullptr;
}

}  // namespace

DWORD current_thread_id() {
  // Zero means no id yet. Threads from CreateThread had theirs set in thread_entry, so they see
  // the number their creator was given.
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

}  // namespace win32

using namespace win32;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T,
                                      LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD dwCreationFlags,
                                      LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (should_fail("CreateThread")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto self = std::make_shared<ThreadObject>();
  self->id = g_next_thread_id.fetch_add(1);
  self->start = lpStartAddress;
  self->param = lpParameter;
  // Must be set before pthread_create, or the new thread could run its start routine before being
  // suspended.
  self->suspend_count = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // This copy keeps the object alive for the new thread even if the handle is closed at once.
  // thread_entry deletes it; on failure it is deleted here.
  auto *keep = new std::shared_ptr<ThreadObject>(self);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_entry, keep);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete keep;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = self->id;
  return handle_insert(self);
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto self = handle_as<ThreadObject>(hThread);
  if (!self) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    // Returns the count before the call: a thread created suspended gives 1 on the first resume
    // and 0 on the next, and the count does not drop below zero.
    previous = static_cast<DWORD>(self->suspend_count);
    if (self->suspend_count > 0) --self->suspend_count;
  }
  kernel_changed();
  return previous;
}

extern "C" BOOL WINAPI SetThreadPriority(HANDLE hThread, int) {
  if (!handle_as<ThreadObject>(hThread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // priorities are not modelled
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto self = handle_as<ThreadObject>(hThread);
  if (!self || !lpExitCode) {
    SetLastError(self ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(kernel_lock());
  *lpExitCode = self->exit_code;
  return TRUE;
}

extern "C" void WINAPI ExitThread(DWORD dwExitCode) {
  // pthread_exit does not return to thread_entry, so the end must be recorded here first or
  // waiters on the handle would stay blocked.
  if (t_self) finish(t_self, dwExitCode);
  t_self = nullptr;
  pthread_exit(nullptr);
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return current_thread_id(); }
extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
