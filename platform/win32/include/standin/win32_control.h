/* Test-side steering of the Win32 stand-in: what a test needs that real Windows does
 * not offer (resources from a file, injected failures). Product code never includes
 * this header. Programs are steered through environment variables instead:
 *   KY_WIN32_ROOT       the POSIX directory that is the C: drive; its processes are
 *                       one machine, whose named mutexes live in its ".kernel-objects"
 *   KY_WIN32_UI_RECORD  file that receives the text record of what windows show
 *   KY_WIN32_UI_SCRIPT  scripted input for the first modal dialog, items separated by
 *                       ';': "[+<ms>] enter|esc|close|minimize|click <id>", each delayed
 *                       by <ms> after the one before (the first after the dialog
 *                       appears); "close" is lost on a window without a close box
 *   KY_WIN32_FAIL       comma-separated names of calls that fail ("CreateThread",
 *                       "CreateProcessW")
 * The record has one line per event, windows named "dialog" or "id=<control id>":
 *   dialog template=<n> style=.. exstyle=.. size=<cx>x<cy> sysmenu=0|1 caption=".." font=".." <pt>
 *   control id=<n> class=".." style=.. exstyle=.. rect=x,y,cxXcy visible=0|1 text=".."
 *   text <window> ".."            show <window> visible=0|1 [minimized]
 *   place <window> rect=<x>,<y>,<width>x<height>   (where a dialog is put, and each move)
 *   progress <window> range=<lo>..<hi>    progress <window> pos=<clamped position>
 *   seticon <window> big|small icon=<n>   drawicon <window> x=<x> y=<y> icon=<n>
 *   colour id=<n> kind=static|button text=RRGGBB back=RRGGBB brush=<name>
 *   input <action>                end result=<n>
 */
#ifndef KY_STANDIN_WIN32_CONTROL_H
#define KY_STANDIN_WIN32_CONTROL_H

#include "../minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
/* Reads the program's resources from a compiled .res file instead of the executable.
 * FALSE when the file cannot be read or is no resource file. */
BOOL KyStandinUseResourceFile(const char *path);
/* Replaces the set of failing calls (the KY_WIN32_FAIL syntax); NULL clears it. */
void KyStandinSetFailingCalls(const char *names);
/* Sets where the window record goes (NULL: nowhere) and the input script (NULL: none),
 * as the two environment variables do; the script is armed for the next modal dialog. */
void KyStandinSetUiRecord(const char *path);
void KyStandinSetUiScript(const char *script);
KY_WIN32_EXTERN_C_END

#endif
