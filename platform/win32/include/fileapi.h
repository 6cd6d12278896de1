/* Files and folders on the stand-in's one drive. Windows paths map to POSIX paths under
 * the directory named by KY_WIN32_ROOT (the C: drive; every drive letter names it):
 * "C:\a\b" and "\a\b" become "$KY_WIN32_ROOT/a/b"; both separators are accepted and a
 * relative path stays relative to the current directory. */
#ifndef KY_STANDIN_FILEAPI_H
#define KY_STANDIN_FILEAPI_H

#include "minwindef.h"
#include "minwinbase.h"

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

KY_WIN32_EXTERN_C_BEGIN
/* Creates one folder (no parents). ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND. */
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
/* The temporary folder as a Windows path with a trailing backslash: TMP, then TEMP,
 * then USERPROFILE (values that are Windows paths, with a drive letter), else the
 * Windows folder. Answers the length without the NUL, or, when the buffer is too
 * small, the size needed with the NUL and leaves the buffer alone. */
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
KY_WIN32_EXTERN_C_END

#endif
