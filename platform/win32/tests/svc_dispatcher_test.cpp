// The simulated manager's service side: a process started as a service runs its entry
// through the dispatcher, receives controls on the dispatcher's thread and reports its
// states; a process that was not started as one cannot connect.
#include <gtest/gtest.h>
#include <standin/scm_control.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the service side of the simulated manager: entry and handler are the callbacks of the
// service, and g_seen carries what they saw back to the test. The fixture runs the dispatcher on a
// thread of its own, because StartServiceCtrlDispatcherA blocks until the service has ended, while
// the test thread starts the service, sends controls and waits for states. Once the service stops,
// the dispatcher returns, and the tests join it before they read the recorded arguments, controls
// and result.
constexpr DWORD kWait = 30000;

// What the entry and the handler saw, read by the test thread after the waits.
struct Seen {
  std::mutex mu;
  std::vector<std::string> args;
  std::vector<DWORD> controls;
  std::thread::id handler_thread;
  SERVICE_STATUS_HANDLE status = nullptr;
  bool register_fails_expected = false;
  // With hold_controls the handler waits, once entered, until release is set.
  std::atomic<bool> hold_controls{false};
  std::atomic<bool> in_handler{false};
  std::atomic<bool> release{false};
};
// The service callbacks get no context pointer, so they reach the running test through this
// global. The fixture sets it before the dispatcher starts and clears it after the join.
Seen *g_seen = nullptr;

void report(DWORD state) {
  SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 0, 0, 0, 0};
  // Uses the handle that entry stored, so registration has to come before the first report.
  SetServiceStatus(g_seen->status, &st);
}

// Waits (bounded) until the flag is set.
bool wait_for_flag(const std::atomic<bool> &flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  while (!flag) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

VOID WINAPI handler(DWORD code) {
  if (g_seen->hold_controls) {
    g_seen->in_handler = true;
    wait_for_flag(g_seen->release);
  }
  {
    std::lock_guard<std::mutex> lock(g_seen->mu);
    g_seen->controls.push_back(code);
    g_seen->handler_thread = std::this_thread::get_id();
  }
  if (code == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOPPED);
  } else if (code == SERVICE_CONTROL_PAUSE) {
    report(SERVICE_PAUSED);
  }
}

VOID WINAPI entry(DWORD argc, LPSTR *argv) {
  {
    std::lock_guard<std::mutex> lock(g_seen->mu);
    // argv[0] is the service name and the start arguments follow, so a start with "x" records
    // "svc" and "x".
    for (DWORD i = 0; i < argc; ++i) {
      g_seen->args.emplace_back(argv[i]);
    }
  }
  g_seen->status = RegisterServiceCtrlHandlerA(argv[0], handler);
  if (g_seen->status == nullptr) {
    return;
  }
  // Reported last: a test that has waited for SERVICE_RUNNING finds the status handle already
  // stored. entry may then return, and the service stays running until the handler reports a stop.
  report(SERVICE_RUNNING);
}

// What the entry below got for its report after STOPPED; read after the dispatcher ended.
BOOL g_late_report = TRUE;
DWORD g_late_error = 0;

// Reports RUNNING and STOPPED, then once more as if the stop were still pending.
VOID WINAPI entry_reporting_after_stop(DWORD, LPSTR *argv) {
  g_seen->status = RegisterServiceCtrlHandlerA(argv[0], handler);
  report(SERVICE_RUNNING);
  report(SERVICE_STOPPED);
  SERVICE_STATUS pending{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 1, 1000};
  SetLastError(0);
  g_late_report = SetServiceStatus(g_seen->status, &pending);
  g_late_error = GetLastError();
}

class SvcDispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, scm_reset());
    g_seen = &seen_;
  }
  void TearDown() override {
    if (dispatcher_.joinable()) {
      // Must come before g_seen is cleared, since the callbacks still use it while the dispatcher
      // runs. Destroying a joinable std::thread would also end the process.
      dispatcher_.join();
    }
    g_seen = nullptr;
  }
  void run_dispatcher() {
    dispatcher_ = std::thread([this] {
      dispatcher_id_ = std::this_thread::get_id();
      // The null pair marks the end of the table.
      SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>(""), entry}, {nullptr, nullptr}};
      result_ = StartServiceCtrlDispatcherA(table);
      // The last error belongs to the calling thread, so it is read here and handed to the test
      // thread through the atomic.
      error_ = result_ ? 0 : GetLastError();
    });
  }
  Seen seen_;
  std::thread dispatcher_;
  std::thread::id dispatcher_id_;
  std::atomic<BOOL> result_{FALSE};
  std::atomic<DWORD> error_{0};
};

