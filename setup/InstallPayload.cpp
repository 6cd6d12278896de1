// Payload files and started processes. A payload is written through a C stream opened
// under its wide path with sharing allowed, and is closed before anything starts it.
#include "InstallPayload.h"

#include "InstallCommands.h"

#include <share.h>
#include <stdio.h>

#include <vector>

namespace {

// The answer of a folder query that fills a MAX_PATH buffer, checked: a zero or
// too-long answer leaves the buffer undefined.
template <class Query> BOOL QueryFolder(Query query, CString &strFolder) {
  WCHAR szBuffer[MAX_PATH];
  DWORD nLength = query(szBuffer, MAX_PATH);
  if (nLength == 0 || nLength >= MAX_PATH) return FALSE;
  strFolder = CString(szBuffer, static_cast<int>(nLength));
  return TRUE;
}

// Global rather than Local: an install changes the whole machine, and runs started in
// other sessions (another user, a remote desktop) must wait their turn as well. The
// program runs elevated, as its manifest asks, so it may create global objects.
const wchar_t kInstallRunMutex[] = L"Global\\TolvaneKelvoryDrovikSetup.InstallRun";

}  // namespace

HANDLE ClaimInstallRun() {
  // Another user's run may hold it with rights that refuse this one: then no handle.
  HANDLE hMutex = ::CreateMutexW(nullptr, FALSE, kInstallRunMutex);
  if (!hMutex) return nullptr;
  // An abandoned mutex is one whose run ended early; its files are rewritten here.
  DWORD dwWait = ::WaitForSingleObject(hMutex, 0);
  if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED_0) return hMutex;
  ::CloseHandle(hMutex);
  return nullptr;
}

void ReleaseInstallRun(HANDLE hClaim) {
  if (!hClaim) return;
  ::ReleaseMutex(hClaim);
  ::CloseHandle(hClaim);
}

BOOL QueryTempFolder(CString &strFolder) {
  if (!QueryFolder([](LPWSTR buf, DWORD size) { return ::GetTempPathW(size, buf); }, strFolder)) return FALSE;
  AppendBackslashIfMissing(strFolder);
  return TRUE;
}

BOOL QueryMsiexecPath(CString &strPath) {
  if (!QueryFolder([](LPWSTR buf, DWORD size) { return static_cast<DWORD>(::GetSystemDirectoryW(buf, size)); },
                   strPath))
    return FALSE;
  AppendBackslashIfMissing(strPath);
  strPath += L"msiexec.exe";
  return TRUE;
}

BOOL WritePayloadFile(const CString &strPath, UINT nResourceId) {
  HINSTANCE hModule = AfxGetResourceHandle();
  HRSRC hResource = ::FindResourceW(hModule, MAKEINTRESOURCEW(nResourceId), RT_RCDATA);
  if (!hResource) return FALSE;
  HGLOBAL hData = ::LoadResource(hModule, hResource);
  const void *pBytes = hData ? ::LockResource(hData) : nullptr;
  DWORD nSize = ::SizeofResource(hModule, hResource);
  if (!pBytes) return FALSE;

  FILE *pFile = _wfsopen(strPath, L"wb", _SH_DENYNO);
  if (!pFile) return FALSE;
  BOOL bWritten = fwrite(pBytes, 1, nSize, pFile) == nSize;
  BOOL bClosed = fclose(pFile) == 0;
  if (bWritten && bClosed) return TRUE;
  _wremove(strPath);
  return FALSE;
}

DWORD LaunchProcess(const CString &strCommandLine, LPCWSTR szApplicationName) {
  DWORD dwResult = 0;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};

  // CreateProcessW may write into the command line it is given.
  std::vector<WCHAR> commandLine(strCommandLine.GetString(), strCommandLine.GetString() + strCommandLine.GetLength() + 1);
  if (!::CreateProcessW(szApplicationName, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
    dwResult = ::GetLastError();
    return dwResult;
  }
  ::WaitForInputIdle(pi.hProcess, 20000);
  ::Sleep(1000);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return dwResult;
}
