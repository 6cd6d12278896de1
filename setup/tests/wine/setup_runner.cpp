// The shared side of the Wine suites: files and folders through the wide Win32 calls,
// the program started with CreateProcessW and an environment of its own, the payload
// records, and window capture through the screen's device context (saved as PNG with
// stored, uncompressed deflate blocks, so nothing outside the test is needed).
#include "setup_runner.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace setup_wine {

std::wstring HostPath(const char *unix_path) {
  std::wstring path = L"Z:" + Wide(unix_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring Wide(const std::string &utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string Utf8(const std::wstring &wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string ReadFile(const std::wstring &path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::wstring &path, const std::string &bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool Exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

std::wstring WithoutBackslash(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// Calls visit(name, is_directory) for every entry of the folder but "." and "..".
template <class Visit> void ForEachEntry(const std::wstring &folder, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((WithoutBackslash(folder) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

bool IsEmptyDirectory(const std::wstring &path) {
  bool empty = true;
  ForEachEntry(path, [&](const std::wstring &, bool) { empty = false; });
  return IsDirectory(path) && empty;
}

void CreateDirectories(const std::wstring &path) {
  std::wstring clean = WithoutBackslash(path);
  for (size_t at = clean.find(L'\\', 3); at != std::wstring::npos; at = clean.find(L'\\', at + 1))
    CreateDirectoryW(clean.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(clean.c_str(), nullptr);
}

void RemoveTree(const std::wstring &path) {
  std::wstring folder = WithoutBackslash(path);
  ForEachEntry(folder, [&](const std::wstring &name, bool is_directory) {
    std::wstring child = folder + L"\\" + name;
    if (is_directory) {
      RemoveTree(child);
    } else {
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(child.c_str());
    }
  });
  RemoveDirectoryW(folder.c_str());
}

std::wstring QuoteArgument(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

StartRecord ParseRecord(const std::wstring &path) {
  if (!Exists(path)) return {};
  return parse_start_record(ReadFile(path));
}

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

COLORREF Capture::At(int x, int y) const {
  DWORD p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

namespace {

DWORD Crc32(const std::string &bytes) {
  static DWORD table[256];
  if (!table[1]) {
    for (DWORD n = 0; n < 256; ++n) {
      DWORD c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  DWORD c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::string &out, DWORD value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::string &png, const char *type, const std::string &data) {
  PutBigEndian(png, static_cast<DWORD>(data.size()));
  std::string typed = std::string(type, 4) + data;
  png += typed;
  PutBigEndian(png, Crc32(typed));
}

// A zlib stream of stored blocks.
std::string Stored(const std::string &raw) {
  std::string out = "\x78\x01";
  DWORD a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  size_t at = 0;
  do {
    size_t n = std::min<size_t>(raw.size() - at, 65535);
    out += static_cast<char>(at + n == raw.size() ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  PutBigEndian(out, b << 16 | a);
  return out;
}

}  // namespace

bool Capture::SavePng(const std::wstring &path) const {
  if (width <= 0 || height <= 0) return false;
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      COLORREF c = At(x, y);
      raw += static_cast<char>(GetRValue(c));
      raw += static_cast<char>(GetGValue(c));
      raw += static_cast<char>(GetBValue(c));
    }
  }
  std::string header;
  PutBigEndian(header, static_cast<DWORD>(width));
  PutBigEndian(header, static_cast<DWORD>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", Stored(raw));
  PutChunk(png, "IEND", "");
  return WriteFile(path, png);
}

Capture CaptureWindow(HWND window) {
  Capture capture;
  RECT rect;
  if (!GetWindowRect(window, &rect)) return capture;
  capture.width = rect.right - rect.left;
  capture.height = rect.bottom - rect.top;
  if (capture.width <= 0 || capture.height <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, capture.width, capture.height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const auto *p = static_cast<const DWORD *>(bits);
  capture.pixels.assign(p, p + static_cast<size_t>(capture.width) * static_cast<size_t>(capture.height));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return capture;
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096];
  int n = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return std::wstring(text, static_cast<size_t>(std::max(n, 0)));
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kRunBound).count();
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, static_cast<UINT>(bound), &result)) return 0;
  return static_cast<LRESULT>(result);
}

HWND FindSetupWindow(const Process &process) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{process.id(), nullptr};
  WaitFor([&] {
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto *s = reinterpret_cast<Search *>(param);
          DWORD pid = 0;
          GetWindowThreadProcessId(window, &pid);
          if (pid != s->pid || !IsWindowVisible(window) || WindowText(window) != kCaption) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found || process.Ended();
  });
  return search.found;
}

void SetupProgram::SetUp() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = Wide(std::string(info->test_suite_name()) + "." + info->name());
  std::replace(name.begin(), name.end(), L'/', L'_');
  base_ = L"C:\\kytest\\" + name + L"\\";
  RemoveTree(base_);
  temp_ = base_ + L"T\\";
  rec_ = base_ + L"rec\\";
  cwd_ = base_ + L"cwd\\";
  for (const std::wstring &folder : {temp_, rec_, cwd_}) CreateDirectories(folder);
}

void SetupProgram::TearDown() {
  Release();
  WaitForInstallers();
  RemoveTree(base_);
}

namespace {

std::wstring KeyOf(const std::wstring &entry) {
  std::wstring key = entry.substr(0, entry.find(L'=', 1));
  for (wchar_t &c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

// The caller's environment with the given variables replaced, as a block for
// CreateProcessW.
std::wstring EnvironmentBlock(const std::map<std::wstring, std::wstring> &overrides) {
  std::map<std::wstring, std::wstring> entries;
  LPWCH strings = GetEnvironmentStringsW();
  for (LPWCH p = strings; *p; p += wcslen(p) + 1) entries[KeyOf(p)] = p;
  FreeEnvironmentStringsW(strings);
  for (const auto &[key, value] : overrides) entries[KeyOf(key)] = key + L"=" + value;
  std::wstring block;
  for (const auto &[key, entry] : entries) block += entry + L'\0';
  return block + L'\0';
}

}  // namespace

Process SetupProgram::Start(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env,
                            const std::wstring &program) {
  std::wstring image = program.empty() ? SetupProgramPath() : program;
  std::wstring command_line = QuoteArgument(image);
  for (const std::wstring &arg : args) command_line += L" " + QuoteArgument(arg);
  std::map<std::wstring, std::wstring> all = {{L"TMP", temp_},
                                              {L"TEMP", temp_},
                                              {L"KY_SETUP_PAYLOAD_RECORD", WithoutBackslash(rec_)},
                                              {L"KY_SETUP_PAYLOAD_HOLD", base_ + L"release"}};
  for (const auto &[key, value] : env) all[key] = value;
  std::wstring block = EnvironmentBlock(all);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  BOOL ok = CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), cwd_.c_str(), &si, &pi);
  EXPECT_TRUE(ok) << "CreateProcessW failed: " << GetLastError();
  return ok ? Process(pi) : Process();
}

long SetupProgram::Run(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env,
                       const std::wstring &program) {
  Process process = Start(args, env, program);
  std::optional<DWORD> code = process.Wait();
  EXPECT_TRUE(code.has_value()) << "the program did not end";
  return code ? static_cast<long>(*code) : -1;
}

void SetupProgram::Release() {
  if (!Exists(base_ + L"release")) WriteFile(base_ + L"release", "x");
}

void SetupProgram::WaitForInstallers() {
  EXPECT_TRUE(WaitFor([] {
    return !ProcessRuns(L"vcredist_2013_x64.exe") && !ProcessRuns(L"vcredist_2015_x64.exe") &&
           !ProcessRuns(L"msiexec.exe");
  })) << "a started installer did not end";
}

std::wstring SetupProgramPath() { return HostPath(SETUP_PROGRAM); }

std::string PayloadBytes(const char *unix_path) { return ReadFile(HostPath(unix_path)); }

}  // namespace setup_wine
