// The one place where the extensions meet interpreter calls that are gone from the Ruby
// they are built against: each has its faithful modern equivalent here. Additive only:
// the service and daemon modules both include it.
#ifndef KY_EXT_RUBY_COMPAT_H
#define KY_EXT_RUBY_COMPAT_H

#include <ruby.h>
#include <ruby/thread.h>

#include <string.h>

#include <windows.h>

// Safe levels are gone: the taint check goes, the string conversion stays. Texts handed
// to the platform must be NUL-terminated with no NUL inside, so the conversion refuses
// an embedded NUL (ArgumentError) rather than let the platform see a shorter name. The
// old interpreter's strings were bytes; today's look for a NUL character of the String's
// own encoding, which lets a wide String's NUL bytes through to the ANSI calls, so the
// bytes themselves are checked.
static inline const char *compat_safe_cstr(VALUE *value) {
  StringValue(*value);
  if (memchr(RSTRING_PTR(*value), '\0', static_cast<size_t>(RSTRING_LEN(*value))) != nullptr) {
    rb_raise(rb_eArgError, "string contains null byte");
  }
  return rb_string_value_cstr(value);
}

// The polling yield: lets the other interpreter threads run, then returns. With other
// threads alive a short timed wait hands them the interpreter; alone, only pending
// interrupts are served, as the old call did.
static inline void compat_thread_polling(void) {
  if (rb_thread_alone()) {
    rb_thread_check_ints();
    return;
  }
  struct timeval pause = {0, 10000};
  rb_thread_wait_for(pause);
}

// A number handed to the platform as a 32-bit word. The old interpreter's long was the
// platform's 32 bits, so a value outside the signed 32-bit range raises RangeError.
static inline DWORD compat_num2long32(VALUE value) { return static_cast<DWORD>(NUM2INT(value)); }

// The interpreter's host-name call on Windows; elsewhere the stand-in answers for the machine.
#ifndef _WIN32
static inline int compat_w32_gethostname(char *name, int size) {
  DWORD length = size > 0 ? static_cast<DWORD>(size) : 0;
  return GetComputerNameA(name, &length) ? 0 : -1;
}
#define rb_w32_gethostname(name, size) compat_w32_gethostname((name), (size))
#endif

// The module entry: the one symbol each extension exports (a DLL exports only what is
// marked so; an ELF module, what its version script leaves global).
#ifdef _WIN32
#define KY_EXT_INIT(name) extern "C" __declspec(dllexport) void Init_##name(void)
#else
#define KY_EXT_INIT(name) extern "C" __attribute__((visibility("default"))) void Init_##name(void)
#endif

#endif
