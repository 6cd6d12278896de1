/* Kernel handles: every event, thread and process handle of the stand-in is a slot in one
 * process-wide handle table, so a stale or foreign handle is refused, not dereferenced. */
#ifndef KY_STANDIN_HANDLEAPI_H
#define KY_STANDIN_HANDLEAPI_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
/* Releases the handle; the object lives on while another handle or a running thread
 * still refers to it. FALSE with ERROR_INVALID_HANDLE for a handle not in the table. */
BOOL WINAPI CloseHandle(HANDLE hObject);
KY_WIN32_EXTERN_C_END

#endif
