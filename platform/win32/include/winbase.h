/* Base services the extension modules use: the system's message texts, local memory
 * and the computer name. Messages are the English system texts, each ending in CR LF as
 * the real ones do; only the codes this kit meets have one. */
#ifndef KY_STANDIN_WINBASE_H
#define KY_STANDIN_WINBASE_H

#include "minwindef.h"

#include <stdarg.h>

KY_WIN32_EXTERN_C_BEGIN

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)

/* The system's text for dwMessageId (FORMAT_MESSAGE_FROM_SYSTEM only; inserts must be
 * ignored). The languages are neutral, the user and system defaults and English. With
 * FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really an LPSTR * that receives a LocalAlloc
 * copy the caller frees with LocalFree (nSize is then the minimum size). Returns the
 * text's length without its NUL, or 0: ERROR_MR_MID_NOT_FOUND for a code without text,
 * ERROR_RESOURCE_LANG_NOT_FOUND for another language, ERROR_INSUFFICIENT_BUFFER when the
 * caller's buffer is too small, ERROR_INVALID_PARAMETER for unsupported flags, 235
 * (ERROR_NO_WORK_DONE) for an empty text. A failure allocates nothing; with
 * FORMAT_MESSAGE_ALLOCATE_BUFFER the caller's pointer is then set to null. */
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments);

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

/* Fixed local memory only: the handle is the block's address. Null with
 * ERROR_NOT_ENOUGH_MEMORY on failure. */
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
/* Null on success (also for a null handle); the handle itself when it fails. */
HLOCAL WINAPI LocalFree(HLOCAL hMem);

#define MAX_COMPUTERNAME_LENGTH 15

/* This machine's host name. *nSize is the buffer's size in characters; on success it
 * receives the name's length, on ERROR_BUFFER_OVERFLOW the size needed. */
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

KY_WIN32_EXTERN_C_END

#endif
