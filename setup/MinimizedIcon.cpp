// The icon of a minimised dialog, centred in its client area; leans on the paint
// context and the system's icon size.
#include "MinimizedIcon.h"

void PaintMinimizedIcon(CWnd *pWnd, HICON hIcon) {
  CPaintDC dc(pWnd);
  pWnd->SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  int cxIcon = GetSystemMetrics(SM_CXICON);
  int cyIcon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  pWnd->GetClientRect(&rect);
  int x = (rect.Width() - cxIcon + 1) / 2;
  int y = (rect.Height() - cyIcon + 1) / 2;
  dc.DrawIcon(x, y, hIcon);
}
