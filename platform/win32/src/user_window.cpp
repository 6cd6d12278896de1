// Headless windows: the window table, the procedures of the dialog, static, button and
// progress-bar classes, and the text and visibility calls. Every visible change is
// written to the window record, which is what a test reads instead of a screen.
#include "kernel_thread.h"
#include "path_map.h"
#include "standin_state.h"
#include "user_internal.h"

#include <commctrl.h>
#include <errhandlingapi.h>
#include <wingdi.h>
#include <winerror.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <memory>

namespace win32 {
namespace {

// Keeps the windows in one table and routes messages to them by kind. SendMessageW calls the
// handler directly on the caller's thread: dialogs go to dialog_proc, progress bars and buttons to
// their own procedures, and the rest to DefWindowProcW, which also serves as the fallback for the
// others. Text calls go through messages, so a dialog procedure can step in, whereas visibility
// and window-long calls change the window directly. The lock covers the table only, not the fields
// of a window that has been looked up.
struct WindowTable {
  std::mutex lock;
  // Each window is allocated separately, so pointers to it survive insertions and removals of
  // others until it is itself destroyed.
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  uintptr_t next = 0x10010;
};

WindowTable &windows() {
  // Allocated once and not freed, so the table remains usable while other static objects are
  // destroyed at exit.
  static auto *t = new WindowTable;
  return *t;
}

// Compares without regard to case, as Windows does for class names; a template may spell a class
// "Button".
bool class_is(const Window *w, const wchar_t *name) {
  if (w->cls.size() != std::wcslen(name)) return false;
  for (size_t i = 0; i < w->cls.size(); ++i)
    if (std::towlower(w->cls[i]) != std::towlower(name[i])) return false;
  return true;
}

LRESULT progress_proc(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  // The upper bound is raised to at least the lower one, because std::clamp requires ordered
  // bounds. With a range of 10..5, each position becomes 10.
  auto clamp = [w](LONG p) { return std::clamp(p, w->range_lo, std::max(w->range_lo, w->range_hi)); };
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(w->range_lo, w->range_hi);
      // PBM_SETRANGE packs both limits into lParam as 16-bit halves, while the 32-bit form passes
      // them in wParam and lParam.
      w->range_lo = msg == PBM_SETRANGE ? LOWORD(lp) : static_cast<LONG>(wp);
      w->range_hi = msg == PBM_SETRANGE ? HIWORD(lp) : static_cast<LONG>(lp);
      // The position must stay inside the new range: at 80, a change to 0..50 moves it to 50.
      w->pos = clamp(w->pos);
      record_line("progress " + window_label(w) + " range=" + std::to_string(w->range_lo) + ".." +
                  std::to_string(w->range_hi));
      return old;
    }
    case PBM_SETPOS:
    case PBM_DELTAPOS: {
      LONG old = w->pos;
      // One message gives the position, the other a signed step. From 95 in 0..100, a step of 10
      // stores 100 and returns the old 95.
      w->pos = clamp(msg == PBM_SETPOS ? static_cast<LONG>(wp) : old + static_cast<LONG>(wp));
      record_line("progress " + window_label(w) + " pos=" + std::to_string(w->pos));
      return old;
    }
    case PBM_GETPOS:
      return w->pos;
    default:
      return DefWindowProcW(w->handle, msg, wp, lp);
  }
}

LRESULT button_proc(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  // A click becomes a WM_COMMAND to the parent, with the id in the low word and the notification
  // in the high word. It is sent, not posted, so the parent has handled it when this returns.
  if (msg == BM_CLICK && w->parent)
    return SendMessageW(w->parent, WM_COMMAND, MAKELONG(w->id, BN_CLICKED), reinterpret_cast<LPARAM>(w->handle));
  return DefWindowProcW(w->handle, msg, wp, lp);
}

// For these messages the dialog procedure's return value is itself the result, such as a brush.
// For others it only says whether the message was handled, and the result is taken from
// DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
  return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG ||
         msg == WM_QUERYDRAGICON;
}

