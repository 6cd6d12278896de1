// The class library's dialogs on the dialog manager: handlers that pass a message on to
// its default handling, results that must reach the sender, and colour answers. Runs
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

}  // namespace
