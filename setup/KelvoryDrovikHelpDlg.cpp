// The help dialog. Only its static controls are painted black on white; the strip
// with the OK button keeps the dialog's own colour.
#include "KelvoryDrovikHelpDlg.h"

#include "MinimizedIcon.h"

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this source file.
const WCHAR g_szHelpText[] =
    L"\r\n"
    L"\r\n"
    L"    Installation options:\r\n"
    L"\r\n"
    L"        /extract \"<Directory>\"\r\n"
    L"            Extracts installation package to the specified directory\r\n"
    L"\r\n"
    L"        /msicl PROPERTY=\"PropertyValue\" ...\r\n"
    L"            Sets properties for installation\r\n"
    L"\r\n"
    L"        /log \"<LogFile>\"\r\n"
    L"            Creates an installation log at specified location\r\n"
    L"\r\n"
    L"        /nolog\r\n"
    L"            Suppresses creation of default log in temporary directory\r\n"
    L"\r\n"
    L"        /?\r\n"
    L"            Displays this message";

// The help text is set before the window exists, ready for the first data exchange to show it.
CKelvoryDrovikHelpDlg::CKelvoryDrovikHelpDlg(CWnd *pParent)
    : CDialogEx(IDD_HELP_DIALOG, pParent),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_strHelpText(g_szHelpText) {}

CKelvoryDrovikHelpDlg::~CKelvoryDrovikHelpDlg() = default;

void CKelvoryDrovikHelpDlg::DoDataExchange(CDataExchange *pDX) {
  CDialogEx::DoDataExchange(pDX);
  // The base OnInitDialog triggers this exchange, which copies the member into the control.
  DDX_Text(pDX, IDC_HELP_TEXT, m_strHelpText);
}

BEGIN_MESSAGE_MAP(CKelvoryDrovikHelpDlg, CDialogEx)
  ON_WM_CTLCOLOR()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CKelvoryDrovikHelpDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // TRUE sets the large icon, FALSE the small one.
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  return TRUE;
}

// The text background colour covers only the area behind the characters, while the returned brush
// fills the rest of the control, so both must be white.
HBRUSH CKelvoryDrovikHelpDlg::OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor) {
  if (nCtlColor != CTLCOLOR_STATIC) return CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetTextColor(RGB(0, 0, 0));
  pDC->SetBkColor(RGB(255, 255, 255));
  // A stock brush needs no deletion, so it can be returned for each message without leaking.
  return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
}

void CKelvoryDrovikHelpDlg::OnPaint() {
  if (IsIconic()) {
    PaintMinimizedIcon(this, m_hIcon);
    return;
  }
  CDialogEx::OnPaint();
}

// The system asks for this cursor while the minimized window is dragged; the cast works because
// Windows treats icon and cursor handles alike.
HCURSOR CKelvoryDrovikHelpDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