TEST_F(SvcDispatcher, NotStartedAsAServiceCannotConnect) {
  // No service has been started in this test, so the connection, the registration and the status
  // report must each fail with an error of their own.
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>(""), entry}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), GetLastError());
  EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerA("svc", handler));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE), GetLastError());
  SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(nullptr, &st));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(SvcDispatcher, FullRunWithArgumentsControlsAndReports) {
  const char *args[] = {"alpha", "beta"};
  ASSERT_EQ(0u, scm_start_service("svc", 2, args));
  run_dispatcher();
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  EXPECT_EQ(1, scm_dispatcher_running());

  // A second dispatcher in the same process is refused.
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>(""), entry}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());

  // Codes a manager never sends go straight to the handler.
  ASSERT_EQ(0u, scm_send_control("svc", SERVICE_CONTROL_SHUTDOWN));
  ASSERT_EQ(0u, scm_send_control("svc", 11));
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = OpenServiceA(m, "svc", SERVICE_ALL_ACCESS);
  SERVICE_STATUS st;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &st));
  // Waiting for the pause before sending the stop fixes the order of the reports checked below.
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_PAUSED, kWait));
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_STOPPED, kWait));
  dispatcher_.join();
  EXPECT_TRUE(result_);
  EXPECT_EQ(0, scm_dispatcher_running());
  CloseServiceHandle(s);
  CloseServiceHandle(m);

  EXPECT_EQ((std::vector<std::string>{"svc", "alpha", "beta"}), seen_.args);
  // In sending order: 5 is shutdown, 11 is the extra code, 2 is pause and 1 is stop.
  EXPECT_EQ((std::vector<DWORD>{5, 11, 2, 1}), seen_.controls);
  // The handler must run on the thread that called the dispatcher, not on the one that sent the
  // control.
  EXPECT_EQ(dispatcher_id_, seen_.handler_thread);
  // Running, paused and stopped make three; shutdown and code 11 are recorded by the handler but
  // add no report.
  ASSERT_EQ(3u, scm_status_report_count("svc"));
  const DWORD states[] = {SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_STOPPED};
  for (size_t i = 0; i < 3; ++i) {
    SERVICE_STATUS report_i;
    ASSERT_EQ(0u, scm_status_report_at("svc", i, &report_i));
    EXPECT_EQ(states[i], report_i.dwCurrentState);
  }
  // Holds only after the service and manager handles have been closed above.
  EXPECT_EQ(0, scm_open_handles());
}

TEST_F(SvcDispatcher, ManagerStartReachesAWaitingDispatcher) {
  ASSERT_EQ(0u, scm_host_service("svc"));
  run_dispatcher();
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = OpenServiceA(m, "svc", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  LPCSTR args[] = {"x"};
  // Nothing has asked the service to run until this call, so it is what makes the dispatcher run
  // entry.
  ASSERT_TRUE(StartServiceA(s, 1, args));
  SERVICE_STATUS st;
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  // entry runs on another thread and may or may not have reported yet, so both states are
  // accepted.
  EXPECT_TRUE(st.dwCurrentState == SERVICE_START_PENDING || st.dwCurrentState == SERVICE_RUNNING);
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  dispatcher_.join();
  EXPECT_TRUE(result_);
  EXPECT_EQ((std::vector<std::string>{"svc", "x"}), seen_.args);
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

TEST_F(SvcDispatcher, EntryThatNeverRegistersEndsTheDispatcher) {
  // Makes the registration inside entry return null, so entry leaves without a report. The
  // dispatcher must then end by itself, or the join below would hang.
  scm_fail("RegisterServiceCtrlHandlerA", ERROR_INVALID_NAME, 0, 0, nullptr);
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  run_dispatcher();
  dispatcher_.join();
  EXPECT_TRUE(result_);
  EXPECT_EQ(nullptr, seen_.status);
  EXPECT_EQ(0u, scm_status_report_count("svc"));
  SERVICE_STATUS st;
  ASSERT_EQ(0u, scm_get_status("svc", &st));
  EXPECT_EQ(SERVICE_STOPPED, st.dwCurrentState);
  // No handler was registered, so there is nothing that could take the control.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL), scm_send_control("svc", 1));
}

TEST_F(SvcDispatcher, StatusReportsAreCheckedAndFaultable) {
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  run_dispatcher();
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  // 9 lies outside the service states, which run from 1 to 7.
  SERVICE_STATUS bad{SERVICE_WIN32_OWN_PROCESS, 9, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(seen_.status, &bad));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), GetLastError());
  scm_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 0, 1, "svc");
  SERVICE_STATUS pending{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 1, 1000};
  EXPECT_FALSE(SetServiceStatus(seen_.status, &pending));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // Neither refused report is counted, which leaves the SERVICE_RUNNING one from entry.
  EXPECT_EQ(1u, scm_status_report_count("svc"));
  ASSERT_EQ(0u, scm_send_control("svc", SERVICE_CONTROL_STOP));
  EXPECT_EQ(0u, scm_wait_controls_done("svc", kWait));
  dispatcher_.join();
  // The stop report got through, so the injected error hit the pending report alone.
  EXPECT_EQ(2u, scm_status_report_count("svc"));
  EXPECT_EQ(0u, scm_reset());
}

