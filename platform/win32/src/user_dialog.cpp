// Modal dialogs from their templates. The template decides the dialog's style, caption,
// size and its controls (class, id, style, visibility); the modal loop runs headless,
// fed by the thread's queue and its scripted input. On creation the dialog is "painted"
// once: each static control and button asks the dialog for its colours, as Windows does
// when it draws them, and the answers go to the window record.
#include "path_map.h"
#include "resource_image.h"
#include "standin_state.h"
#include "user_internal.h"

#include <errhandlingapi.h>
#include <wingdi.h>
#include <winerror.h>

namespace win32 {
namespace {

// Runs a modal dialog from a template in memory. The bytes are parsed into a DialogTemplate,
// windows are built for the dialog and its items, and a message loop runs until EndDialog marks
// the dialog ended, its window is gone, or the queue reports quit or an error. Reader is a cursor
// that moves forward only by what is read, so even fields whose value is dropped must be consumed
// in order. EndDialog and the loop meet in the ended and result fields of the window. A message
// handler can destroy the dialog, so the loop keeps its handle and looks it up on each pass.
struct Reader {
  const BYTE *p;
  const BYTE *start;
  // Assembled byte by byte, low byte first, so the cursor may stand at an odd address.
  WORD word() {
    WORD v = static_cast<WORD>(p[0] | p[1] << 8);
    p += 2;
    return v;
  }
  DWORD dword() {
    // The top byte is widened to DWORD before the shift; as an int, a value of 0x80 or more would
    // be shifted into the sign bit.
    DWORD v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
    p += 4;
    return v;
  }
  // Reads UTF-16 units up to and including the terminating zero, which is consumed but not part of
  // the result.
  std::wstring text() {
    std::vector<uint16_t> units;
    while (WORD u = word()) units.push_back(u);
    return from_utf16(units.data(), units.size());
  }
  // A name-or-ordinal field: 0 none, 0xFFFF ordinal, else a string.
  std::wstring name_or_ordinal(WORD *ordinal) {
    *ordinal = 0;
    // Peeks without advancing, because for a string this word is already its first character. The
    // words 0xFFFF, 0x0080 give ordinal 0x80 and consume four bytes; a lone 0 consumes two.
    WORD first = static_cast<WORD>(p[0] | p[1] << 8);
    if (first == 0) {
      p += 2;
      return {};
    }
    if (first == 0xFFFF) {
      p += 2;
      *ordinal = word();
      return {};
    }
    return text();
  }
  // Rounds the offset from the template's start, not the address, up to a multiple of the given
  // size. At offset 18 with 4 it adds (4 - 2) % 4 = 2; at offset 20 the outer remainder turns 4
  // into 0, so nothing is skipped.
  void align(size_t to) { p += (to - (p - start) % to) % to; }
};

// One control in a form common to both template layouts; position and size are in dialog units.
// The text stays empty when the template gives an ordinal instead of a string.
struct ItemTemplate {
  DWORD style, exstyle;
  short x, y, cx, cy;
  DWORD id;
  std::wstring cls, text;
};

struct DialogTemplate {
  bool extended = false;
  DWORD style = 0, exstyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring caption, font;
  WORD point_size = 0;
  std::vector<ItemTemplate> items;
};

// Turns a predefined class ordinal into the class name that message routing compares against.
// Other values become a decimal label: 0x0090 gives "#144".
std::wstring atom_class(WORD atom) {
  switch (atom) {
    case 0x0080: return L"BUTTON";
    case 0x0081: return L"EDIT";
    case 0x0082: return L"STATIC";
    case 0x0083: return L"LISTBOX";
    case 0x0084: return L"SCROLLBAR";
    case 0x0085: return L"COMBOBOX";
    default: return L"#" + std::to_wstring(atom);
  }
}

DialogTemplate parse_template(const BYTE *bytes) {
  DialogTemplate t;
  Reader r{bytes, bytes};
  WORD count = 0;
  // An extended template starts with the words 1 and 0xFFFF. The second is only peeked at here, so
  // the branch below still has to consume it.
  if (r.word() == 1 && static_cast<WORD>(bytes[2] | bytes[3] << 8) == 0xFFFF) {
    t.extended = true;
    r.word();   // signature
    r.dword();  // help id
    t.exstyle = r.dword();
    t.style = r.dword();
  } else {
    // The classic layout has no header, so the word just read was the low half of the style; go
    // back and read it whole. Style and extended style also come in the opposite order here.
    r.p = bytes;
    t.style = r.dword();
    t.exstyle = r.dword();
  }
  count = r.word();
  t.x = static_cast<short>(r.word());
  t.y = static_cast<short>(r.word());
  t.cx = static_cast<short>(r.word());
  t.cy = static_cast<short>(r.word());
  WORD ordinal;
  // Both results are dropped, but the calls are needed to move the cursor past fields of varying
  // length.
  r.name_or_ordinal(&ordinal);  // menu
  r.name_or_ordinal(&ordinal);  // class
  t.caption = r.text();
  // The font fields are present only with this style bit. Reading them without it would take bytes
  // of the first item.
  if (t.style & DS_SETFONT) {
    t.point_size = r.word();
    if (t.extended) {
      r.word();  // weight
      r.p += 2;  // italic, charset
    }
    t.font = r.text();
  }
  for (WORD i = 0; i < count; ++i) {
    // Items start on a four-byte boundary, while the strings and data before them can end between
    // boundaries.
    r.align(4);
    ItemTemplate item{};
    if (t.extended) {
      r.dword();  // help id
      item.exstyle = r.dword();
      item.style = r.dword();
    } else {
      item.style = r.dword();
      item.exstyle = r.dword();
    }
    item.x = static_cast<short>(r.word());
    item.y = static_cast<short>(r.word());
    item.cx = static_cast<short>(r.word());
    item.cy = static_cast<short>(r.word());
    // The id takes four bytes in the extended layout and two in the classic one.
    item.id = t.extended ? r.dword() : r.word();
    WORD atom;
    item.cls = r.name_or_ordinal(&atom);
    if (atom) item.cls = atom_class(atom);
    WORD text_ordinal;
    item.text = r.name_or_ordinal(&text_ordinal);
    WORD extra = r.word();
    r.p += extra;
    t.items.push_back(item);
  }
  return t;
}

std::string visible_text(DWORD style) { return (style & WS_VISIBLE) ? "1" : "0"; }

// Builds the dialog window and one child per item, in template order. The window table owns the
// results, so the returned pointer lasts only until the dialog is destroyed.
Window *build_dialog(const DialogTemplate &t, HWND parent, DLGPROC proc, WORD template_id) {
  Window *dialog = create_window();
  dialog->is_dialog = true;
  dialog->cls = L"#32770";
  dialog->style = t.style & ~WS_VISIBLE;  // shown once WM_INITDIALOG is handled
  dialog->exstyle = t.exstyle;
  dialog->text = t.caption;
  dialog->parent = parent;
  dialog->dlgproc = proc;
  dialog->cx = t.cx;
  dialog->cy = t.cy;
  dialog->template_id = template_id;
  record_line("dialog template=" + std::to_string(template_id) + " style=" + hex(t.style) +
              " exstyle=" + hex(t.exstyle) + " size=" + std::to_string(t.cx) + "x" + std::to_string(t.cy) +
              " sysmenu=" + ((t.style & WS_SYSMENU) ? "1" : "0") + " caption=" + quoted(t.caption) +
              " font=" + quoted(t.font) + " " + std::to_string(t.point_size));
  // Needs the style, size and parent set above, since the frame, the pixel size and the owner's
  // position come from them.
  place_dialog(dialog, t.x, t.y);
  for (const ItemTemplate &item : t.items) {
    Window *control = create_window();
    control->cls = item.cls;
    control->style = item.style;
    control->exstyle = item.exstyle;
    control->id = static_cast<int>(item.id);
    control->text = item.text;
    control->parent = dialog->handle;
    control->cx = item.cx;
    control->cy = item.cy;
    place_control(control, item.x, item.y);
    // This order decides which child is found first by GetDlgItem and by the searches for a
    // default button, and which one WM_INITDIALOG receives.
    dialog->children.push_back(control->handle);
    record_line("control id=" + std::to_string(item.id) + " class=" + quoted(item.cls) + " style=" +
                hex(item.style) + " exstyle=" + hex(item.exstyle) + " rect=" + std::to_string(item.x) + "," +
                std::to_string(item.y) + "," + std::to_string(item.cx) + "x" + std::to_string(item.cy) +
                " visible=" + visible_text(item.style) + " text=" + quoted(item.text));
  }
  return dialog;
}

bool has_default_button(const Window *dialog) {
  for (HWND c : dialog->children) {
    const Window *child = find_window(c);
    // The low four bits of a button's style hold its type, so a style of 0x50010001 counts as a
    // default push button.
    if (child && child->cls == L"BUTTON" && (child->style & 0xF) == BS_DEFPUSHBUTTON) return true;
  }
  return false;
}

void paint_controls(HWND dialog) {
  Window *d = find_window(dialog);
  // A hidden dialog is not painted; the modal loop calls again once it has shown it.
  if (!d || !(d->style & WS_VISIBLE)) return;
  SendMessageW(dialog, WM_PAINT, 0, 0);
  // Iterates over a copy, because the messages sent below run the dialog procedure, which may
  // change the window.
  std::vector<HWND> children = d->children;
  for (HWND c : children) {
    Window *child = find_window(c);
    if (!child || !(child->style & WS_VISIBLE)) continue;
    UINT msg = child->cls == L"STATIC" ? WM_CTLCOLORSTATIC : child->cls == L"BUTTON" ? WM_CTLCOLORBTN : 0;
    if (!msg) continue;
    HDC dc = create_dc(c);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(dialog, msg, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(c)));
    record_line("colour id=" + std::to_string(child->id) + " kind=" +
                (msg == WM_CTLCOLORSTATIC ? "static" : "button") + " text=" +
                colour_text(dc_text_colour(dc)) + " back=" + colour_text(dc_back_colour(dc)) +
                " brush=" + brush_name(brush));
    // The dialog's answer lives in the device context, so the colours have to be read before it is
    // released.
    release_dc(dc);
  }
}

void destroy_dialog(HWND dialog) {
  Window *d = find_window(dialog);
  if (!d) return;
  // Both messages go out while the dialog and its controls still exist, so that handlers can read
  // them one last time.
  SendMessageW(dialog, WM_DESTROY, 0, 0);
  SendMessageW(dialog, WM_NCDESTROY, 0, 0);
  // A handler may have destroyed the window already, so the earlier pointer cannot be reused.
  d = find_window(dialog);
  if (!d) return;
  for (HWND c : d->children) destroy_window(c);
  destroy_window(dialog);
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                                  DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (!hDialogTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const auto *bytes = reinterpret_cast<const BYTE *>(hDialogTemplate);
  DialogTemplate t = parse_template(bytes);
  // The owner stays disabled while the dialog runs, from before its initialisation.
  HWND disabled_owner = hWndParent && IsWindowEnabled(hWndParent) ? hWndParent : nullptr;
  if (disabled_owner) EnableWindow(disabled_owner, FALSE);
  Window *dialog = build_dialog(t, hWndParent, lpDialogFunc, resource_number_of(bytes));
  HWND h = dialog->handle;
  // The input is armed before WM_INITDIALOG is sent, so it is in place when the dialog procedure
  // first runs.
  arm_script(h, has_default_button(dialog));

  HWND first = dialog->children.empty() ? nullptr : dialog->children.front();
  SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), dwInitParam);
  // The WM_INITDIALOG handler may have destroyed the window. If it only called EndDialog, the
  // dialog is still shown and painted, and the loop stops on its first pass.
  bool shown = (t.style & WS_VISIBLE) && IsWindow(h);
  if (shown) ShowWindow(h, SW_SHOWNORMAL);
  paint_controls(h);

