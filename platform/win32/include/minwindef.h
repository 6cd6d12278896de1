/* Basic Win32 types for the stand-in. Sizes follow the 32-bit Windows data model where
 * code relies on them (DWORD and LONG are 32 bits); pointers and handles are native. */
#ifndef KY_STANDIN_MINWINDEF_H
#define KY_STANDIN_MINWINDEF_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
/* Gives the declarations C linkage, so C and C++ sources link to the same names; in C both macros
   are empty. */
#define KY_WIN32_EXTERN_C_BEGIN extern "C" {
#define KY_WIN32_EXTERN_C_END }
#else
#define KY_WIN32_EXTERN_C_BEGIN
#define KY_WIN32_EXTERN_C_END
#endif

/* Calling conventions mean nothing on this platform. */
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define VOID void

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char BOOLEAN;
typedef unsigned short WORD;
/* A fixed-width type, because unsigned long is 64 bits wide on 64-bit POSIX systems. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;

/* Wide characters: the platform's wchar_t, so L"..." literals read as on Windows.
 * Resource data (UTF-16 in the compiled .res) is widened when it is loaded. */
typedef wchar_t WCHAR;

/* Integers as wide as a pointer, so a pointer cast to one and back is unchanged; the message
   parameters below rely on this. */
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BOOL *LPBOOL;
typedef BYTE *LPBYTE;
typedef BYTE *PBYTE;
typedef DWORD *LPDWORD;
typedef DWORD *PDWORD;
typedef LONG *LPLONG;
typedef WORD *LPWORD;

typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *PWSTR;
typedef const WCHAR *PCWSTR;

#if defined(UNICODE) || defined(_UNICODE)
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
/* TEXT goes through this second macro so that its argument is expanded before L is pasted on: a
   macro standing for "a" gives L"a", not L followed by the macro's name. */
#define __TEXT(s) L##s
#else
typedef CHAR TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
#define __TEXT(s) s
#endif
#define TEXT(s) __TEXT(s)

typedef void *HANDLE;
typedef HANDLE *LPHANDLE;
typedef HANDLE *PHANDLE;
#define KY_DECLARE_HANDLE(name) struct name##__ { int unused; }; typedef struct name##__ *name
KY_DECLARE_HANDLE(HWND);
KY_DECLARE_HANDLE(HINSTANCE);
KY_DECLARE_HANDLE(HICON);
KY_DECLARE_HANDLE(HRSRC);
KY_DECLARE_HANDLE(HBRUSH);
KY_DECLARE_HANDLE(HDC);
KY_DECLARE_HANDLE(HFONT);
KY_DECLARE_HANDLE(HMENU);
KY_DECLARE_HANDLE(HKEY);
KY_DECLARE_HANDLE(HMONITOR);
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HICON HCURSOR;
typedef DWORD COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#if defined(UNICODE) || defined(_UNICODE)
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#else
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

#endif
