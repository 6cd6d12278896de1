// Windows and dialogs of the class library: the handle maps, message-map dispatch,
// data exchange and the modal run. A dialog procedure of our own routes each message
// of a dialog to its object's message maps; what no handler takes, and what a handler
// passes to its default, it answers FALSE for, so that the dialog manager handles it.
#include <afxdialogex.h>
#include <afxwin.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

// Ties window handles to C++ objects and routes dialog messages to their handlers. DoModal passes
// the dialog as creation parameter; AfxDlgProc attaches it on WM_INITDIALOG, finds it by handle
// for later messages and calls OnWndMsg, which walks the message maps. UpdateData runs
// DoDataExchange, whose DDX helpers bind controls or copy text either way. One non-recursive mutex
// guards the handle maps, so no function may hold it while calling another that locks it. Mutex
// and maps are never freed, so destructors of global objects can still use them at exit.
std::mutex &map_lock() {
  static auto *m = new std::mutex;
  return *m;
}

// Holds borrowed pointers: Attach enters an object and Detach, also run by the CWnd destructor,
// removes it.
std::map<HWND, CWnd *> &permanent() {
  static auto *m = new std::map<HWND, CWnd *>;
  return *m;
}

// Wrappers for windows and device contexts the library did not create; kept for the
// life of the process, as they are few.
std::map<HWND, std::unique_ptr<CWnd>> &temporary_windows() {
  static auto *m = new std::map<HWND, std::unique_ptr<CWnd>>;
  return *m;
}

std::map<HDC, std::unique_ptr<CDC>> &temporary_dcs() {
  static auto *m = new std::map<HDC, std::unique_ptr<CDC>>;
  return *m;
}

// For these messages the dialog procedure's return value is itself the answer, such as a brush or
// an icon handle; for others it only says whether the message was handled.
bool returns_directly(UINT message) {
  return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_INITDIALOG ||
         message == WM_QUERYDRAGICON;
}

