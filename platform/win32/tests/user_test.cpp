// Message queues, waits on input, and modal dialogs built from a template in memory.
#include <commctrl.h>
#include <standin/win32_control.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An extended dialog template: a static, a progress bar and, optionally, a default
// OK button; at x, y (dialog units), 100 by 50 units large.
std::vector<BYTE> make_template(DWORD style, bool with_button, uint16_t x = 0, uint16_t y = 0) {
  std::vector<BYTE> t;
  auto w16 = [&](uint16_t v) {
    t.push_back(static_cast<BYTE>(v));
    t.push_back(static_cast<BYTE>(v >> 8));
  };
  auto w32 = [&](uint32_t v) {
    w16(static_cast<uint16_t>(v));
    w16(static_cast<uint16_t>(v >> 16));
  };
  auto text = [&](const char *s) {
    for (; *s; ++s) w16(static_cast<uint16_t>(*s));
    w16(0);
  };
  auto align = [&] {
    while (t.size() % 4) t.push_back(0);
  };
  w16(1);
  w16(0xFFFF);
  w32(0);
  w32(0);
  w32(style | DS_SETFONT);
  w16(with_button ? 3 : 2);
  w16(x), w16(y), w16(100), w16(50);
  w16(0);
  w16(0);
  text("Test");
  w16(8), w16(0), t.push_back(0), t.push_back(1);
  text("MS Shell Dlg");
  auto item = [&](DWORD item_style, uint32_t id, const char *cls, uint16_t atom, const char *caption) {
    align();
    w32(0), w32(0), w32(item_style);
    w16(1), w16(1), w16(10), w16(10);
    w32(id);
    if (cls) {
      text(cls);
    } else {
      w16(0xFFFF);
      w16(atom);
    }
    text(caption);
    w16(0);
  };
  item(WS_CHILD | WS_VISIBLE, 10, nullptr, 0x0082, "label");
  item(WS_CHILD, 11, "msctls_progress32", 0, "");
  if (with_button) item(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, IDOK, nullptr, 0x0080, "OK");
  return t;
}

struct Seen {
  // Both positions start at -1, which differs from the expected 1000 and 0, so a dialog procedure
  // that never ran cannot pass.
  LRESULT clamped_pos = -1;
  LRESULT below_pos = -1;
  int commands = 0;
};
// The dialog procedures report through this global, so each test that reads it clears it before
// opening a dialog.
Seen g_seen;

INT_PTR CALLBACK progress_proc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  HWND bar = GetDlgItem(dlg, 11);
  EXPECT_FALSE(IsWindowVisible(bar));
  SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
  // With a range of 0 to 1000, 5000 must read back as 1000, and -5 below as 0.
  SendMessageW(bar, PBM_SETPOS, 5000, 0);
  g_seen.clamped_pos = SendMessageW(bar, PBM_GETPOS, 0, 0);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(-5), 0);
  g_seen.below_pos = SendMessageW(bar, PBM_GETPOS, 0, 0);
  // Ending the dialog during its initialisation means no input is needed; 77 becomes the result of
  // the dialog call.
  EndDialog(dlg, 77);
  return TRUE;
}

INT_PTR CALLBACK command_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg != WM_COMMAND) return FALSE;
  ++g_seen.commands;
  // The low word is the control's id, so the dialog's result tells which command arrived. Nothing
  // else here ends the dialog, so even Escape and the close box must arrive as a command.
  EndDialog(dlg, LOWORD(wp));
  return TRUE;
}

TEST(Dialog, ProgressBarClampsToItsRange) {
  std::vector<BYTE> t = make_template(WS_POPUP | WS_VISIBLE | WS_CAPTION, false);
  g_seen = {};
  INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, progress_proc, 0);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(g_seen.clamped_pos, 1000);
  EXPECT_EQ(g_seen.below_pos, 0);
}

TEST(Dialog, ScriptedInputReachesTheDialogAsWindowsWouldDeliverIt) {
  struct Case {
    DWORD style;
    bool button;
    const char *script;
    INT_PTR result;
  } cases[] = {
      {WS_POPUP | WS_CAPTION | WS_VISIBLE, true, nullptr, IDOK},  // no script: Enter on the default button
      {WS_POPUP | WS_CAPTION | WS_VISIBLE, true, "+5 esc", IDCANCEL},
      {WS_POPUP | WS_CAPTION | WS_VISIBLE, true, "click 1", IDOK},
      {WS_POPUP | WS_CAPTION | WS_VISIBLE | WS_SYSMENU, false, "close", IDCANCEL},
      // Without a close box the close request is lost; the later Enter still arrives.
      {WS_POPUP | WS_CAPTION | WS_VISIBLE, false, "close; +20 enter", IDOK},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> t = make_template(c.style, c.button);
    // The script must be in place before the dialog opens, because the dialog call returns only
    // once the dialog has ended.
    KyStandinSetUiScript(c.script);
    g_seen = {};
    INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, command_proc, 0);
    EXPECT_EQ(r, c.result) << (c.script ? c.script : "none");
    EXPECT_EQ(g_seen.commands, 1);
  }
}

