// Test-only interposer, preloaded into a test's child process: makes one chosen wait fail
// (WAIT_FAILED with a chosen last error), so the daemon classes' failed-wait paths can be
// driven. Every other call goes on to the stand-in's own wait functions.
#include <windows.h>
#include <synchapi.h>

#include <dlfcn.h>
#include <pthread.h>

#include <mutex>

namespace {

struct ArmedFault {
    bool active = false;
    bool multiple = false;  // WaitForMultipleObjects rather than WaitForSingleObject
    DWORD timeout = 0;      // the time-out of the single-object wait to fail
    DWORD error = 0;
    bool one_thread = false;
    pthread_t thread{};
};

std::mutex fault_lock;
ArmedFault armed;

bool take_fault(bool multiple, DWORD timeout, DWORD *error) {
    std::lock_guard<std::mutex> hold(fault_lock);
    if (!armed.active || armed.multiple != multiple) return false;
    if (!multiple && armed.timeout != timeout) return false;
    if (armed.one_thread && !pthread_equal(armed.thread, pthread_self())) return false;
    armed.active = false;
    *error = armed.error;
    return true;
}

template <class Fn>
Fn next_definition(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// The next matching wait fails once: a WaitForMultipleObjects call (multiple nonzero), or a
// WaitForSingleObject call with the given time-out; with this_thread_only, only a call made
// by the arming thread.
__attribute__((visibility("default"))) void wait_fault_arm(int multiple, DWORD timeout, DWORD error,
                                                            int this_thread_only) {
    std::lock_guard<std::mutex> hold(fault_lock);
    armed = ArmedFault{true, multiple != 0, timeout, error, this_thread_only != 0, pthread_self()};
}

__attribute__((visibility("default"))) DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    DWORD error = 0;
    if (take_fault(false, dwMilliseconds, &error)) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    static const auto next = next_definition<DWORD(WINAPI *)(HANDLE, DWORD)>("WaitForSingleObject");
    return next(hHandle, dwMilliseconds);
}

__attribute__((visibility("default"))) DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles,
                                                                           BOOL bWaitAll, DWORD dwMilliseconds) {
    DWORD error = 0;
    if (take_fault(true, dwMilliseconds, &error)) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    static const auto next =
        next_definition<DWORD(WINAPI *)(DWORD, const HANDLE *, BOOL, DWORD)>("WaitForMultipleObjects");
    return next(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

}  // extern "C"
