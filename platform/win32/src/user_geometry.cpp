// Where the headless windows are: one screen with a taskbar, window and client
// rectangles in pixels, placement, owners and the enabled state. A move is written to
// the window record, so a test sees where a window ends up.
#include "standin_state.h"
#include "user_internal.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>

namespace win32 {
namespace {

// Models window geometry on a single fixed screen. Template positions and sizes in dialog units
// become pixel rectangles stored in each window, and the calls below read or change those
// rectangles and the disabled style bit. A top-level rectangle is in screen coordinates and a
// child's is relative to its parent's client area, so going to the screen means adding the client
// origins of the parents. Initial dialog placement and later changes through SetWindowPos are
// recorded, while the layout of controls is not.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kTaskbarHeight = 40;
constexpr RECT kScreen{0, 0, kScreenWidth, kScreenHeight};
constexpr RECT kWorkArea{0, 0, kScreenWidth, kScreenHeight - kTaskbarHeight};
// The one monitor handle; it is only compared, not dereferenced.
const HMONITOR kMonitor = reinterpret_cast<HMONITOR>(0x00010001);

// Dialog units at the base units of an 8-point "MS Shell Dlg" (6 by 13 pixels).
int x_pixels(int units) { return units * 6 / 4; }
int y_pixels(int units) { return units * 13 / 8; }

// How far the client area lies inside the window rectangle on each side.
RECT frame_of(DWORD style) {
  // A child gets at most a one-pixel border here; the dialog frame and caption bits are ignored
  // for it.
  if (style & WS_CHILD) {
    int border = (style & WS_BORDER) ? 1 : 0;
    return RECT{border, border, border, border};
  }
  int frame = (style & (WS_DLGFRAME | DS_MODALFRAME)) ? 3 : (style & WS_BORDER) ? 1 : 0;
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both must be set. Such a window
  // has insets of 3 at the left, right and bottom and 25 at the top.
  int caption = (style & WS_CAPTION) == WS_CAPTION ? 22 : 0;
  return RECT{frame, frame + caption, frame, frame};
}

// The screen position of the window's client area.
POINT client_origin(const Window *w) {
  RECT frame = frame_of(w->style);
  POINT origin{w->rect.left + frame.left, w->rect.top + frame.top};
  // A child's rectangle is relative to its parent, so the parent's origin is added, recursively
  // for nested children. If the parent is gone, the position stays relative.
  if (w->style & WS_CHILD) {
    if (const Window *parent = find_window(w->parent)) {
      POINT parent_origin = client_origin(parent);
      origin.x += parent_origin.x;
      origin.y += parent_origin.y;
    }
  }
  return origin;
}

std::string rect_text(const RECT &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

void record_place(const Window *w) { record_line("place " + window_label(w) + " rect=" + rect_text(w->rect)); }

// The window, or none with ERROR_INVALID_WINDOW_HANDLE set.
Window *window_or_error(HWND h) {
  Window *w = find_window(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool same_rect(const RECT &a, const RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Edges that merely touch do not count: a window whose left edge is at 1024 is off the screen.
bool intersects(const RECT &a, const RECT &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// The template gives the client area, so the frame is added around it. A captioned dialog of 200
// by 100 units has a client area of 300 by 162 pixels and a window of 306 by 190. At position
// 10,10 without an owner, its client area would start at 15,16 and the window at 12,-9; the top is
// then moved to 0.
void place_dialog(Window *dialog, short x, short y) {
  RECT frame = frame_of(dialog->style);
  int width = x_pixels(dialog->cx) + frame.left + frame.right;
  int height = y_pixels(dialog->cy) + frame.top + frame.bottom;
  POINT client{x_pixels(x), y_pixels(y)};
  // With an owner, the template position counts from the owner's client area instead of the screen
  // corner.
  if (const Window *owner = find_window(dialog->parent)) {
    POINT origin = client_origin(owner);
    client.x += origin.x;
    client.y += origin.y;
  }
  int left = client.x - frame.left, top = client.y - frame.top;
  // Into the work area: back from its right and bottom edges first, so that its top-left
  // corner wins for a window larger than the area.
  left = std::max<int>(std::min<int>(left, kWorkArea.right - width), kWorkArea.left);
  top = std::max<int>(std::min<int>(top, kWorkArea.bottom - height), kWorkArea.top);
  dialog->rect = RECT{left, top, left + width, top + height};
  record_place(dialog);
}

// The rectangle stays relative to the dialog's client area, so moving the dialog needs no update
// of its controls.
void place_control(Window *control, short x, short y) {
  int left = x_pixels(x), top = y_pixels(y);
  control->rect = RECT{left, top, left + x_pixels(control->cx), top + y_pixels(control->cy)};
}

}  // namespace win32

using namespace win32;

extern "C" BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  Window *w = find_window(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, x_pixels(w->cx), y_pixels(w->cy)};
  return TRUE;
}

extern "C" BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  Window *w = window_or_error(hWnd);
  if (!w) return FALSE;
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpRect = w->rect;
  // A child is stored relative to its parent, so both corners are shifted by the parent's client
  // origin, which keeps the size.
  if (w->style & WS_CHILD) {
    const Window *parent = find_window(w->parent);
    POINT origin = parent ? client_origin(parent) : POINT{0, 0};
    lpRect->left += origin.x;
    lpRect->right += origin.x;
    lpRect->top += origin.y;
    lpRect->bottom += origin.y;
  }
  return TRUE;
}

// For a child, X and Y are in the parent's client area, like the stored rectangle. The stacking
// argument is ignored.
extern "C" BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  Window *w = window_or_error(hWnd);
  if (!w) return FALSE;
  RECT r = w->rect;
  // A move keeps the current size; the size step below then works from the moved corner.
  if (!(uFlags & SWP_NOMOVE)) r = RECT{X, Y, X + (r.right - r.left), Y + (r.bottom - r.top)};
  if (!(uFlags & SWP_NOSIZE)) {
    // A negative size is treated as 0, so the rectangle cannot turn inside out.
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  // A call that changes nothing succeeds without a line in the record.
  if (same_rect(r, w->rect)) return TRUE;
  w->rect = r;
  record_place(w);
  return TRUE;
}

extern "C" HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  Window *w = window_or_error(hWnd);
  if (!w) return nullptr;
  // Only the owner query is answered. A child has a parent rather than an owner, so it gets null.
  if (uCmd != GW_OWNER || (w->style & WS_CHILD)) return nullptr;
  return w->parent;
}

extern "C" BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  Window *w = find_window(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  Window *w = window_or_error(hWnd);
  if (!w) return FALSE;
  // The return value is the state before the call: TRUE means the window was disabled, not that
  // the call succeeded.
  BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  if (bEnable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  return was_disabled;
}

extern "C" HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT r;
  // An unknown window and one fully off the screen end up the same way: null if the caller asked
  // for that, otherwise the only monitor.
  if (GetWindowRect(hwnd, &r) && intersects(r, kScreen)) return kMonitor;
  return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : kMonitor;
}

extern "C" BOOL WINAPI GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // The caller must fill in cbSize before the call; any size other than that of MONITORINFO is
  // refused.
  if (hMonitor != kMonitor || !lpmi || lpmi->cbSize != sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpmi->rcMonitor = kScreen;
  lpmi->rcWork = kWorkArea;
  lpmi->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

extern "C" int WINAPI GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CXICON:
    case SM_CYICON: return 32;
    // Metrics that are not modelled read as 0, without an error.
    default: return 0;
  }
}
