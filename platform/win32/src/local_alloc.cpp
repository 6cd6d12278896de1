// Local memory: fixed blocks whose handle is their address. The blocks are counted so
// a test can see what a caller has not freed.
#include "svc_internal.h"

#include <cstdlib>
#include <cstring>

namespace standin {

void *local_alloc_raw(Scm &s, size_t bytes, bool zero) {
  void *block = zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (block != nullptr) {
    s.local_blocks.insert(block);
  }
  return block;
}

}  // namespace standin

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  standin::CallScope call("LocalAlloc");
  call.detail("flags=0x%x;bytes=%zu", uFlags, static_cast<size_t>(uBytes));
  if (call.faulted()) {
    return nullptr;
  }
  if (uFlags & ~LMEM_ZEROINIT) {
    call.fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void *block = standin::local_alloc_raw(call.state(), uBytes, (uFlags & LMEM_ZEROINIT) != 0);
  if (block == nullptr) {
    call.fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return block;
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  standin::CallScope call("LocalFree");
  if (hMem == nullptr) {
    return nullptr;
  }
  if (call.faulted()) {
    return hMem;
  }
  if (call.state().local_blocks.erase(hMem) == 0) {
    call.fail(ERROR_INVALID_HANDLE);
    return hMem;
  }
  std::free(hMem);
  return nullptr;
}
