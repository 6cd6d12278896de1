/* Splitting a command line into arguments by the Windows rules; the same rules split
 * the command line of a process that CreateProcessW starts. */
#ifndef KY_STANDIN_SHELLAPI_H
#define KY_STANDIN_SHELLAPI_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
/* One block from LocalAlloc (release it with LocalFree): the pointer array, then the
 * strings. Element 0 runs to the first blank, or between quotes when it starts with one
 * (no escapes). Later arguments: blanks and tabs separate outside quotes; 2n
 * backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1
 * give n and a literal quote; a doubled quote inside quotes gives one quote; other
 * backslashes are literal. An empty line gives the program's path alone. */
LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int *pNumArgs);
KY_WIN32_EXTERN_C_END

#endif
