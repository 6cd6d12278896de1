// The progress window of the install run: three steps, each carried out by one worker
// thread while the window thread ticks the progress bar and dispatches messages.
#pragma once

#include "stdafx.h"

#include "resource.h"

#define WM_START_INSTALL (WM_APP + 100)

class CKelvoryDrovikSetupDlg : public CDialogEx {
 public:
  explicit CKelvoryDrovikSetupDlg(CWnd *pParent = nullptr);
  ~CKelvoryDrovikSetupDlg() override;

  enum { IDD = IDD_SETUP_DIALOG };

 protected:
  void DoDataExchange(CDataExchange *pDX) override;
  BOOL OnInitDialog() override;
  // Enter, Esc and a close request must not end the run.
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg LRESULT OnStartInstall(WPARAM wParam, LPARAM lParam);
  void WaitForWorker(BOOL bStopWhenDone);
  DECLARE_MESSAGE_MAP()

  CWinThread *m_pWorkerThread;
  CStatic m_stcStatus;
  CProgressCtrl m_prgInstall;
  HICON m_hIcon;
  int m_nStep;

  friend UINT InstallWorkerProc(LPVOID pParam);
};

// Dispatches the calling thread's queued messages; a WM_QUIT is put back.
void PumpWaitingMessages();
UINT InstallWorkerProc(LPVOID pParam);
