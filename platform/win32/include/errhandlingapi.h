/* The calling thread's last-error slot. Failing calls set it; successful calls leave it
 * as it was unless the real call documents otherwise. */
#ifndef KY_STANDIN_ERRHANDLINGAPI_H
#define KY_STANDIN_ERRHANDLINGAPI_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
KY_WIN32_EXTERN_C_END

#endif