TEST(Dialog, RecordShowsTemplateAndChanges) {
  // The process id keeps test processes running at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("ky-ui-" + std::to_string(getpid()) + ".txt");
  KyStandinSetUiRecord(path.c_str());
  std::vector<BYTE> t = make_template(WS_POPUP | WS_VISIBLE | WS_CAPTION, false);
  DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, progress_proc, 0);
  // Recording is switched off before the file is read and removed.
  KyStandinSetUiRecord(nullptr);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::filesystem::remove(path);
  std::string text = s.str();
  // The style is the sum of popup 0x80000000, visible 0x10000000, caption 0x00C00000 and the font
  // flag 0x40 added by make_template.
  EXPECT_NE(text.find("dialog template=0 style=0x90C00040"), std::string::npos) << text;
  EXPECT_NE(text.find("control id=11 class=\"msctls_progress32\" style=0x40000000"), std::string::npos);
  EXPECT_NE(text.find("progress id=11 pos=1000\n"), std::string::npos);
  EXPECT_NE(text.find("colour id=10 kind=static"), std::string::npos);
  EXPECT_NE(text.find("end result=77"), std::string::npos);
}

// Where a dialog is and whether it shows, seen from its own procedure: during
// WM_INITDIALOG and at the first message posted from there.
struct Placement {
  RECT during{}, after{}, owner_during{};
  BOOL visible_during = TRUE, visible_after = FALSE, owner_enabled_during = TRUE;
  std::vector<BYTE> inner;  // a template to run, owned by this dialog, at the first message
  Placement *inner_seen = nullptr;
};

constexpr UINT WM_PLACED = WM_APP + 4;

INT_PTR CALLBACK placement_proc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto *seen = reinterpret_cast<Placement *>(lp);
    SetWindowLongPtrW(dlg, DWLP_USER, lp);
    GetWindowRect(dlg, &seen->during);
    seen->visible_during = IsWindowVisible(dlg);
    if (HWND owner = GetWindow(dlg, GW_OWNER)) {
      seen->owner_enabled_during = IsWindowEnabled(owner);
      GetWindowRect(owner, &seen->owner_during);
    }
    PostMessageW(dlg, WM_PLACED, 0, 0);
    return TRUE;
  }
  if (msg != WM_PLACED) return FALSE;
  auto *seen = reinterpret_cast<Placement *>(GetWindowLongPtrW(dlg, DWLP_USER));
  GetWindowRect(dlg, &seen->after);
  seen->visible_after = IsWindowVisible(dlg);
  if (!seen->inner.empty())
    DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(seen->inner.data()), dlg, placement_proc,
                            reinterpret_cast<LPARAM>(seen->inner_seen));
  EndDialog(dlg, 1);
  return TRUE;
}

bool same_rect(const RECT &a, const RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Dialog, TemplatePositionPlacesTheClientAreaInsideTheWorkArea) {
  // 100 by 50 units are a client area of 150 by 81 pixels; frame 3, caption 22.
  struct Case {
    uint16_t x, y;
    RECT window;
  } cases[] = {
      {0, 0, {0, 0, 156, 109}},             // pushed from -3,-25 onto the screen
      {100, 80, {147, 105, 303, 214}},      // client area at 150,130
      {700, 500, {868, 619, 1024, 728}},    // back from the work area's edges
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    std::vector<BYTE> t = make_template(WS_POPUP | WS_CAPTION | WS_VISIBLE, false, c.x, c.y);
    Placement seen;
    DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, placement_proc,
                            reinterpret_cast<LPARAM>(&seen));
    EXPECT_TRUE(same_rect(seen.during, c.window))
        << seen.during.left << "," << seen.during.top << "-" << seen.during.right << "," << seen.during.bottom;
    EXPECT_FALSE(seen.visible_during) << "hidden while it is initialised";
    EXPECT_TRUE(seen.visible_after) << "shown afterwards, as its template asks";
  }
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &monitor));
  EXPECT_TRUE(same_rect(monitor.rcMonitor, RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_TRUE(same_rect(monitor.rcWork, RECT{0, 0, 1024, 728}));
}

TEST(Dialog, OwnerIsDisabledWhileItsModalDialogRuns) {
  Placement outer, inner;
  std::vector<BYTE> t = make_template(WS_POPUP | WS_CAPTION | WS_VISIBLE, false, 100, 80);
  outer.inner = make_template(WS_POPUP | WS_CAPTION | WS_VISIBLE, false, 10, 8);
  outer.inner_seen = &inner;
  DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, placement_proc,
                          reinterpret_cast<LPARAM>(&outer));
  EXPECT_FALSE(inner.owner_enabled_during) << "disabled before WM_INITDIALOG";
  EXPECT_TRUE(same_rect(inner.owner_during, outer.after));
  // From the owner's client area at 150,130: the client area at 165,143.
  EXPECT_TRUE(same_rect(inner.during, RECT{162, 118, 318, 227}))
      << inner.during.left << "," << inner.during.top;
}

