/* Modules and resources. The program's resources are a compiled resource file (.res)
 * carried in the executable's ".rsrc" section; the calls read them from there. Only the
 * program itself is a module: other module handles find nothing. */
#ifndef KY_STANDIN_LIBLOADERAPI_H
#define KY_STANDIN_LIBLOADERAPI_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
/* NULL gives the program's own module; no other module is known. */
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
/* Names and types are MAKEINTRESOURCE numbers or strings (compared without regard to
 * case); U.S. English is preferred when a resource has several languages. */
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL WINAPI FreeResource(HGLOBAL hResData);
KY_WIN32_EXTERN_C_END

#endif
