// The help window: the switches and what they do, black on white, with an OK button.
#pragma once

#include "stdafx.h"

#include "resource.h"

// The help text shown for "/?".
extern const WCHAR g_szHelpText[];

class CKelvoryDrovikHelpDlg : public CDialogEx {
 public:
  explicit CKelvoryDrovikHelpDlg(CWnd *pParent = nullptr);
  ~CKelvoryDrovikHelpDlg() override;

  enum { IDD = IDD_HELP_DIALOG };

 protected:
  void DoDataExchange(CDataExchange *pDX) override;
  BOOL OnInitDialog() override;
  afx_msg HBRUSH OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  DECLARE_MESSAGE_MAP()

  HICON m_hIcon;
  CString m_strHelpText;
};
