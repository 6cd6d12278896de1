// Thread objects shared by the thread calls and the process calls (a started process's
// primary thread is a handle of its own on the process's state).
#pragma once

#include "kernel_object.h"

namespace win32 {

struct ThreadObject : KernelObject {
  DWORD id = 0;
  DWORD exit_code = STILL_ACTIVE_CODE;
  bool ended = false;
  int suspend_count = 0;
  DWORD(WINAPI *start)(LPVOID) = nullptr;
  void *param = nullptr;
  static constexpr DWORD STILL_ACTIVE_CODE = 259;
  bool signaled() const override { return ended; }
};

// Id of the calling thread, assigned on first use (the same numbering for threads that
// the stand-in did not start, such as main).
DWORD current_thread_id();

}  // namespace win32
