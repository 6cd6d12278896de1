/* Common controls: the initialisation call and the progress bar ("msctls_progress32"),
 * which keeps a range and a position and clamps the position to the range. */
#ifndef KY_STANDIN_COMMCTRL_H
#define KY_STANDIN_COMMCTRL_H

#ifndef RC_INVOKED
#include "minwindef.h"
#endif

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
#define ICC_WIN95_CLASSES 0x000000FF

#define PROGRESS_CLASSW L"msctls_progress32"
#define PBS_SMOOTH 0x01

#define PBM_SETRANGE 0x0401
#define PBM_SETPOS 0x0402
#define PBM_DELTAPOS 0x0403
#define PBM_SETSTEP 0x0404
#define PBM_STEPIT 0x0405
#define PBM_SETRANGE32 0x0406
#define PBM_GETRANGE 0x0407
#define PBM_GETPOS 0x0408

#ifndef RC_INVOKED
typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

KY_WIN32_EXTERN_C_BEGIN
/* The control classes are always there; FALSE only for a bad size or a null pointer. */
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce);
KY_WIN32_EXTERN_C_END
#endif

#endif
