// Events, waits, critical sections and threads of the kernel stand-in, as the daemon
// module and the setup program use them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Checks events, waits, threads and critical sections through the public Win32 calls alone. Handle
// closes what a test creates, and waits with a zero timeout serve as probes: they read a state at
// once and, on an auto-reset event, also consume it. The thread tests start small procedures that
// signal an event, exit with a known code or report their id, and a wait on the thread handle
// shows that the thread has ended.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE value) : h(value) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
};

DWORD WINAPI set_event_proc(LPVOID param) {
  SetEvent(static_cast<HANDLE>(param));
  // InfiniteWaitWakesWhenAnotherThreadSignals reads this value back as the exit code.
  return 7;
}

TEST(KernelEvent, ManualStaysSignalledAutoResetsOnWait) {
  struct Case {
    BOOL manual;
    DWORD second_wait;
  } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
  for (const Case &c : cases) {
    Handle e(CreateEventW(nullptr, c.manual, FALSE, nullptr));
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // The successful wait just before has already reset an auto-reset event, so this one times
    // out. A manual-reset event stays signalled until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second_wait) << "manual=" << c.manual;
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST(KernelEvent, NamedEventIsSharedBetweenCreates) {
  Handle a(CreateEventA(nullptr, TRUE, FALSE, "ky-kernel-test-event"));
  // The first create must leave ERROR_SUCCESS, because the last error is how a caller tells a new
  // named event from an existing one; both creates return a usable handle.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Handle b(CreateEventA(nullptr, TRUE, FALSE, "ky-kernel-test-event"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
}

TEST(KernelWait, AnyAnswersTheFirstSignalledIndex) {
  Handle e0(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle e1(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle e2(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE all[] = {e0, e1, e2};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(e2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(e1);
  // Now e1 and e2 are both signalled, since manual-reset events survive the earlier wait, and the
  // lower index is the answer.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(KernelWait, AllWaitsForEveryObjectAndTakesThemTogether) {
  Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle automatic(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE both[] = {manual, automatic};
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  // A failed wait-all must not consume the auto-reset event.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  SetEvent(automatic);
  SetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait-all reset the auto-reset event, while the manual-reset one is still set on
  // the next line.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

TEST(KernelWait, RefusesBadArguments) {
  Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE mixed[] = {e, closed};
  // e is already signalled, yet one closed handle must fail the whole call, even though waiting
  // for any object could have been answered by the first.
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One handle above the limit. The handles are valid and signalled, so the count alone can be the
  // cause of the failure.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.h);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
}

TEST(KernelWait, InfiniteWaitWakesWhenAnotherThreadSignals) {
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle t(CreateThread(nullptr, 0, set_event_proc, e.h, 0, nullptr));
  ASSERT_NE(t.h, nullptr);
  // The order of the two threads does not matter: an auto-reset event signalled early stays set
  // until a wait takes it.
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  // The exit code is final once the thread object is signalled, so this wait has to come before
  // GetExitCodeThread.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
}

TEST(KernelThread, SuspendedThreadRunsOnlyAfterResume) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD id = 0;
  Handle t(CreateThread(nullptr, 0, set_event_proc, e.h, CREATE_SUSPENDED, &id));
  ASSERT_NE(t.h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(e, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread returns the suspend count from before the call: 1 for the thread created
  // suspended, and 0 below, when nothing is left to resume.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(t), 0u);
}

DWORD WINAPI exit_thread_proc(LPVOID) {
  // ExitThread does not return, so the exit code is 42 and not the 1 below.
  ExitThread(42);
  return 1;
}

DWORD WINAPI report_id_proc(LPVOID param) {
  *static_cast<DWORD *>(param) = GetCurrentThreadId();
  return 0;
}

TEST(KernelThread, ExitThreadSetsTheExitCodeAndIdsMatch) {
  Handle t(CreateThread(nullptr, 0, exit_thread_proc, nullptr, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 42u);

  DWORD seen = 0, id = 0;
  // The thread writes into seen on this stack, so the test must wait for it before reading seen or
  // leaving the scope.
  Handle t2(CreateThread(nullptr, 0, report_id_proc, &seen, 0, &id));
  ASSERT_EQ(WaitForSingleObject(t2, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
}

TEST(KernelThread, ClosingTheHandleLetsTheThreadFinish) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE t = CreateThread(nullptr, 0, set_event_proc, e.h, CREATE_SUSPENDED, nullptr);
  ResumeThread(t);
  // Closing the handle gives up the reference but does not stop the thread, which still has to
  // signal e.
  ASSERT_TRUE(CloseHandle(t));
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_OBJECT_0);
}

struct Counter {
  CRITICAL_SECTION cs;
  long value = 0;
};

DWORD WINAPI count_proc(LPVOID param) {
  auto *c = static_cast<Counter *>(param);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&c->cs);
    EnterCriticalSection(&c->cs);  // recursion by the owner
    // The separate read and write make missing exclusion visible: two threads reading the same v
    // would lose an increment, and the total would fall short of 80000.
    long v = c->value;
    c->value = v + 1;
    LeaveCriticalSection(&c->cs);
    LeaveCriticalSection(&c->cs);
  }
  return 0;
}

TEST(KernelCriticalSection, ExcludesOtherThreadsAndAllowsRecursion) {
  Counter c;
  InitializeCriticalSection(&c.cs);
  HANDLE threads[4];
  for (HANDLE &t : threads) t = CreateThread(nullptr, 0, count_proc, &c, 0, nullptr);
  // Joining the four threads first makes it sound to read value without the lock and to delete the
  // section afterwards.
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(c.value, 4 * 20000);
  EXPECT_TRUE(TryEnterCriticalSection(&c.cs));
  LeaveCriticalSection(&c.cs);
  DeleteCriticalSection(&c.cs);
}

TEST(KernelSleep, SleepsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  Sleep(20);
  // Only a lower bound is checked, because a busy machine may sleep longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
