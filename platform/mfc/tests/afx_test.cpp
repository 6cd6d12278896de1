// The class library: wide-string formatting and bounds, message-map dispatch through
// base maps, and worker threads. Runs over the stand-in and, in the Windows build, over
// the real API under Wine; fault injection exists only over the stand-in.
#include <afxwin.h>
#if __has_include(<standin/win32_control.h>)
#include <standin/win32_control.h>
#define KY_HAVE_STANDIN 1
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Gives the checks a std::wstring, which compares by content where bare pointers would compare by
// address.
std::wstring S(const CString &s) { return s.GetString(); }

TEST(CString, FormatUsesTheWideMeaningOfPercentS) {
  CString s;
  // The cast passes a plain pointer through the variable arguments; the temporary it points into
  // lives until the call ends.
  s.Format(L"%sTolvane%c%d|%S|%5s|%%", static_cast<LPCWSTR>(CString(L"C:\\x\\")), L'!', 42, "narrow", L"ab");
  EXPECT_EQ(S(s), L"C:\\x\\Tolvane!42|narrow|   ab|%");
  s.AppendFormat(L"%ls", L"+");
  EXPECT_EQ(S(s).back(), L'+');
}

TEST(CString, BoundsNeverReachOutsideTheText) {
  CString empty;
  EXPECT_EQ(empty.GetAt(0), L'\0');
  EXPECT_EQ(empty[-1], L'\0');
  EXPECT_EQ(empty.ReverseFind(L'.'), -1);
  CString s = L"a.b\\c";
  EXPECT_EQ(S(s.Left(100)), L"a.b\\c");
  EXPECT_EQ(S(s.Left(-1)), L"");
  EXPECT_EQ(S(s.Mid(2)), L"b\\c");
  EXPECT_EQ(S(s.Mid(9)), L"");
  EXPECT_EQ(S(s.Right(2)), L"\\c");
  EXPECT_EQ(s.Find(L'=', 99), -1);
  EXPECT_EQ(s.ReverseFind(L'.'), 1);
  // Asks for more than the five characters held, so the text grows to 20; ReleaseBuffer then
  // measures up to the NUL that wcscpy wrote and leaves 2.
  wchar_t *buf = s.GetBuffer(20);
  wcscpy(buf, L"xy");
  s.ReleaseBuffer();
  EXPECT_EQ(S(s), L"xy");
}

class CBase : public CWnd {
 public:
  int base_hits = 0;

 protected:
  // Answers w + 1, so a caller can tell that the parameter came in and the result went back.
  afx_msg LRESULT OnBase(WPARAM w, LPARAM) {
    ++base_hits;
    return static_cast<LRESULT>(w) + 1;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBase, CWnd)
  ON_MESSAGE(WM_APP + 1, &CBase::OnBase)
END_MESSAGE_MAP()

class CDerived : public CBase {
 public:
  // Starts at a value that is no control-colour kind; 0 would not do, since it is one.
  UINT last_kind = 99;

 protected:
  afx_msg LRESULT OnOwn(WPARAM, LPARAM l) { return l * 2; }
  afx_msg HBRUSH OnCtlColor(CDC *, CWnd *, UINT nCtlColor) {
    last_kind = nCtlColor;
    // A stock brush belongs to the system and is not deleted by its user.
    return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerived, CBase)
  ON_MESSAGE(WM_APP + 2, &CDerived::OnOwn)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST(MessageMap, DerivedMapFallsBackToItsBase) {
  CDerived wnd;
  LRESULT r = 0;
  EXPECT_TRUE(wnd.OnWndMsg(WM_APP + 2, 0, 21, &r));
  EXPECT_EQ(r, 42);
  // Only CBase's map lists this message, so the hit comes through the base map: 6 goes in and 7
  // comes back.
  EXPECT_TRUE(wnd.OnWndMsg(WM_APP + 1, 6, 0, &r));
  EXPECT_EQ(r, 7);
  EXPECT_EQ(wnd.base_hits, 1);
  // No map lists this message, so it is reported as not handled.
  EXPECT_FALSE(wnd.OnWndMsg(WM_APP + 3, 0, 0, &r));
}

TEST(MessageMap, OneCtlColorEntryServesEveryKind) {
  CDerived wnd;
  LRESULT r = 0;
  ASSERT_TRUE(wnd.OnWndMsg(WM_CTLCOLORSTATIC, 0, 0, &r));
  EXPECT_EQ(wnd.last_kind, static_cast<UINT>(CTLCOLOR_STATIC));
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(r), GetStockObject(WHITE_BRUSH));
  ASSERT_TRUE(wnd.OnWndMsg(WM_CTLCOLORBTN, 0, 0, &r));
  EXPECT_EQ(wnd.last_kind, static_cast<UINT>(CTLCOLOR_BTN));
}

// Atomic because the worker thread adds to it while the test thread reads it.
std::atomic<int> g_runs{0};
UINT worker(LPVOID param) {
  ++g_runs;
  return static_cast<UINT>(reinterpret_cast<uintptr_t>(param));
}

TEST(AfxBeginThread, SuspendedWorkerRunsAfterResumeAndKeepsItsObject) {
  g_runs = 0;
  CWinThread *t = AfxBeginThread(worker, reinterpret_cast<LPVOID>(uintptr_t{5}), THREAD_PRIORITY_NORMAL, 0,
                                 CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(g_runs, 0);
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t->m_hThread, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(g_runs, 1);
  delete t;
}

#ifdef KY_HAVE_STANDIN
TEST(AfxBeginThread, AnswersNoneWhenTheThreadCannotBeCreated) {
  KyStandinSetFailingCalls("CreateThread");
  EXPECT_EQ(AfxBeginThread(worker, nullptr), nullptr);
  KyStandinSetFailingCalls(nullptr);
  CWinThread *t = AfxBeginThread(worker, nullptr);  // auto-delete: the thread frees it
  EXPECT_NE(t, nullptr);
}
#endif

}  // namespace
