/* The drawing calls the dialogs use. Device contexts only remember their colours and
 * what was drawn, for the window record; nothing is rasterised. */
#ifndef KY_STANDIN_WINGDI_H
#define KY_STANDIN_WINGDI_H

#include "minwindef.h"

typedef HANDLE HGDIOBJ;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFFu

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

KY_WIN32_EXTERN_C_BEGIN
/* The previous colour, or CLR_INVALID for an unknown device context. */
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
HGDIOBJ WINAPI GetStockObject(int i);
KY_WIN32_EXTERN_C_END

#endif
