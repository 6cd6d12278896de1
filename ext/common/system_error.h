// The system's message text for a Windows error code, the text every failed system call
// of a module raises with. Each module compiles its own copy (its own static buffer).
#ifndef KY_EXT_SYSTEM_ERROR_H
#define KY_EXT_SYSTEM_ERROR_H

#include <windows.h>

// Returns a static 1024-byte buffer holding the text without its final CR LF, cut to
// 1023 characters, valid until the next call. Raises StandardError "unable to format
// error message" (leaving the buffer as it was) when the system has no text: call it
// only once nothing needs releasing.
const char *system_error_text(DWORD code);

#endif
