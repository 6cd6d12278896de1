// The extended dialog class; it adds nothing the setup program uses beyond CDialog.
#pragma once

#include "afxwin.h"

class CDialogEx : public CDialog {
 public:
  explicit CDialogEx(UINT nIDTemplate, CWnd *pParent = nullptr) : CDialog(nIDTemplate, pParent) {}
  DECLARE_MESSAGE_MAP()
};
