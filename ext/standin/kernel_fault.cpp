// Test-only interposer, preloaded into a daemon test's child process: puts the kernel
// calls the daemon classes make (events, thread creation, waits, handle closing) under
// the service manager stand-in's fault injection, and counts the event and thread
// handles they leave open. Every call that is not made to fail goes on to the stand-in.
//
// Faults are set with scm_fail; the qualifier in its service slot names the calling
// thread ("main" for the process's main thread, else "other") and, for a wait, its
// time-out after a colon ("main:0", "other:500", "main:INFINITE").
#include <windows.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include <standin/scm_control.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace {

std::mutex handles_lock;
std::set<HANDLE> &open_handles() {
    static auto *handles = new std::set<HANDLE>;  // never destroyed: threads outlive exit
    return *handles;
}

void track(HANDLE handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> hold(handles_lock);
    open_handles().insert(handle);
}

void untrack(HANDLE handle) {
    std::lock_guard<std::mutex> hold(handles_lock);
    open_handles().erase(handle);
}

const char *thread_name() { return syscall(SYS_gettid) == getpid() ? "main" : "other"; }

// True, with the last error set, when a fault applies to this call now.
bool faulted(const char *call, const char *qualifier) {
    if (!scm_fault_armed(call)) return false;
    DWORD error = 0;
    if (!scm_fault_take(call, qualifier, &error)) return false;
    SetLastError(error);
    return true;
}

bool wait_faulted(const char *call, DWORD timeout) {
    char qualifier[32];
    if (timeout == INFINITE) {
        std::snprintf(qualifier, sizeof qualifier, "%s:INFINITE", thread_name());
    } else {
        std::snprintf(qualifier, sizeof qualifier, "%s:%u", thread_name(), timeout);
    }
    return faulted(call, qualifier);
}

template <class Fn>
Fn next_definition(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Event and thread handles made and not yet closed, for a test's clean-up check.
__attribute__((visibility("default"))) int kernel_fault_open_handles(void) {
    std::lock_guard<std::mutex> hold(handles_lock);
    return static_cast<int>(open_handles().size());
}

__attribute__((visibility("default"))) HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual,
                                                                  BOOL initial, LPCSTR name) {
    if (faulted("CreateEventA", thread_name())) return nullptr;
    static const auto next =
        next_definition<HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR)>("CreateEventA");
    HANDLE event = next(attributes, manual, initial, name);
    track(event);
    return event;
}

__attribute__((visibility("default"))) HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                                                                  LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                                                  DWORD flags, LPDWORD thread_id) {
    if (faulted("CreateThread", thread_name())) return nullptr;
    static const auto next = next_definition<HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                                              LPVOID, DWORD, LPDWORD)>("CreateThread");
    HANDLE thread = next(attributes, stack, start, parameter, flags, thread_id);
    track(thread);
    return thread;
}

__attribute__((visibility("default"))) BOOL WINAPI SetEvent(HANDLE event) {
    if (faulted("SetEvent", thread_name())) return FALSE;
    static const auto next = next_definition<BOOL(WINAPI *)(HANDLE)>("SetEvent");
    return next(event);
}

__attribute__((visibility("default"))) BOOL WINAPI CloseHandle(HANDLE handle) {
    if (faulted("CloseHandle", thread_name())) return FALSE;
    static const auto next = next_definition<BOOL(WINAPI *)(HANDLE)>("CloseHandle");
    if (!next(handle)) return FALSE;
    untrack(handle);
    return TRUE;
}

__attribute__((visibility("default"))) DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD timeout) {
    if (wait_faulted("WaitForSingleObject", timeout)) return WAIT_FAILED;
    static const auto next = next_definition<DWORD(WINAPI *)(HANDLE, DWORD)>("WaitForSingleObject");
    return next(handle, timeout);
}

__attribute__((visibility("default"))) DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles,
                                                                           BOOL wait_all, DWORD timeout) {
    if (wait_faulted("WaitForMultipleObjects", timeout)) return WAIT_FAILED;
    static const auto next =
        next_definition<DWORD(WINAPI *)(DWORD, const HANDLE *, BOOL, DWORD)>("WaitForMultipleObjects");
    return next(count, handles, wait_all, timeout);
}

}  // extern "C"
