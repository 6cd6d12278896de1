// The system error text of an extension module: FormatMessageA over the Windows error
// code, trailing line break dropped, kept in one static buffer.
#include "system_error.h"

#include <ruby.h>

#include <string.h>

namespace {
constexpr size_t kTextSize = 1024;
char g_error_text[kTextSize];
}  // namespace

const char *system_error_text(DWORD code) {
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                                nullptr);
  if (length == 0) {
    // A platform may hand back a buffer even when it formats nothing; it is not kept.
    if (text != nullptr) {
      LocalFree(text);
    }
    rb_raise(rb_eStandardError, "unable to format error message");
  }
  memset(g_error_text, 0, sizeof g_error_text);
  // Every system text ends in CR LF; a text shorter than that leaves nothing.
  if (length >= 2) {
    size_t keep = length - 2;
    if (keep > kTextSize - 1) {
      keep = kTextSize - 1;
    }
    memcpy(g_error_text, text, keep);
  }
  LocalFree(text);
  return g_error_text;
}