TEST(Window, SetWindowPosMovesOrSizesAsItsFlagsSay) {
  struct Case {
    UINT flags;
    RECT expected;
  } cases[] = {
      {SWP_NOSIZE | SWP_NOZORDER, {40, 30, 196, 139}},
      {SWP_NOMOVE | SWP_NOZORDER, {0, 0, 200, 100}},
      {SWP_NOZORDER | SWP_NOACTIVATE, {40, 30, 240, 130}},
  };
  for (const Case &c : cases) {
    struct Moved {
      UINT flags;
      RECT rect;
    } moved{c.flags, {}};
    std::vector<BYTE> t = make_template(WS_POPUP | WS_CAPTION, false);
    DialogBoxIndirectParamW(
        nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
        [](HWND dlg, UINT msg, WPARAM, LPARAM lp) -> INT_PTR {
          if (msg != WM_INITDIALOG) return FALSE;
          auto *m = reinterpret_cast<Moved *>(lp);
          SetWindowPos(dlg, nullptr, 40, 30, 200, 100, m->flags);
          GetWindowRect(dlg, &m->rect);
          EndDialog(dlg, 1);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&moved));
    EXPECT_TRUE(same_rect(moved.rect, c.expected)) << "flags " << c.flags;
  }
}

// DefDlgProcW is the dialog class's window procedure, so it asks the dialog procedure
// first, as Windows does; only what that answers FALSE for gets the defaults.
struct DefDlgSeen {
  int probes = 0;
  LRESULT handled = 0;
  LRESULT brush = 0;
  bool icon_kept = false;
};
DefDlgSeen g_defdlg;

INT_PTR CALLBACK defdlg_proc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_APP + 3) {
    ++g_defdlg.probes;
    SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 55);
    return TRUE;
  }
  if (msg != WM_INITDIALOG) return FALSE;
  g_defdlg.handled = DefDlgProcW(dlg, WM_APP + 3, 0, 0);
  HWND label = GetDlgItem(dlg, 10);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  g_defdlg.brush = DefDlgProcW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
  EndPaint(dlg, &ps);
  HICON icon = reinterpret_cast<HICON>(uintptr_t{0x5150});  // never drawn, only kept
  SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  g_defdlg.icon_kept = SendMessageW(dlg, WM_GETICON, ICON_BIG, 0) == reinterpret_cast<LRESULT>(icon) &&
                       SendMessageW(dlg, WM_GETICON, ICON_SMALL, 0) == 0;
  EndDialog(dlg, 1);
  return TRUE;
}

TEST(Dialog, DefDlgProcAsksTheDialogProcedureFirst) {
  std::vector<BYTE> t = make_template(WS_POPUP | WS_CAPTION, false);
  g_defdlg = {};
  DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, defdlg_proc, 0);
  EXPECT_EQ(g_defdlg.probes, 1);
  EXPECT_EQ(g_defdlg.handled, 55) << "a handled message answers DWLP_MSGRESULT";
  EXPECT_EQ(reinterpret_cast<HBRUSH>(g_defdlg.brush), GetSysColorBrush(COLOR_BTNFACE));
  EXPECT_TRUE(g_defdlg.icon_kept) << "WM_GETICON answers what WM_SETICON set";
}

// A dialog that ended may leave wake-up messages behind in this thread's queue, as on
// Windows; the message tests start from an empty queue.
void drain_queue() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

DWORD WINAPI post_proc(LPVOID param) {
  // The thread id travels inside the pointer value itself, so no memory has to outlive the
  // thread's start.
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<uintptr_t>(param)), WM_APP + 1, 5, 6);
  return 0;
}

TEST(MessageWait, WakesForAMessageFromAnotherThreadEveryTime) {
  drain_queue();
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < 200; ++i) {
    HANDLE t = CreateThread(nullptr, 0, post_proc, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(self)), 0, nullptr);
    // With no handles to wait on, input has index 0 and is reported as WAIT_OBJECT_0. The message
    // may be posted before or during the wait, and either way it must wake it.
    DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    ASSERT_EQ(r, WAIT_OBJECT_0) << "iteration " << i;
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
    EXPECT_EQ(m.wParam, 5u);
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
}

DWORD WINAPI quick_proc(LPVOID) { return 0; }

TEST(MessageWait, ThreadEndIsReportedBeforeInputAndTimeoutsHold) {
  drain_queue();
  HANDLE t = CreateThread(nullptr, 0, quick_proc, nullptr, 0, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &t, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  // The ended thread and the queued message are both ready now, and the handle's lower index wins.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &t, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(t);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is never set, so the message still queued from above is reported, at the index just
  // past the one handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  drain_queue();
  // With the queue empty and the event unset, only the 10 ms limit can end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 10, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(e);
}

TEST(MessageQueue, PeekKeepsAndQuitComesLast) {
  drain_queue();
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 1, 0);
  // Quit is held back until the posted messages are gone, so the peek and the first read below
  // both see WM_APP + 2.
  PostQuitMessage(9);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 2));
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 2));
  // GetMessageW returns 0 for WM_QUIT, with the exit code 9 in wParam. Reading it uses it up, so
  // the last peek finds nothing.
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
}

}  // namespace
