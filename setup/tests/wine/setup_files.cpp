// Files, folders and texts for the Wine suites, through the wide Win32 calls: host
// paths on Wine's Z: drive, UTF-8 and UTF-16, reading and writing whole files, folder
// trees, command-line quoting and the records the test payloads write.
#include "setup_files.h"

#include <algorithm>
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

std::wstring WithoutBackslash(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

namespace {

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

std::string PayloadBytes(const char *unix_path) { return ReadFile(HostPath(unix_path)); }

}  // namespace setup_wine
