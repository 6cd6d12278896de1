// The extended dialog class. It adds nothing the setup program uses beyond CDialog
// but its own message map, which the program's maps name as their base.
#pragma once

#include "afxwin.h"

class CDialogEx : public CDialog {
 public:
  explicit CDialogEx(UINT nIDTemplate, CWnd *pParent = nullptr) : CDialog(nIDTemplate, pParent) {}
  DECLARE_MESSAGE_MAP()
};