// As on Windows, ControlService returns only once the handler has, with the status the
// handler left.
TEST_F(SvcDispatcher, ControlServiceReturnsOnceTheHandlerHas) {
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  run_dispatcher();
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = OpenServiceA(m, "svc", SERVICE_ALL_ACCESS);
  seen_.hold_controls = true;
  SERVICE_STATUS st{};
  auto paused = std::async(std::launch::async, [&] { return ControlService(s, SERVICE_CONTROL_PAUSE, &st); });
  ASSERT_TRUE(wait_for_flag(seen_.in_handler));
  EXPECT_EQ(std::future_status::timeout, paused.wait_for(std::chrono::milliseconds(0)))
      << "ControlService returned while the handler still ran";
  seen_.release = true;
  EXPECT_TRUE(paused.get());
  EXPECT_EQ(static_cast<DWORD>(SERVICE_PAUSED), st.dwCurrentState);

  seen_.hold_controls = false;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), st.dwCurrentState);
  dispatcher_.join();
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

// As on Windows, once a service has reported STOPPED its status handle is no longer valid:
// a later report fails and the service stays stopped, also while a new run of it reports
// through a handle of its own.
TEST_F(SvcDispatcher, ReportAfterStoppedFailsAndLeavesTheServiceStopped) {
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  dispatcher_ = std::thread([] {
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>(""), entry_reporting_after_stop}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherA(table);
  });
  dispatcher_.join();
  EXPECT_FALSE(g_late_report);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), g_late_error);
  SERVICE_STATUS st;
  ASSERT_EQ(0u, scm_get_status("svc", &st));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), st.dwCurrentState);
  EXPECT_EQ(2u, scm_status_report_count("svc"));

  SERVICE_STATUS_HANDLE old_handle = seen_.status;
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  run_dispatcher();
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  ASSERT_NE(old_handle, seen_.status);
  SERVICE_STATUS pending{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 1, 1000};
  EXPECT_FALSE(SetServiceStatus(old_handle, &pending));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  ASSERT_EQ(0u, scm_get_status("svc", &st));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), st.dwCurrentState);
  ASSERT_EQ(0u, scm_send_control("svc", SERVICE_CONTROL_STOP));
  dispatcher_.join();
  EXPECT_EQ(4u, scm_status_report_count("svc"));
}

// The manager keeps the type a service was made with; a report's own type changes nothing.
TEST_F(SvcDispatcher, StatusKeepsTheConfiguredType) {
  scm_service_spec spec{};
  spec.name = "svc";
  spec.service_type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  spec.start_type = SERVICE_DEMAND_START;
  ASSERT_EQ(0u, scm_add_service(&spec));
  ASSERT_EQ(0u, scm_start_service("svc", 0, nullptr));
  run_dispatcher();
  ASSERT_EQ(0u, scm_wait_state("svc", SERVICE_RUNNING, kWait));
  SERVICE_STATUS st;
  ASSERT_EQ(0u, scm_get_status("svc", &st));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS), st.dwServiceType);
  SERVICE_STATUS reported;
  ASSERT_EQ(0u, scm_status_report_at("svc", 0, &reported));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), reported.dwServiceType);
  ASSERT_EQ(0u, scm_send_control("svc", SERVICE_CONTROL_STOP));
  dispatcher_.join();
}

}  // namespace
