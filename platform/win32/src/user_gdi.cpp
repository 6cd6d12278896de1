// Device contexts, brushes, icons and painting for the headless windows. A device
// context only keeps its colours; drawing an icon is written to the window record.
#include "resource_image.h"
#include "standin_state.h"
#include "user_internal.h"

#include <commctrl.h>
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <wingdi.h>
#include <winerror.h>

#include <cstdio>
#include <map>

namespace win32 {
namespace {

// The defaults match what create_dc sets: black text on a white background.
struct Dc {
  HWND window = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF back = RGB(255, 255, 255);
};

// A brush handle is simply the address of one of these objects, so they must stay in place for the
// life of the program.
struct Brush {
  const char *name;
};

struct Icon {
  WORD number;
  WORD images;
};

// GetStockObject indexes this array by the Windows constants, WHITE_BRUSH (0) to NULL_BRUSH (5),
// so the order must not change.
Brush g_stock_brushes[] = {{"WHITE_BRUSH"}, {"LTGRAY_BRUSH"}, {"GRAY_BRUSH"},
                           {"DKGRAY_BRUSH"}, {"BLACK_BRUSH"}, {"NULL_BRUSH"}};
Brush g_btnface_brush{"COLOR_BTNFACE"};
Brush g_window_brush{"COLOR_WINDOW"};

std::mutex &gdi_lock() {
  // Allocated once and not deleted, so it stays usable while other static objects are torn down at
  // exit.
  static auto *m = new std::mutex;
  return *m;
}

std::map<HDC, Dc> &dcs() {
  static auto *d = new std::map<HDC, Dc>;
  return *d;
}

// Icon handles are addresses of the values in this map. That works because std::map does not move
// its entries when others are added.
std::map<WORD, Icon> &icons() {
  static auto *i = new std::map<WORD, Icon>;
  return *i;
}

// Next device context handle, changed only under gdi_lock().
uintptr_t g_next_dc = 0x20000;

}  // namespace

// Finds the icon by comparing addresses and does not dereference the handle, so null or a foreign
// value simply gives 0.
WORD icon_number(HICON icon) {
  std::lock_guard<std::mutex> g(gdi_lock());
  for (auto &[number, i] : icons())
    if (reinterpret_cast<HICON>(&i) == icon) return number;
  return 0;
}

// Compares addresses as well: the system colour brushes first, then the stock ones. A brush that
// is neither is written as its pointer value, and null as "none".
std::string brush_name(HBRUSH brush) {
  if (!brush) return "none";
  for (Brush *b : {&g_btnface_brush, &g_window_brush})
    if (reinterpret_cast<HBRUSH>(b) == brush) return b->name;
  for (Brush &b : g_stock_brushes)
    if (reinterpret_cast<HBRUSH>(&b) == brush) return b.name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<void *>(brush));
  return buf;
}

// A COLORREF keeps red in its lowest byte, but the text puts red first: RGB(255, 128, 0) is
// 0x000080FF and prints as "FF8000". CLR_INVALID prints like white, "FFFFFF".
std::string colour_text(COLORREF c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

COLORREF dc_text_colour(HDC dc) {
  std::lock_guard<std::mutex> g(gdi_lock());
  auto it = dcs().find(dc);
  return it == dcs().end() ? CLR_INVALID : it->second.text;
}

COLORREF dc_back_colour(HDC dc) {
  std::lock_guard<std::mutex> g(gdi_lock());
  auto it = dcs().find(dc);
  return it == dcs().end() ? CLR_INVALID : it->second.back;
}

// Handles count up in steps of 4 and released ones are not handed out again, so a stale handle
// does not reach a newer context. The caller ends its use with release_dc.
HDC create_dc(HWND window) {
  std::lock_guard<std::mutex> g(gdi_lock());
  HDC dc = reinterpret_cast<HDC>(g_next_dc);
  g_next_dc += 4;
  dcs()[dc] = Dc{window, RGB(0, 0, 0), RGB(255, 255, 255)};
  return dc;
}

void release_dc(HDC dc) {
  std::lock_guard<std::mutex> g(gdi_lock());
  dcs().erase(dc);
}

}  // namespace win32

using namespace win32;

extern "C" COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::mutex> g(gdi_lock());
  auto it = dcs().find(hdc);
  // An unknown or released context changes nothing and reports CLR_INVALID; otherwise the previous
  // colour is returned so the caller can restore it.
  if (it == dcs().end()) return CLR_INVALID;
  COLORREF old = it->second.text;
  it->second.text = color;
  return old;
}

extern "C" COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::mutex> g(gdi_lock());
  auto it = dcs().find(hdc);
  if (it == dcs().end()) return CLR_INVALID;
  COLORREF old = it->second.back;
  it->second.back = color;
  return old;
}

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
  // Keeps the index inside the array. Stock pens and fonts have higher numbers and yield null.
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return &g_stock_brushes[i];
}

extern "C" HBRUSH WINAPI GetSysColorBrush(int nIndex) {
  if (nIndex == COLOR_BTNFACE) return reinterpret_cast<HBRUSH>(&g_btnface_brush);
  if (nIndex == COLOR_WINDOW) return reinterpret_cast<HBRUSH>(&g_window_brush);
  return nullptr;
}

extern "C" HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  // Checked before a context is created, so a failed call leaves nothing to release.
  if (!find_window(hWnd) || !lpPaint) return nullptr;
  *lpPaint = PAINTSTRUCT{};
  lpPaint->hdc = create_dc(hWnd);
  GetClientRect(hWnd, &lpPaint->rcPaint);
  return lpPaint->hdc;
}

// Frees the context made by BeginPaint, so each successful BeginPaint needs this call. Releasing
// an unknown handle does nothing.
extern "C" BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *lpPaint) {
  if (lpPaint) release_dc(lpPaint->hdc);
  return TRUE;
}

extern "C" BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
  HWND window = nullptr;
  {
    // The lock covers only this lookup. icon_number below takes the same non-recursive mutex, so
    // holding it longer would deadlock.
    std::lock_guard<std::mutex> g(gdi_lock());
    auto it = dcs().find(hDC);
    if (it == dcs().end()) return FALSE;
    window = it->second.window;
  }
  record_line("drawicon " + window_label(find_window(window)) + " x=" + std::to_string(X) +
              " y=" + std::to_string(Y) + " icon=" + std::to_string(icon_number(hIcon)));
  return TRUE;
}

// Supports icons named by number only. The image count is a little-endian word at offset 4 of the
// group header, so bytes 03 00 there mean 3 images; data shorter than the 6-byte header counts as
// 0.
extern "C" HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  HRSRC found = FindResourceW(reinterpret_cast<HMODULE>(hInstance), lpIconName, RT_GROUP_ICON);
  if (!found || !IS_INTRESOURCE(lpIconName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto *entry = reinterpret_cast<const ResourceEntry *>(found);
  WORD number = LOWORD(reinterpret_cast<ULONG_PTR>(lpIconName));
  // Group header: reserved, type, count, then one 14-byte entry per image.
  WORD images = entry->size >= 6 ? static_cast<WORD>(entry->data[4] | entry->data[5] << 8) : 0;
  std::lock_guard<std::mutex> g(gdi_lock());
  // Loading the same number again returns the existing entry, and therefore the same handle.
  Icon &icon = icons().try_emplace(number, Icon{number, images}).first->second;
  return reinterpret_cast<HICON>(&icon);
}

// The structure size must match exactly; nothing is registered.
extern "C" BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce) {
  return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
