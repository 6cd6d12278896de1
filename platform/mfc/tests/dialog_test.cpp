// The class library's dialogs on the dialog manager: handlers that pass a message on to
// its default handling, results that must reach the sender, colour answers, and where a
// modal dialog is placed after its initialisation. Runs
// over the stand-in and, in the Windows build, over the real dialog manager under Wine.
#include <afxwin.h>
#if __has_include(<standin/win32_control.h>)
#include <standin/win32_control.h>
#define KY_HAVE_STANDIN 1
#endif

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr UINT kProbeDialog = 100;
constexpr UINT WM_PROBE_DEFAULT = WM_APP + 1;
constexpr UINT WM_PROBE_ANSWER = WM_APP + 2;
constexpr UINT kPlacedDialog = 101;
constexpr UINT WM_PROBE_PLACED = WM_APP + 3;

// Counts how deep each handler is entered: the dialog manager calls the dialog
// procedure for a message a handler passes to its default, and a class library that
// takes that path re-enters the handler (endlessly, on Windows). A second entry stops
// there, so the test sees the depth instead of a stack overflow.
class CProbeDialog : public CDialog {
 public:
  CProbeDialog() : CDialog(kProbeDialog) {}

  int deepest = 0;
  LRESULT answer = 0;
  LRESULT static_brush = 0, button_brush = 0;
  BOOL ok_pressed = FALSE;

 protected:
  struct Entry {
    explicit Entry(CProbeDialog *d) : dialog(d) { dialog->deepest = std::max(dialog->deepest, ++dialog->depth); }
    ~Entry() { --dialog->depth; }
    bool first() const { return dialog->depth == 1; }
    CProbeDialog *dialog;
  };

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SendMessage(WM_PROBE_DEFAULT);
    SendMessage(WM_PAINT);
    answer = SendMessage(WM_PROBE_ANSWER, 20, 22);
    {
      CPaintDC dc(this);
      static_brush = SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.GetSafeHdc()),
                                 reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, 1000)));
      button_brush = SendMessage(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc.GetSafeHdc()),
                                 reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDOK)));
    }
    // What the default button sends when pressed: OnOK ends the dialog.
    SendMessage(WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDOK)));
    return TRUE;
  }

  void OnOK() override {
    ok_pressed = TRUE;
    CDialog::OnOK();
  }

  afx_msg LRESULT OnProbeDefault(WPARAM, LPARAM) {
    Entry entry(this);
    return entry.first() ? Default() : 0;
  }
  afx_msg void OnPaint() {
    Entry entry(this);
    if (entry.first()) CDialog::OnPaint();
  }
  afx_msg LRESULT OnProbeAnswer(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam) + lParam; }
  afx_msg HBRUSH OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor) {
    Entry entry(this);
    if (nCtlColor == CTLCOLOR_STATIC) return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    return entry.first() ? CDialog::OnCtlColor(pDC, pWnd, nCtlColor) : nullptr;
  }
  DECLARE_MESSAGE_MAP()

 private:
  int depth = 0;
};

BEGIN_MESSAGE_MAP(CProbeDialog, CDialog)
  ON_MESSAGE(WM_PROBE_DEFAULT, &CProbeDialog::OnProbeDefault)
  ON_WM_PAINT()
  ON_MESSAGE(WM_PROBE_ANSWER, &CProbeDialog::OnProbeAnswer)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class Dialog : public ::testing::Test {
 protected:
#ifdef KY_HAVE_STANDIN
  static void SetUpTestSuite() { ASSERT_TRUE(KyStandinUseResourceFile(MFC_TEST_RES)); }
#endif
};

TEST_F(Dialog, HandlersReachTheDefaultHandlingWithoutRunningAgain) {
  CProbeDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(dialog.ok_pressed);
  EXPECT_EQ(dialog.deepest, 1) << "a handler ran again from inside its own default handling";
  EXPECT_EQ(dialog.m_hWnd, nullptr) << "the object lets go of the destroyed window";
}

TEST_F(Dialog, ResultsReachTheSender) {
  CProbeDialog dialog;
  dialog.DoModal();
  EXPECT_EQ(dialog.answer, 42) << "an ordinary message's result goes through DWLP_MSGRESULT";
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(dialog.static_brush), ::GetStockObject(WHITE_BRUSH))
      << "a colour answer is the dialog procedure's own result";
  EXPECT_EQ(reinterpret_cast<HBRUSH>(dialog.button_brush), ::GetSysColorBrush(COLOR_BTNFACE))
      << "the dialog manager's colours for a kind the handler leaves to it";
}

