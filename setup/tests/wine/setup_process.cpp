// Process control for the Wine suites: whether an image runs, and a started process
// that is waited for within the suites' bound and never outlives a test.
#include "setup_process.h"

#include <tlhelp32.h>

namespace setup_wine {

bool ProcessRuns(const wchar_t *image_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = _wcsicmp(entry.szExeFile, image_name) == 0;
  CloseHandle(snapshot);
  return found;
}

Process &Process::operator=(Process &&other) noexcept {
  std::swap(m_pi, other.m_pi);
  return *this;
}

Process::~Process() {
  if (m_pi.hProcess) CloseHandle(m_pi.hProcess);
  if (m_pi.hThread) CloseHandle(m_pi.hThread);
}

bool Process::Ended() const { return !m_pi.hProcess || WaitForSingleObject(m_pi.hProcess, 0) == WAIT_OBJECT_0; }

std::optional<DWORD> Process::Wait() {
  if (!m_pi.hProcess) return std::nullopt;
  auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kRunBound).count();
  if (WaitForSingleObject(m_pi.hProcess, static_cast<DWORD>(bound)) != WAIT_OBJECT_0) {
    TerminateProcess(m_pi.hProcess, 255);
    WaitForSingleObject(m_pi.hProcess, 30000);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(m_pi.hProcess, &code);
  return code;
}

}  // namespace setup_wine
