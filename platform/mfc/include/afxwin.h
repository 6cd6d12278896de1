// The class-library core over the Win32 API (the stand-in or the real one): objects and
// command targets with message maps, windows and dialogs with data exchange, device
// contexts, threads and the application object. Only what the setup program uses, with
// the same names and behaviour; each dialog runs modally through DialogBoxIndirectParamW.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "afxstr.h"

#ifndef AFXAPI
#define AFXAPI
#endif
#ifndef PASCAL
#define PASCAL
#endif
#define afx_msg

// The 16-bit colour message that stands for every WM_CTLCOLOR* in a message map; the
// 32-bit headers no longer define it.
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif

class CWnd;
class CDC;

class CObject {
 public:
  virtual ~CObject() = default;
};

// A message-map entry: the message, and a thunk that unpacks its arguments and calls
// the handler of the class that declared the map.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  LRESULT (*pfn)(CWnd *self, UINT message, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP *(PASCAL *pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                   \
 protected:                                                     \
  static const AFX_MSGMAP *PASCAL GetThisMessageMap();          \
  virtual const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
  const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP *PASCAL theClass::GetThisMessageMap() {                          \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                               \
  {0, nullptr}};                                                                        \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                   \
  }

#define ON_WM_PAINT()                                                          \
  {WM_PAINT, [](CWnd *self, UINT, WPARAM, LPARAM) -> LRESULT {                 \
     static_cast<ThisClass *>(self)->OnPaint();                                \
     return 0;                                                                 \
   }},

#define ON_WM_QUERYDRAGICON()                                                              \
  {WM_QUERYDRAGICON, [](CWnd *self, UINT, WPARAM, LPARAM) -> LRESULT {                     \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass *>(self)->OnQueryDragIcon()); \
   }},

// One entry serves every WM_CTLCOLOR* message; the kind is the message's offset.
#define ON_WM_CTLCOLOR()                                                                      \
  {WM_CTLCOLOR, [](CWnd *self, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {       \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass *>(self)->OnCtlColor(            \
         CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                                     \
         CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), message - WM_CTLCOLORMSGBOX));    \
   }},

#define ON_MESSAGE(message, memberFxn)                                                   \
  {message, [](CWnd *self, UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {              \
     return (static_cast<ThisClass *>(self)->*(memberFxn))(wParam, lParam);              \
   }},

class CCmdTarget : public CObject {
 protected:
  static const AFX_MSGMAP *PASCAL GetThisMessageMap();
  virtual const AFX_MSGMAP *GetMessageMap() const;
};

class CDataExchange {
 public:
  CDataExchange(CWnd *dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd *m_pDlgWnd;
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }
};

class CDC : public CObject {
 public:
  HDC m_hDC = nullptr;
  CDC() = default;
  ~CDC() override = default;
  // A wrapper for a device context the library did not create (temporary objects).
  static CDC *PASCAL FromHandle(HDC hDC);
  HDC GetSafeHdc() const { return m_hDC; }
  COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
  COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 protected:
  HWND m_hWnd;
};

class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd &) = delete;
  CWnd &operator=(const CWnd &) = delete;

  // The object attached to the window, or a temporary wrapper.
  static CWnd *PASCAL FromHandle(HWND hWnd);
  static CWnd *PASCAL FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWnd);
  HWND Detach();
  BOOL SubclassDlgItem(UINT nID, CWnd *pParent);
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void SetWindowText(LPCWSTR text);
  void GetWindowText(CString &text) const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsIconic() const;
  void GetClientRect(LPRECT rect) const;
  HICON SetIcon(HICON icon, BOOL bBigIcon);
  CWnd *GetDlgItem(int nID) const;
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the handler the message maps name; FALSE when no map has one, or when the
  // handler left the message to the dialog manager (see DeferToDialogManager).
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult);

 protected:
  virtual void DoDataExchange(CDataExchange *) {}
  // The default handling of the message now being handled.
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Marks the message now being handled as one whose default handling the dialog
  // manager does once the dialog procedure has answered FALSE. FALSE when `message` is
  // not the message now being handled.
  BOOL DeferToDialogManager(UINT message);
  afx_msg HBRUSH OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  DECLARE_MESSAGE_MAP()

 private:
  struct Current {
    bool active = false;
    bool deferred = false;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  } m_current;
};

class CStatic : public CWnd {};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
  ~CDialog() override;
  // After OnInitDialog the dialog is centred on its owner or on the work area, unless
  // it was visible before, is a child, was moved by OnInitDialog or has an enabled owner.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  void EndDialog(int nResult);
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult) override;

 protected:
  virtual void OnOK();
  virtual void OnCancel();
  // Never DefDlgProcW: that calls the dialog procedure again, which would land here
  // once more. The default handling of the message being handled is left to the dialog
  // manager; for any other message it is the plain window's.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  UINT m_nIDHelp;
  LPCWSTR m_lpszTemplateName;
  CWnd *m_pParentWnd;
  DECLARE_MESSAGE_MAP()
};

void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl);
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, CString &value);

typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
  ~CWinThread() override;  // closes the thread handle

  BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
  BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
  operator HANDLE() const { return m_hThread; }

  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance();
  virtual int Run();

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
  CWnd *m_pMainWnd = nullptr;
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;
  MSG m_msgCur{};
  DECLARE_MESSAGE_MAP()
};

// The worker runs pfnThreadProc(pParam); the object is deleted when the thread ends if
// m_bAutoDelete is still TRUE then. None when the thread cannot be created.
CWinThread *AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                  int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                  DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

class CWinApp : public CWinThread {
 public:
  // Registers the one application object; safe while global objects are constructed.
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitApplication() { return TRUE; }
  BOOL InitInstance() override { return TRUE; }
  int ExitInstance() override;
  HICON LoadIcon(UINT nIDResource) const;

  HINSTANCE m_hInstance = nullptr;
  LPCWSTR m_pszAppName = nullptr;
  LPWSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  DECLARE_MESSAGE_MAP()
};

CWinApp *AFXAPI AfxGetApp();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
// The class library's main routine: InitApplication, InitInstance, then Run or, when
// InitInstance answers FALSE, ExitInstance; its result is the process's exit code.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
