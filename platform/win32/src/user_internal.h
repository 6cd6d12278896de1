// Windows and message queues of the headless user side. Windows are used only on the
// thread that created them; the table lock covers lookups from other threads (posting).
#pragma once

#include "kernel_object.h"

#include <winuser.h>

#include <string>
#include <vector>

namespace win32 {

struct Window {
  HWND handle = nullptr;
  DWORD thread = 0;
  std::wstring cls;
  std::wstring text;
  DWORD style = 0;
  DWORD exstyle = 0;
  int id = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;
  bool is_dialog = false;
  DLGPROC dlgproc = nullptr;
  LONG_PTR msgresult = 0, dlg_user = 0, userdata = 0;
  int cx = 0, cy = 0;  // dialog units
  // Pixels: on the screen for a top-level window, in the parent's client area for a child.
  RECT rect{};
  LONG range_lo = 0, range_hi = 100, pos = 0;
  HICON icon_big = nullptr, icon_small = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  WORD template_id = 0;
};

// Creates a window owned by the calling thread; the table keeps it until destroy_window.
Window *create_window();
void destroy_window(HWND h);
Window *find_window(HWND h);
DWORD window_thread(HWND h);  // 0 for an unknown window

// "dialog" or "id=<n>": how the record names a window.
std::string window_label(const Window *w);
std::string quoted(std::wstring_view text);
std::string hex(DWORD value);

// The resource number of an icon from LoadIconW (0 for none), and the record's name of
// a brush.
WORD icon_number(HICON icon);
std::string brush_name(HBRUSH brush);
std::string colour_text(COLORREF colour);
// The colours last set into a device context.
COLORREF dc_text_colour(HDC dc);
COLORREF dc_back_colour(HDC dc);
HDC create_dc(HWND window);
void release_dc(HDC dc);

// Lays a new dialog's window out from its template position (dialog units) and
// client size, and a control inside it; see GetWindowRect.
void place_dialog(Window *dialog, short x, short y);
void place_control(Window *control, short x, short y);

// Arms the calling thread's scripted input for a new dialog (the script, or Enter when
// there is none and the dialog has a default button).
void arm_script(HWND dialog, bool has_default_button);

}  // namespace win32
