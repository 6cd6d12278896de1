// The setup program's application class: the settings taken from the command line and
// the start-up that picks the help, extract or install mode.
#pragma once

#include "stdafx.h"

class CKelvoryDrovikSetupApp : public CWinApp {
 public:
  CKelvoryDrovikSetupApp();
  ~CKelvoryDrovikSetupApp() override;

  BOOL InitInstance() override;

  CString m_strLogPath;
  BOOL m_bLog;
  CString m_strExtractDir;
  CString m_strMsiProperties;
  BOOL m_bMsiProperties;

 private:
  void RunExtractMode();
  DECLARE_MESSAGE_MAP()
};