// What the dialog manager does with a message the dialog procedure answered FALSE for.
LRESULT dialog_defaults(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  HWND hDlg = w->handle;
  if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) {
    HDC dc = reinterpret_cast<HDC>(wp);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(240, 240, 240));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  switch (msg) {
    case WM_CLOSE:
      // Closing is only a request: it turns into the cancel command, and the dialog stays open
      // unless its procedure ends it.
      return SendMessageW(hDlg, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
    case DM_GETDEFID:
      // The first default push button in template order wins. Without one the reply is 0, which
      // lacks the DC_HASDEFID mark that IsDialogMessageW looks for.
      for (HWND c : w->children) {
        Window *child = find_window(c);
        if (child && class_is(child, L"BUTTON") && (child->style & 0xF) == BS_DEFPUSHBUTTON)
          return MAKELONG(child->id, DC_HASDEFID);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hDlg, &ps);
      EndPaint(hDlg, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hDlg, msg, wp, lp);
  }
}

// The window procedure of the dialog class, which DefDlgProcW is: the dialog procedure
// first, the dialog manager's defaults for what it answers FALSE. A dialog procedure
// that calls DefDlgProcW itself therefore runs again, as on Windows.
LRESULT dialog_proc(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
  if (w->dlgproc) {
    HWND h = w->handle;
    // Cleared first, so that a procedure which handles the message without setting a result
    // returns 0 and not the answer to an earlier message.
    w->msgresult = 0;
    INT_PTR handled = w->dlgproc(h, msg, wp, lp);
    // The procedure may have destroyed the window, which leaves w dangling; from here on only the
    // fresh lookup tells whether it can be used.
    Window *still = find_window(h);
    if (handled) return returns_directly(msg) ? handled : (still ? still->msgresult : 0);
    if (!still) return 0;
  }
  return dialog_defaults(w, msg, wp, lp);
}

}  // namespace

Window *create_window() {
  WindowTable &t = windows();
  std::lock_guard<std::mutex> g(t.lock);
  auto w = std::make_unique<Window>();
  w->handle = reinterpret_cast<HWND>(t.next);
  // Handles only count upwards, so a stale handle does not come to name a newer window.
  t.next += 2;
  w->thread = current_thread_id();
  // Taken before the move below, which leaves w empty.
  Window *raw = w.get();
  t.windows.emplace(reinterpret_cast<uintptr_t>(raw->handle), std::move(w));
  return raw;
}

void destroy_window(HWND h) {
  // Declared before the guard so that it is destroyed after it: the window is freed once the lock
  // has been released.
  std::unique_ptr<Window> doomed;
  WindowTable &t = windows();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.windows.end()) return;
  doomed = std::move(it->second);
  t.windows.erase(it);
}

// The lock is released on return, so the pointer is good only as long as nothing destroys the
// window. Look the handle up again after running a window procedure.
Window *find_window(HWND h) {
  WindowTable &t = windows();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(h));
  return it == t.windows.end() ? nullptr : it->second.get();
}

// Reads the thread under the lock instead of handing out a pointer, which suits callers on other
// threads.
DWORD window_thread(HWND h) {
  WindowTable &t = windows();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(h));
  return it == t.windows.end() ? 0 : it->second->thread;
}

std::string window_label(const Window *w) {
  if (!w) return "none";
  return w->is_dialog ? "dialog" : "id=" + std::to_string(w->id);
}

// Escapes line breaks, tabs, quotes and backslashes, so that a text stays on one line of the
// record and its end can be recognised.
std::string quoted(std::wstring_view text) {
  std::string out = "\"";
  for (char c : to_utf8(text)) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string hex(DWORD value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

}  // namespace win32

using namespace win32;

extern "C" LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window *w = find_window(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The dialog flag is checked before the class name, so a dialog reaches its procedure whatever
  // its class is called.
  if (w->is_dialog) return dialog_proc(w, Msg, wParam, lParam);
  if (class_is(w, PROGRESS_CLASSW)) return progress_proc(w, Msg, wParam, lParam);
  if (class_is(w, L"BUTTON")) return button_proc(w, Msg, wParam, lParam);
  return DefWindowProcW(hWnd, Msg, wParam, lParam);
}

extern "C" LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window *w = find_window(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_SETTEXT:
      // A null pointer clears the text.
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      record_line("text " + window_label(w) + " " + quoted(w->text));
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      // wParam counts the terminator as well. For "Hello" and a buffer of 4, three characters and
      // the zero are written, and 3 is returned.
      size_t n = std::min<size_t>(w->text.size(), wParam - 1);
      std::wmemcpy(reinterpret_cast<LPWSTR>(lParam), w->text.c_str(), n);
      reinterpret_cast<LPWSTR>(lParam)[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_SETICON: {
      // A wParam other than ICON_BIG selects the small icon. The slot is a reference, so the
      // assignment below changes the window itself.
      HICON &slot = wParam == ICON_BIG ? w->icon_big : w->icon_small;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      record_line("seticon " + window_label(w) + (wParam == ICON_BIG ? " big" : " small") + " icon=" +
                  std::to_string(icon_number(reinterpret_cast<HICON>(lParam))));
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->icon_big : w->icon_small);
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for Windows and must be masked off
      // before comparing. Closing goes back through SendMessageW, so a dialog procedure sees
      // WM_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessageW(hWnd, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == 0xF020) {
        ShowWindow(hWnd, SW_MINIMIZE);
        return SendMessageW(hWnd, WM_PAINT, 0, 0);
      }
      return 0;
    default:
      return 0;
  }
}

