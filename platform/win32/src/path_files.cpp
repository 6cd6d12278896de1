// Folder, file and system-folder calls on the mapped drive, and the C run-time's
// wide-path stream opens. The temporary folder comes from the Windows-style variables
// so a test can point it anywhere under the drive, or make it unusable.
#include "path_map.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <share.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

// Carries out folder and file calls by mapping the Windows path with to_posix_path and using the
// POSIX or C library call. The Win32 calls report failure through SetLastError, usually with the
// translation made here, which CreateProcessW also applies to its spawn result. The C run-time
// calls leave their error in errno instead. The folder queries pass their text to answer_text
// together with the caller's buffer and size.
DWORD error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace {

bool is_windows_path(const char *value) {
  // The tests run left to right, so a null or empty value stops before its second character is
  // read.
  return value && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
}

std::wstring temp_folder() {
  for (const char *name : {"TMP", "TEMP", "USERPROFILE"}) {
    const char *value = std::getenv(name);
    // A POSIX-style value is passed over: with TMP=/tmp and TEMP=C:\Temp the result is C:\Temp\.
    // Whether the folder exists is not checked here.
    if (!is_windows_path(value)) continue;
    std::wstring path = from_utf8(value);
    // The path holds at least a letter and a colon by now, so back() is valid. The separator is
    // added only when absent.
    if (path.back() != L'\\') path += L'\\';
    return path;
  }
  return L"C:\\Windows\\";
}

std::string narrow_mode(const wchar_t *mode) {
  std::string out;
  // The text-mode letter has no use on POSIX, so "rt" becomes "r", while "wb" passes through
  // unchanged.
  for (; mode && *mode; ++mode)
    if (*mode != L't' && *mode != L',') out += static_cast<char>(*mode);  // 'b' is ignored on POSIX
  return out;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName || !*lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(to_posix_path(lpPathName).c_str(), 0777) != 0) {
    // For mkdir, ENOENT means that a parent folder is missing, so it is reported as a path error
    // and not as the file error of the general table.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName || unlink(to_posix_path(lpFileName).c_str()) != 0) {
    // errno says something only if unlink ran; a null name never gets that far and has its own
    // error.
    SetLastError(lpFileName ? error_from_errno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  struct stat st;
  if (!lpFileName || stat(to_posix_path(lpFileName).c_str(), &st) != 0) {
    SetLastError(lpFileName ? error_from_errno(errno) : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Only these two answers are given; read-only or hidden state is not reported. stat follows
  // symbolic links, so a link to a folder counts as a folder.
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

extern "C" DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return answer_text(temp_folder(), lpBuffer, nBufferLength);
}

extern "C" UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  // No trailing backslash here, unlike the temporary path.
  return answer_text(L"C:\\Windows", lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return answer_text(L"C:\\Windows\\System32", lpBuffer, uSize);
}

extern "C" FILE *_wfsopen(const wchar_t *filename, const wchar_t *mode, int) {
  if (!filename || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  // The sharing argument is ignored, so _wfopen and _wfsopen open a stream in the same way.
  return std::fopen(to_posix_path(filename).c_str(), narrow_mode(mode).c_str());
}

extern "C" FILE *_wfopen(const wchar_t *filename, const wchar_t *mode) {
  return _wfsopen(filename, mode, _SH_DENYNO);
}

extern "C" int _wremove(const wchar_t *filename) {
  if (!filename) {
    errno = EINVAL;
    return -1;
  }
  // On POSIX, remove also deletes an empty folder, which the unlink in DeleteFileW does not.
  return std::remove(to_posix_path(filename).c_str());
}
