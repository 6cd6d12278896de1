// Events, mutexes, waits, critical sections and threads of the kernel stand-in, as the
// daemon module and the setup program use them.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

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

struct MutexUse {
  HANDLE mutex;
  DWORD wait = 0, release_error = 0;
  BOOL released = TRUE;
};

DWORD WINAPI other_thread_takes(LPVOID param) {
  auto *use = static_cast<MutexUse *>(param);
  use->released = ReleaseMutex(use->mutex);
  use->release_error = GetLastError();
  use->wait = WaitForSingleObject(use->mutex, 0);
  if (use->wait == WAIT_OBJECT_0) ReleaseMutex(use->mutex);
  return 0;
}

MutexUse from_other_thread(HANDLE mutex) {
  MutexUse use{mutex};
  Handle t(CreateThread(nullptr, 0, other_thread_takes, &use, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  return use;
}

TEST(KernelMutex, OwnerTakesItAgainOthersWaitUntilEveryTakeIsReleased) {
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(m.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner takes it again";
  MutexUse held = from_other_thread(m);
  EXPECT_FALSE(held.released);
  EXPECT_EQ(held.release_error, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(held.wait, static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(from_other_thread(m).wait, static_cast<DWORD>(WAIT_TIMEOUT)) << "taken twice, released once";
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(from_other_thread(m).wait, WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// A machine of its own for each test, so that names never meet across tests.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("ky-mutex-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    setenv("KY_WIN32_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KY_WIN32_ROOT");
    std::filesystem::remove_all(root_);
  }

  // The probe process: what its create reported and what its wait answered.
  struct Probe {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;
    std::string seen;
  };

  Probe start_probe(const char *name, const char *then) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = MUTEX_PROBE;
    char *argv[] = {program.data(), const_cast<char *>(name), const_cast<char *>(then), nullptr};
    Probe probe;
    EXPECT_EQ(posix_spawn(&probe.pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    probe.to_child = in[1];
    probe.from_child = out[0];
    // Its one line, within a generous bound.
    char buf[64];
    for (;;) {
      pollfd p{probe.from_child, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      ssize_t n = read(probe.from_child, buf, sizeof buf);
      if (n <= 0) break;
      probe.seen.append(buf, static_cast<size_t>(n));
      if (probe.seen.find('\n') != std::string::npos) break;
    }
    return probe;
  }

  // Lets a holding probe release and waits for its end.
  static int finish(Probe &probe) {
    close(probe.to_child);
    close(probe.from_child);
    int status = 0;
    waitpid(probe.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string line(DWORD created, DWORD wait) {
    return std::to_string(created) + " " + std::to_string(wait) + "\n";
  }

  std::filesystem::path root_;
};

TEST_F(NamedMutex, OneObjectForEveryProcessOfTheMachine) {
  const char *name = "Global\\KyProbeMutex";
  const std::wstring wide = L"Global\\KyProbeMutex";
  struct Case {
    const char *state;  // of this process's mutex when the probe runs
    std::string seen;
  } cases[] = {
      {"not created", line(ERROR_SUCCESS, WAIT_OBJECT_0)},
      {"owned here", line(ERROR_ALREADY_EXISTS, WAIT_TIMEOUT)},
      {"open here, released", line(ERROR_ALREADY_EXISTS, WAIT_OBJECT_0)},
      {"closed here", line(ERROR_SUCCESS, WAIT_OBJECT_0)},
  };
  HANDLE mutex = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    std::string state = c.state;
    if (state == "owned here") {
      mutex = CreateMutexW(nullptr, TRUE, wide.c_str());
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    if (state == "open here, released") {
      ASSERT_TRUE(ReleaseMutex(mutex));
    }
    if (state == "closed here") {
      ASSERT_TRUE(CloseHandle(mutex));
    }
    Probe probe = start_probe(name, "release");
    EXPECT_EQ(probe.seen, c.seen);
    EXPECT_EQ(finish(probe), 0);
  }
}

TEST_F(NamedMutex, HeldByAnotherProcessUntilItReleases) {
  Probe holder = start_probe("KyHeldMutex", "hold");
  ASSERT_EQ(holder.seen, line(ERROR_SUCCESS, WAIT_OBJECT_0));
  Handle m(CreateMutexW(nullptr, FALSE, L"KyHeldMutex"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  close(holder.to_child);  // the holder releases and ends
  EXPECT_EQ(WaitForSingleObject(m, 60000), WAIT_OBJECT_0) << "a waiter sees another process's release";
  EXPECT_EQ(finish(holder), 0);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(NamedMutex, OwnerProcessThatEndsLeavesItAbandoned) {
  Handle m(CreateMutexW(nullptr, FALSE, L"Local\\KyLeftMutex"));
  Probe leaver = start_probe("KyLeftMutex", "abandon");  // no prefix: the local namespace
  EXPECT_EQ(leaver.seen, line(ERROR_ALREADY_EXISTS, WAIT_OBJECT_0));
  EXPECT_EQ(finish(leaver), 0);
  EXPECT_EQ(WaitForSingleObject(m, 60000), WAIT_ABANDONED_0);
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "released properly, it is no longer abandoned";
  ASSERT_TRUE(ReleaseMutex(m));
}

TEST_F(NamedMutex, GlobalAndLocalNamesAreApart) {
  Handle global(CreateMutexW(nullptr, TRUE, L"Global\\KySpaceMutex"));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Probe local = start_probe("Local\\KySpaceMutex", "release");
  EXPECT_EQ(local.seen, line(ERROR_SUCCESS, WAIT_OBJECT_0));
  EXPECT_EQ(finish(local), 0);
  Handle again(CreateMutexW(nullptr, FALSE, L"Global\\KySpaceMutex"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "the same object, owned by this thread";
  ReleaseMutex(again);
  ReleaseMutex(global);
}

TEST(KernelSleep, SleepsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  Sleep(20);
  // Only a lower bound is checked, because a busy machine may sleep longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
