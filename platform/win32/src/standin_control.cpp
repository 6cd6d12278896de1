// The test-side steering entry points of the Win32 stand-in (standin/win32_control.h).
#include "resource_image.h"
#include "standin_state.h"

#include <standin/win32_control.h>

// Forwards each C-callable setter straight to its win32 counterpart and keeps no state here; only
// the resource-file call reports an outcome, as TRUE or FALSE.
extern "C" BOOL KyStandinUseResourceFile(const char *path) {
  return win32::use_resource_file(path) ? TRUE : FALSE;
}
extern "C" void KyStandinSetFailingCalls(const char *names) { win32::set_failing_calls(names); }
extern "C" void KyStandinSetUiRecord(const char *path) { win32::set_record_path(path); }
extern "C" void KyStandinSetUiScript(const char *script) { win32::set_ui_script(script); }