  // Remains the answer when the loop stops without EndDialog: window gone, quit message or queue
  // error.
  INT_PTR result = -1;
  for (;;) {
    Window *d = find_window(h);
    if (!d) break;
    if (d->ended) {
      result = d->result;
      break;
    }
    MSG msg;
    // A dialog whose template leaves it hidden appears once nothing is waiting for it.
    if (!shown && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      shown = true;
      ShowWindow(h, SW_SHOWNORMAL);
      paint_controls(h);
      // Showing and painting ran the dialog procedure, so check again whether the dialog has ended
      // before waiting for a message.
      continue;
    }
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the outer loop
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessageW(h, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  record_line("end result=" + std::to_string(result));
  // Done before the dialog is destroyed, the order Windows uses so that activation can return to
  // the owner. An owner that was disabled beforehand is left alone.
  if (disabled_owner) EnableWindow(disabled_owner, TRUE);
  destroy_dialog(h);
  return result;
}

// Only marks the dialog; DialogBoxIndirectParamW destroys it once its loop sees the mark, so the
// handle stays usable in the handler that called this. A second call before then replaces the
// result.
extern "C" BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  Window *d = find_window(hDlg);
  if (!d || !d->is_dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  d->ended = true;
  d->result = nResult;
  PostMessageW(hDlg, WM_NULL, 0, 0);  // wakes a loop that waits for the next message
  return TRUE;
}

extern "C" BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  // Takes messages for the dialog itself or a direct child; others are left for the caller to
  // dispatch.
  if (!lpMsg || !lpMsg->hwnd || (lpMsg->hwnd != hDlg && GetParent(lpMsg->hwnd) != hDlg)) return FALSE;
  if (lpMsg->message == WM_KEYDOWN && (lpMsg->wParam == VK_RETURN || lpMsg->wParam == VK_ESCAPE)) {
    int id = IDCANCEL;
    if (lpMsg->wParam == VK_RETURN) {
      // The reply packs the id in the low word and DC_HASDEFID in the high word. A default button
      // with id 7 yields 7; a reply without the mark falls back to IDOK.
      LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
      id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    }
    // The command is sent even if no control has this id, in which case lParam is null. Escape
    // therefore works in a dialog without a cancel button.
    SendMessageW(hDlg, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
    return TRUE;
  }
  // The message is dispatched here, so a caller that gets TRUE must not dispatch it again.
  DispatchMessageW(lpMsg);
  return TRUE;
}
