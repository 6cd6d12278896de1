// Files, folders and texts for the Wine suites of the setup program, through the wide
// Win32 calls, and the records the test payloads write about their start.
#pragma once

#include "start_record.h"

#include <windows.h>

#include <string>

namespace setup_wine {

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
// The path without trailing backslashes, a drive's root ("C:\") aside.
std::wstring WithoutBackslash(std::wstring path);
// One command-line argument quoted as CommandLineToArgvW splits it back.
std::wstring QuoteArgument(const std::wstring &arg);

// What a started test payload wrote about its start.
StartRecord ParseRecord(const std::wstring &path);
// The bytes of a payload file of the build, by its host path.
std::string PayloadBytes(const char *unix_path);

}  // namespace setup_wine