// Centres a top-level window over its owner, or over the work area of its monitor when
// the owner is missing, hidden or minimised; it never leaves that work area.
void CentreTopLevelWindow(HWND hWnd) {
  HWND centre_on = ::GetWindow(hWnd, GW_OWNER);
  if (centre_on && (!::IsWindowVisible(centre_on) || ::IsIconic(centre_on))) centre_on = nullptr;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!::GetMonitorInfoW(::MonitorFromWindow(centre_on ? centre_on : hWnd, MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  const RECT &work = monitor.rcWork;
  RECT target = work, window;
  if (centre_on) ::GetWindowRect(centre_on, &target);
  if (!::GetWindowRect(hWnd, &window)) return;
  int width = window.right - window.left, height = window.bottom - window.top;
  int left = (target.left + target.right) / 2 - width / 2;
  int top = (target.top + target.bottom) / 2 - height / 2;
  if (left + width > work.right) left = work.right - width;
  if (left < work.left) left = work.left;
  if (top + height > work.bottom) top = work.bottom - height;
  if (top < work.top) top = work.top;
  ::SetWindowPos(hWnd, nullptr, left, top, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A dialog goes where its initialisation put it; one that was hidden, is no child, was
// left where its template placed it and has no enabled owner is centred instead, as
// templates place dialogs at the screen's corner.
BOOL InitDialogAndPlace(CDialog *dialog, HWND hWnd) {
  const bool hidden = !::IsWindowVisible(hWnd);
  RECT before{};
  ::GetWindowRect(hWnd, &before);
  BOOL result = dialog->OnInitDialog();
  if (!::IsWindow(hWnd) || !hidden) return result;
  RECT after{};
  ::GetWindowRect(hWnd, &after);
  const bool moved = after.left != before.left || after.top != before.top;
  const bool child = (::GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD) != 0;
  HWND owner = ::GetWindow(hWnd, GW_OWNER);
  if (!moved && !child && !(owner && ::IsWindowEnabled(owner))) CentreTopLevelWindow(hWnd);
  return result;
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto *dialog = reinterpret_cast<CDialog *>(lParam);
    dialog->Attach(hWnd);
    return InitDialogAndPlace(dialog, hWnd);
  }
  CWnd *wnd = CWnd::FromHandlePermanent(hWnd);
  if (!wnd) return FALSE;
  LRESULT result = 0;
  if (!wnd->OnWndMsg(message, wParam, lParam, &result)) return FALSE;
  if (returns_directly(message)) return result;
  SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

const AFX_MSGMAP *PASCAL CCmdTarget::GetThisMessageMap() {
  // The null function pointer ends the entry list, and the null base pointer below ends the walk
  // in OnWndMsg.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDC *PASCAL CDC::FromHandle(HDC hDC) {
  std::lock_guard<std::mutex> g(map_lock());
  // The lookup creates an empty slot for a new handle, so repeated calls return the same wrapper,
  // which the map owns.
  auto &slot = temporary_dcs()[hDC];
  if (!slot) {
    slot = std::make_unique<CDC>();
    slot->m_hDC = hDC;
  }
  return slot.get();
}

CPaintDC::CPaintDC(CWnd *wnd) : m_hWnd(wnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }

CWnd::~CWnd() { Detach(); }

CWnd *PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
  std::lock_guard<std::mutex> g(map_lock());
  auto it = permanent().find(hWnd);
  return it == permanent().end() ? nullptr : it->second;
}

CWnd *PASCAL CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  // This call takes and releases the mutex itself, so it must come before the lock below.
  if (CWnd *wnd = FromHandlePermanent(hWnd)) return wnd;
  std::lock_guard<std::mutex> g(map_lock());
  auto &slot = temporary_windows()[hWnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_hWnd = hWnd;  // not entered in the permanent map
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND hWnd) {
  // An object holds one window at a time and must be detached before it can take another.
  if (!hWnd || m_hWnd) return FALSE;
  std::lock_guard<std::mutex> g(map_lock());
  m_hWnd = hWnd;
  permanent()[hWnd] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(map_lock());
  auto it = permanent().find(h);
  // Attach may since have given the handle to another object, whose entry must survive.
  if (it != permanent().end() && it->second == this) permanent().erase(it);
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd *pParent) {
  // Binds the wrapper through Attach alone; the item's window procedure stays as it is. The result
  // is FALSE if the item is missing or the wrapper already has a window.
  HWND item = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
  return item ? Attach(item) : FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }

void CWnd::GetWindowText(CString &text) const {
  int length = ::GetWindowTextLengthW(m_hWnd);
  ::GetWindowTextW(m_hWnd, text.GetBuffer(length + 1), length + 1);
  // Cuts at the first NUL, since the reported length may exceed the text actually copied.
  text.ReleaseBuffer();
}

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

HICON CWnd::SetIcon(HICON icon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CWnd *CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult) {
  const bool ctlcolor = message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
  for (const AFX_MSGMAP *map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage != message && !(ctlcolor && e->nMessage == WM_CTLCOLOR)) continue;
      Current saved = m_current;
      m_current = {true, false, message, wParam, lParam};
      *pResult = e->pfn(this, message, wParam, lParam);
      bool deferred = m_current.deferred;
      m_current = saved;
      return deferred ? FALSE : TRUE;
    }
  }
  return FALSE;
}

// Replays the message saved by OnWndMsg, so it is meaningful only inside a handler. The virtual
// call takes dialogs to DefDlgProcW.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

BOOL CWnd::DeferToDialogManager(UINT message) {
  if (!m_current.active || m_current.message != message) return FALSE;
  m_current.deferred = true;
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

// The template name is an integer id packed into a pointer, to be passed to resource calls and not
// read as a string.
CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd)
    : m_nIDHelp(nIDTemplate), m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  HINSTANCE instance = AfxGetResourceHandle();
  HRSRC found = ::FindResourceW(instance, m_lpszTemplateName, RT_DIALOG);
  HGLOBAL loaded = found ? ::LoadResource(instance, found) : nullptr;
  auto *dialog_template = static_cast<LPCDLGTEMPLATEW>(loaded ? ::LockResource(loaded) : nullptr);
  if (!dialog_template) return -1;
  INT_PTR result = ::DialogBoxIndirectParamW(AfxGetInstanceHandle(), dialog_template,
                                             m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, AfxDlgProc,
                                             reinterpret_cast<LPARAM>(this));
  // The window is gone by now; clearing the handle drops the stale map entry and lets a later
  // DoModal attach this object again.
  Detach();
  return result;
}

BOOL CDialog::OnInitDialog() {
  // FALSE copies members to controls and binds DDX_Control members, so an override must call this
  // before using them.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

void CDialog::OnOK() {
  // The controls are read before EndDialog, while their windows still exist.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *pResult) {
  // Runs ahead of the message maps, so a map entry cannot take over these two clicks; override
  // OnOK or OnCancel instead. For example, wParam 0x00000002 splits into BN_CLICKED (0) and
  // IDCANCEL (2) and calls OnCancel.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      *pResult = 0;
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      *pResult = 0;
      return TRUE;
    }
  }
  return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (DeferToDialogManager(message)) return 0;
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl) {
  // UpdateData runs this in both directions and repeatedly, so a control that is already bound is
  // left alone.
  if (!rControl.m_hWnd) rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, CString &value) {
  HWND item = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
  // With no such control, value keeps its old text.
  if (!item) return;
  if (!pDX->m_bSaveAndValidate) {
    ::SetWindowTextW(item, value);
    return;
  }
  // One extra character leaves room for the NUL: a text of 5 needs a buffer of 6.
  int length = ::GetWindowTextLengthW(item);
  ::GetWindowTextW(item, value.GetBuffer(length + 1), length + 1);
  value.ReleaseBuffer();
}
