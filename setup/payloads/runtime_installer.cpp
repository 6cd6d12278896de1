// Test payload for a runtime installer of the Windows build, built when no real
// installer is given: it records how it was started into
// %KY_SETUP_PAYLOAD_RECORD%\<its file name>.rec and, while the file named by
// %KY_SETUP_PAYLOAD_HOLD% is missing, stays idle for input (at most five minutes), as a
// slow installer with a window would. It has no window and always exits 0.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#ifndef KY_PAYLOAD_NAME
#define KY_PAYLOAD_NAME L"runtime_installer"
#endif

namespace {

constexpr ULONGLONG kHoldBoundMs = 5 * 60 * 1000;

std::wstring environment(const wchar_t *name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::wstring(buffer, length);
}

std::string utf8(const std::wstring &text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Seconds since 1970 with a fraction, as the Linux payloads write them.
std::string unix_time_now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ULL;
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%07llu", ticks / 10000000ULL, ticks % 10000000ULL);
  return text;
}

std::wstring own_path() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::wstring(buffer, length);
}

std::wstring file_name_of(const std::wstring &path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

class File {
 public:
  File(const std::wstring &path, const wchar_t *mode) : m_file(_wfopen(path.c_str(), mode)) {}
  ~File() {
    if (m_file) std::fclose(m_file);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  bool write(const std::string &text) { return m_file && std::fwrite(text.data(), 1, text.size(), m_file) == text.size(); }

 private:
  FILE *m_file;
};

std::string record_line(const char *key, const std::string &value) { return std::string(key) + " " + value + "\n"; }

std::string start_record() {
  std::string record;
  auto add = [&record](const char *key, const std::string &value) { record += record_line(key, value); };
  add("payload", utf8(KY_PAYLOAD_NAME));
  add("start", unix_time_now());
  add("pid", std::to_string(GetCurrentProcessId()));
  add("image", utf8(own_path()));
  add("cmdline", utf8(GetCommandLineW()));
  int count = 0;
  if (LPWSTR *args = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) add("arg", utf8(args[i]));
    LocalFree(args);
  }
  return record;
}

// Written aside and moved into place, so a reader sees the whole record or none.
void write_record(const std::wstring &path) {
  std::wstring aside = path + L".tmp";
  if (!File(aside, L"wb").write(start_record())) return;
  MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Idle for input, so that whoever started this process sees it ready.
void hold_while_missing(const std::wstring &hold) {
  ULONGLONG deadline = GetTickCount64() + kHoldBoundMs;
  while (GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  std::wstring folder = environment(L"KY_SETUP_PAYLOAD_RECORD");
  if (folder.empty()) return 0;
  std::wstring record = folder + L"\\" + file_name_of(own_path()) + L".rec";
  write_record(record);
  std::wstring hold = environment(L"KY_SETUP_PAYLOAD_HOLD");
  if (!hold.empty()) hold_while_missing(hold);
  File(record, L"ab").write(record_line("done", unix_time_now()));
  return 0;
}
