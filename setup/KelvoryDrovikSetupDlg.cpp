// The install run: the progress dialog, its tick loop and the worker that writes each
// payload into the setup folder and starts it. Nothing is reported; every step runs
// whatever happened in the one before.
#include "KelvoryDrovikSetupDlg.h"

#include "InstallCommands.h"
#include "InstallPayload.h"
#include "KelvoryDrovikSetup.h"
#include "MinimizedIcon.h"

namespace {

// The bar fills before the ticks run out: 938 steps of 32000 give 30016000, the 939th passes
// 30030000 and is clamped, and the remaining ticks of a full course leave it full.
const int kProgressRange = 30030000;
const int kProgressStep = 32000;
const int kMaxTicks = 1000;
// While the worker runs, a tick costs up to 19 ms of waiting plus a 1 ms sleep. Once the worker
// has ended, the wait returns at once and the sleep alone paces the rest.
const DWORD kTickWaitMs = 19;
const DWORD kTickSleepMs = 1;

}  // namespace

CKelvoryDrovikSetupDlg::CKelvoryDrovikSetupDlg(CWnd *pParent)
    : CDialogEx(IDD_SETUP_DIALOG, pParent),
      m_pWorkerThread(nullptr),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_nStep(0) {}

CKelvoryDrovikSetupDlg::~CKelvoryDrovikSetupDlg() = default;

void CKelvoryDrovikSetupDlg::DoDataExchange(CDataExchange *pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_STATUS_TEXT, m_stcStatus);
  DDX_Control(pDX, IDC_INSTALL_PROGRESS, m_prgInstall);
}

BEGIN_MESSAGE_MAP(CKelvoryDrovikSetupDlg, CDialogEx)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_MESSAGE(WM_START_INSTALL, &CKelvoryDrovikSetupDlg::OnStartInstall)
END_MESSAGE_MAP()

BOOL CKelvoryDrovikSetupDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the two controls the install run uses. The
  // run itself is posted, so this handler returns before the first step starts.
  CDialogEx::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  ::PostMessageW(m_hWnd, WM_START_INSTALL, 0, 0);
  return TRUE;
}

// The base versions would call EndDialog while OnStartInstall is still looping.
void CKelvoryDrovikSetupDlg::OnOK() {}
void CKelvoryDrovikSetupDlg::OnCancel() {}

void CKelvoryDrovikSetupDlg::OnPaint() {
  if (IsIconic()) {
    // PaintMinimizedIcon opens its own paint context, so the base handler must not paint after it.
    PaintMinimizedIcon(this, m_hIcon);
    return;
  }
  CDialogEx::OnPaint();
}

HCURSOR CKelvoryDrovikSetupDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

LRESULT CKelvoryDrovikSetupDlg::OnStartInstall(WPARAM, LPARAM) {
  m_prgInstall.ShowWindow(SW_SHOW);
  PumpWaitingMessages();
  for (int nStep = 0; nStep < 3; ++nStep) {
    m_prgInstall.SendMessage(PBM_SETRANGE32, 0, kProgressRange);
    m_prgInstall.SendMessage(PBM_SETPOS, 0);
    PumpWaitingMessages();
    m_stcStatus.SetWindowText(g_installSteps[nStep].szStatusText);

    // Set before the thread exists and left alone until WaitForWorker returns, so the worker reads
    // its step number without a lock.
    m_nStep = nStep;
    // Created suspended so that m_bAutoDelete is cleared before the thread can finish. Otherwise
    // the thread object could delete itself while WaitForWorker still uses its handle.
    m_pWorkerThread = AfxBeginThread(InstallWorkerProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (m_pWorkerThread) {
      m_pWorkerThread->m_bAutoDelete = FALSE;
      m_pWorkerThread->ResumeThread();
    }
    WaitForWorker(g_installSteps[nStep].bStopWhenDone);

    m_prgInstall.SendMessage(PBM_SETPOS, 0);
    PumpWaitingMessages();
  }
  EndDialog(IDCANCEL);
  return 0;
}

void CKelvoryDrovikSetupDlg::WaitForWorker(BOOL bStopWhenDone) {
  // A worker that could not be created counts as one that ended at once.
  HANDLE hThread = m_pWorkerThread ? m_pWorkerThread->m_hThread : nullptr;
  for (int nTick = 0; nTick < kMaxTicks; ++nTick) {
    BOOL bEnded = !hThread || ::WaitForSingleObject(hThread, kTickWaitMs) == WAIT_OBJECT_0;
    if (bEnded && bStopWhenDone) break;
    ::Sleep(kTickSleepMs);
    int nPos = static_cast<int>(m_prgInstall.SendMessage(PBM_GETPOS));
    m_prgInstall.SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos + kProgressStep));
    PumpWaitingMessages();
  }
  if (!m_pWorkerThread) return;
  // The ticks may run out before the worker does. WAIT_OBJECT_0 + 1 means messages are queued, so
  // they are dispatched and the wait goes on. The worker holds a pointer to this dialog, hence no
  // time limit.
  while (::MsgWaitForMultipleObjects(1, &hThread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
    PumpWaitingMessages();
  delete m_pWorkerThread;
  m_pWorkerThread = nullptr;
}

void PumpWaitingMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

UINT InstallWorkerProc(LPVOID pParam) {
  auto *pDlg = static_cast<CKelvoryDrovikSetupDlg *>(pParam);
  int nStep = pDlg->m_nStep;
  if (nStep < 0 || nStep > 2) return 0;
  const InstallStep &step = g_installSteps[nStep];
  const auto *pApp = static_cast<CKelvoryDrovikSetupApp *>(AfxGetApp());

  CString strTempFolder;
  if (!QueryTempFolder(strTempFolder)) return 0;
  CString strSetupFolder = ComposeSetupFolder(strTempFolder);
  ::CreateDirectoryW(strSetupFolder, nullptr);
  // The table's file names begin with a backslash, so folder and name join without a separator.
  CString strPayloadPath = strSetupFolder + step.szFileName;
  // A file that was not written whole is never started.
  if (!WritePayloadFile(strPayloadPath, step.nResourceId)) return 0;

  // A log tag marks a runtime installer; the package step has none and goes through msiexec.exe.
  if (step.szLogTag) {
    LaunchProcess(BuildRuntimeCommandLine(strPayloadPath, pApp->m_bLog, pApp->m_strLogPath, step.szLogTag));
    return 0;
  }
  // msiexec.exe by its full path: an elevated search must not try our own folder.
  CString strMsiexec;
  if (!QueryMsiexecPath(strMsiexec)) return 0;
  LaunchProcess(BuildPackageCommandLine(strPayloadPath, pApp->m_bMsiProperties, pApp->m_strMsiProperties,
                                        pApp->m_bLog, pApp->m_strLogPath),
                strMsiexec);
  return 0;
}
