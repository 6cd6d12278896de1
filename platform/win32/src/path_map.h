// Text and path helpers shared inside the stand-in: UTF-8 <-> wide conversion, the
// mapping of Windows paths onto the POSIX tree under KY_WIN32_ROOT, and the Windows
// command-line rules.
#pragma once

#include <minwindef.h>

#include <string>
#include <vector>

namespace win32 {

std::string to_utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view text);
// UTF-16 code units (resource data) to wide text.
std::wstring from_utf16(const uint16_t *units, size_t count);

// The POSIX directory that stands for the drive ("/" when KY_WIN32_ROOT is unset).
std::string drive_root();
std::string to_posix_path(std::wstring_view windows_path);

// Copies text into a caller's buffer by the usual Win32 length convention: the length
// without the NUL, or the size needed with the NUL (buffer untouched) when it is short.
DWORD answer_text(const std::wstring &text, LPWSTR buffer, DWORD size);

std::vector<std::wstring> split_command_line(std::wstring_view line);
// Quotes one argument so that split_command_line reads it back unchanged.
std::wstring quote_argument(std::wstring_view arg);

}  // namespace win32

namespace win32 {
// The Windows error code closest to a POSIX errno value.
DWORD error_from_errno(int err);
}  // namespace win32
