// Process control for the Wine suites of the setup program: the one bound on every
// wait, whether an image runs, and a started process that never outlives a test.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace setup_wine {

using Clock = std::chrono::steady_clock;
// Every wait of the suites ends by this bound, however loaded the machine is.
constexpr auto kRunBound = std::chrono::seconds(180);

template <class Pred> bool WaitFor(Pred pred, Clock::duration bound = kRunBound) {
  auto deadline = Clock::now() + bound;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    ::Sleep(10);
  }
  return true;
}

// Whether a process of this image name runs now.
bool ProcessRuns(const wchar_t *image_name);

// A started process, whose handles close when the object goes.
class Process {
 public:
  Process() = default;
  explicit Process(PROCESS_INFORMATION pi) : m_pi(pi) {}
  Process(Process &&other) noexcept : m_pi(other.m_pi) { other.m_pi = {}; }
  Process &operator=(Process &&other) noexcept;
  ~Process();
  bool started() const { return m_pi.hProcess != nullptr; }
  DWORD id() const { return m_pi.dwProcessId; }
  bool Ended() const;
  // The exit code once the process has ended within the bound, else nothing (and the
  // process is ended, so that nothing outlives the test).
  std::optional<DWORD> Wait();

 private:
  PROCESS_INFORMATION m_pi{};
};

}  // namespace setup_wine
