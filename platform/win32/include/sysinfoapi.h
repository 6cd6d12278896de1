/* System folders of the stand-in's drive: "C:\Windows" and "C:\Windows\System32".
 * They map under KY_WIN32_ROOT like every other path (see fileapi.h). */
#ifndef KY_STANDIN_SYSINFOAPI_H
#define KY_STANDIN_SYSINFOAPI_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
/* Length without the NUL, or the size needed with it when uSize is too small. */
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
KY_WIN32_EXTERN_C_END

#endif
