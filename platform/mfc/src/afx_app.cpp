// Threads and the application object of the class library. The application object is
// a global constructed before main; its constructor only records itself and asks the
// kernel stand-in for the module handle, which is safe at that time.
#include <afxwin.h>

namespace {

// Runs worker threads and holds the process's application object. AfxBeginThread creates a thread
// suspended, sets its priority and then lets it go through AfxThreadEntry, which may delete the
// wrapper once the procedure returns. The CWinApp constructor publishes the object in g_app, where
// AfxWinMain and the handle getters find it.
CWinApp *g_app = nullptr;

DWORD WINAPI AfxThreadEntry(LPVOID param) {
  auto *thread = static_cast<CWinThread *>(param);
  UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
  // The flag is read after the procedure returns, so it can still be changed while the thread
  // runs. Deleting the object also closes the thread handle.
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
  if (m_hThread) ::CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  // Creation is always suspended so that the handle and id are stored before the thread can run
  // and delete this object.
  m_hThread = ::CreateThread(lpSecurityAttrs, nStackSize, AfxThreadEntry, this, dwCreateFlags | CREATE_SUSPENDED,
                             &m_nThreadID);
  if (!m_hThread) return FALSE;
  if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(m_hThread);
  return TRUE;
}

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

int CWinThread::Run() {
  // GetMessageW gives 0 for WM_QUIT and -1 on error; both end the loop. After WM_QUIT,
  // m_msgCur.wParam holds the exit code that ExitInstance returns.
  while (::GetMessageW(&m_msgCur, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageW(&m_msgCur);
  }
  return ExitInstance();
}

CWinThread *AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  auto *thread = new CWinThread(pfnThreadProc, pParam);
  if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
    delete thread;
    return nullptr;
  }
  thread->SetThreadPriority(nPriority);
  // A caller that needs the object after the thread ends passes CREATE_SUSPENDED, clears
  // m_bAutoDelete and only then resumes.
  if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) {
  g_app = this;
  m_hInstance = ::GetModuleHandleW(nullptr);
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }

HICON CWinApp::LoadIcon(UINT nIDResource) const { return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource)); }

CWinApp *AFXAPI AfxGetApp() { return g_app; }
HINSTANCE AFXAPI AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : ::GetModuleHandleW(nullptr); }
HINSTANCE AFXAPI AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
  CWinApp *app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = hInstance;
  app->m_lpCmdLine = lpCmdLine;
  app->m_nCmdShow = nCmdShow;
  if (!app->InitApplication()) return app->ExitInstance();
  // With FALSE no message loop runs here, so the base ExitInstance yields 0 from the zeroed
  // m_msgCur.
  if (!app->InitInstance()) {
    if (app->m_pMainWnd) app->m_pMainWnd = nullptr;
    return app->ExitInstance();
  }
  return app->Run();
}