extern "C" LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window *w = find_window(hDlg);
  if (!w) return 0;
  if (!w->is_dialog) return DefWindowProcW(hDlg, Msg, wParam, lParam);
  // Runs the dialog procedure again, so a procedure that calls this must return FALSE for the
  // nested call; otherwise the two keep calling each other.
  return dialog_proc(w, Msg, wParam, lParam);
}

extern "C" HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  Window *w = find_window(hDlg);
  if (!w) return nullptr;
  // Searches direct children only; with duplicate ids the first one in template order is returned.
  for (HWND c : w->children) {
    Window *child = find_window(c);
    if (child && child->id == nIDDlgItem) return c;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

extern "C" int WINAPI GetDlgCtrlID(HWND hWnd) {
  Window *w = find_window(hWnd);
  return w ? w->id : 0;
}

extern "C" HWND WINAPI GetParent(HWND hWnd) {
  Window *w = find_window(hWnd);
  // For a dialog this is its owner, since both relations share one field.
  return w ? w->parent : nullptr;
}

extern "C" BOOL WINAPI IsWindow(HWND hWnd) { return find_window(hWnd) ? TRUE : FALSE; }

extern "C" BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  // Checked up front to report a bad handle; the text itself is set by WM_SETTEXT, which a dialog
  // procedure may intercept.
  if (!find_window(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

extern "C" int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  // Must come before the conversion to WPARAM, where a negative count would turn into a huge
  // buffer size.
  if (nMaxCount <= 0) return 0;
  return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, nMaxCount, reinterpret_cast<LPARAM>(lpString)));
}

extern "C" int WINAPI GetWindowTextLengthW(HWND hWnd) {
  return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

extern "C" BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  Window *w = find_window(hWnd);
  if (!w) return FALSE;
  BOOL was_visible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  if (nCmdShow == SW_HIDE) {
    w->style &= ~WS_VISIBLE;
  } else {
    // Commands other than SW_HIDE make the window visible, including the minimizing ones. SW_SHOW
    // leaves the minimized bit as it was.
    w->style |= WS_VISIBLE;
    if (nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED) w->style |= WS_MINIMIZE;
    if (nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL) w->style &= ~WS_MINIMIZE;
  }
  // Written on each call for a known window, even if nothing changed, so repeated calls show up in
  // the record.
  record_line("show " + window_label(w) + " visible=" + ((w->style & WS_VISIBLE) ? "1" : "0") +
              ((w->style & WS_MINIMIZE) ? " minimized" : ""));
  // The previous visibility, not success: showing a hidden window returns FALSE.
  return was_visible;
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hWnd) {
  Window *w = find_window(hWnd);
  return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsIconic(HWND hWnd) {
  Window *w = find_window(hWnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  Window *w = find_window(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWL_STYLE: return w->style;
    case GWL_EXSTYLE: return w->exstyle;
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userdata;
    // The dialog slots read as 0 for other windows.
    case DWLP_MSGRESULT: return w->is_dialog ? w->msgresult : 0;
    case DWLP_USER: return w->is_dialog ? w->dlg_user : 0;
    default: return 0;
  }
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR value) {
  Window *w = find_window(hWnd);
  if (!w) return 0;
  // The old value is read before the switch overwrites it. For an index not handled here, nothing
  // changes and the result is 0.
  LONG_PTR old = GetWindowLongPtrW(hWnd, nIndex);
  switch (nIndex) {
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->exstyle = static_cast<DWORD>(value); break;
    case GWLP_ID: w->id = static_cast<int>(value); break;
    case GWLP_USERDATA: w->userdata = value; break;
    // This is how a dialog procedure passes back a result: it stores the value here and returns
    // TRUE, and dialog_proc picks it up.
    case DWLP_MSGRESULT: w->msgresult = value; break;
    case DWLP_USER: w->dlg_user = value; break;
    default: break;
  }
  return old;
}
