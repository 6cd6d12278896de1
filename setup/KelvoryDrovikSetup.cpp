// The setup program's application class: default settings at construction, the mode
// choice from the command line, and the extract mode.
#include "KelvoryDrovikSetup.h"

#include "InstallCommands.h"
#include "InstallPayload.h"
#include "KelvoryDrovikHelpDlg.h"
#include "KelvoryDrovikSetupDlg.h"
#include "SwitchScanners.h"

BEGIN_MESSAGE_MAP(CKelvoryDrovikSetupApp, CWinApp)
END_MESSAGE_MAP()

CKelvoryDrovikSetupApp::CKelvoryDrovikSetupApp() : CWinApp(nullptr), m_bLog(TRUE), m_bMsiProperties(FALSE) {
  CString strTempFolder;
  // Without a temporary folder there is no default log path, and nothing is logged
  // unless "/LOG" names a path.
  if (!QueryTempFolder(strTempFolder)) {
    m_bLog = FALSE;
    return;
  }
  m_strLogPath = ComposeLogFolder(strTempFolder);
  ::CreateDirectoryW(m_strLogPath, nullptr);
  m_strLogPath += L"\\DrovikInstall.log";
}

CKelvoryDrovikSetupApp::~CKelvoryDrovikSetupApp() = default;

BOOL CKelvoryDrovikSetupApp::InitInstance() {
  INITCOMMONCONTROLSEX InitCtrls;
  InitCtrls.dwSize = sizeof(InitCtrls);
  InitCtrls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&InitCtrls);
  CWinApp::InitInstance();

  int nArgs = 0;
  LPWSTR *szArglist = ::CommandLineToArgvW(::GetCommandLineW(), &nArgs);
  if (szArglist && nArgs <= 1) {
    ::LocalFree(szArglist);
  } else if (szArglist) {
    if (HasHelpSwitch(nArgs, szArglist)) {
      CKelvoryDrovikHelpDlg dlg;
      m_pMainWnd = &dlg;
      dlg.DoModal();
      ::LocalFree(szArglist);
      m_pMainWnd = nullptr;
      return FALSE;
    }
    if (ParseExtractSwitch(this, nArgs, szArglist)) {
      RunExtractMode();
      ::LocalFree(szArglist);
      return FALSE;
    }
    m_bLog = ParseLogSwitches(this, nArgs, szArglist);
    m_bMsiProperties = ParseMsiPropertySwitch(this, nArgs, szArglist);
    ::LocalFree(szArglist);
  }

  // One install run at a time: a second one would rewrite the payload files while the
  // first one's installers read them. It ends at once, as quietly as every failure.
  HANDLE hInstallRun = ClaimInstallRun();
  if (!hInstallRun) return FALSE;
  CKelvoryDrovikSetupDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  ReleaseInstallRun(hInstallRun);
  return FALSE;
}

void CKelvoryDrovikSetupApp::RunExtractMode() {
  WritePayloadFile(ComposeExtractPath(m_strExtractDir), IDR_PACKAGE_MSI);
}
