// What the Wine suites of the setup program share: a private folder per test, starting
// the built program with its own temporary folder and environment, the records its
// test payloads write, and finding, reading and capturing its windows.
#pragma once

#include "start_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace setup_wine {

using Clock = std::chrono::steady_clock;
// Every wait of the suites ends by this bound, however loaded the machine is.
constexpr auto kRunBound = std::chrono::seconds(180);

const wchar_t kCaption[] = L"Tolvane Kelvory Drovik Setup";

// "Z:\..." for a path of the Linux host: the drive Wine maps to the host's root.
std::wstring HostPath(const char *unix_path);
std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &wide);
std::string ReadFile(const std::wstring &path);
bool WriteFile(const std::wstring &path, const std::string &bytes);
bool Exists(const std::wstring &path);
bool IsDirectory(const std::wstring &path);
bool IsEmptyDirectory(const std::wstring &path);
void CreateDirectories(const std::wstring &path);
void RemoveTree(const std::wstring &path);
// One command-line argument quoted as CommandLineToArgvW splits it back.
std::wstring QuoteArgument(const std::wstring &arg);

template <class Pred> bool WaitFor(Pred pred, Clock::duration bound = kRunBound) {
  auto deadline = Clock::now() + bound;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    ::Sleep(10);
  }
  return true;
}

// What a started test payload wrote about its start.
StartRecord ParseRecord(const std::wstring &path);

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

// A window's image, top-down 32-bit pixels.
struct Capture {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB
  COLORREF At(int x, int y) const;
  bool SavePng(const std::wstring &path) const;
};
// What the window shows on the screen now.
Capture CaptureWindow(HWND window);

std::wstring WindowText(HWND window);
// A message sent to a window of the program, answered within the bound (0 if not).
LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// The setup program's top-level window in that process, waited for within the bound.
HWND FindSetupWindow(const Process &process);

// Each test gets a folder of its own under C:\kytest with the temporary folder "T" the
// program is given, a records folder for the payloads and a working folder.
class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Process Start(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env = {},
                const std::wstring &program = {});
  // Runs the program to its end and answers its exit code (-1 when it did not end).
  long Run(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env = {},
           const std::wstring &program = {});
  // Lets the held payloads end and waits until they and every installer have ended.
  void Release();
  void WaitForInstallers();

  StartRecord Started(const std::wstring &image_name) const { return ParseRecord(rec_ + image_name + L".rec"); }
  std::wstring SetupFolder() const { return temp_ + L"KelvoryDrovikSetup\\"; }
  std::wstring LogFolder() const { return temp_ + L"KelvoryLog\\"; }

  std::wstring base_, temp_, rec_, cwd_;
};

std::wstring SetupProgramPath();
std::string PayloadBytes(const char *unix_path);

}  // namespace setup_wine