// A visible dialog at the screen's corner that notes where it is during and after its
// initialisation. An outer one can run an inner one it owns, after moving itself away
// from the centre, so that centring on the owner differs from centring on the screen.
class CPlacedDialog : public CDialog {
 public:
  enum class Init { kLeave, kMove, kEnableOwner };
  explicit CPlacedDialog(Init init, CWnd *owner = nullptr) : CDialog(kPlacedDialog, owner), init_(init) {}

  RECT during{}, after{}, owner_rect{}, work{};
  BOOL visible_during = TRUE;
  CPlacedDialog *inner = nullptr;  // run by this one once it is shown

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    ::GetWindowRect(m_hWnd, &during);
    visible_during = ::IsWindowVisible(m_hWnd);
    if (init_ == Init::kMove) ::SetWindowPos(m_hWnd, nullptr, 30, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (init_ == Init::kEnableOwner) ::EnableWindow(::GetWindow(m_hWnd, GW_OWNER), TRUE);
    PostMessage(WM_PROBE_PLACED);
    return TRUE;
  }

  afx_msg LRESULT OnPlaced(WPARAM, LPARAM) {
    ::GetWindowRect(m_hWnd, &after);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    work = monitor.rcWork;
    if (inner) {
      ::SetWindowPos(m_hWnd, nullptr, work.left + 40, work.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      ::GetWindowRect(m_hWnd, &inner->owner_rect);
      inner->DoModal();
    }
    EndDialog(IDOK);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  Init init_;
};

BEGIN_MESSAGE_MAP(CPlacedDialog, CDialog)
  ON_MESSAGE(WM_PROBE_PLACED, &CPlacedDialog::OnPlaced)
END_MESSAGE_MAP()

bool SameSize(const RECT &a, const RECT &b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// Centred within a pixel: halves of odd sizes may round either way.
::testing::AssertionResult CentredOn(const RECT &window, const RECT &target) {
  long dx = (window.left + window.right) - (target.left + target.right);
  long dy = (window.top + window.bottom) - (target.top + target.bottom);
  if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "window " << window.left << "," << window.top << "-" << window.right << ","
                                       << window.bottom << " is off the centre of " << target.left << ","
                                       << target.top << "-" << target.right << "," << target.bottom;
}

TEST_F(Dialog, UnownedDialogIsCentredOnTheWorkArea) {
  CPlacedDialog dialog(CPlacedDialog::Init::kLeave);
  ASSERT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(dialog.visible_during) << "the dialog manager shows a dialog after its initialisation";
  EXPECT_TRUE(SameSize(dialog.after, dialog.during));
  EXPECT_TRUE(CentredOn(dialog.after, dialog.work));
  EXPECT_FALSE(CentredOn(dialog.during, dialog.work)) << "the template places it elsewhere";
}

TEST_F(Dialog, DialogMovedByItsInitialisationStaysThere) {
  CPlacedDialog dialog(CPlacedDialog::Init::kMove);
  ASSERT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.after.left, 30);
  EXPECT_EQ(dialog.after.top, 20);
}

TEST_F(Dialog, OwnedDialogIsCentredOnItsOwnerUnlessTheOwnerIsEnabled) {
  struct Case {
    CPlacedDialog::Init inner_init;
    bool centred_on_owner;  // else it stays where the template put it
  } cases[] = {
      {CPlacedDialog::Init::kLeave, true},
      {CPlacedDialog::Init::kEnableOwner, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.centred_on_owner ? "owner disabled by the modal run" : "owner enabled again");
    // The owner moves itself off the centre once shown, then runs the owned one.
    CPlacedDialog owner(CPlacedDialog::Init::kLeave);
    CPlacedDialog inner(c.inner_init, &owner);
    owner.inner = &inner;
    ASSERT_EQ(owner.DoModal(), IDOK);
    if (c.centred_on_owner) {
      EXPECT_TRUE(CentredOn(inner.after, inner.owner_rect));
      EXPECT_FALSE(CentredOn(inner.after, inner.work));
    } else {
      EXPECT_EQ(inner.after.left, inner.during.left);
      EXPECT_EQ(inner.after.top, inner.during.top);
    }
  }
}

}  // namespace
