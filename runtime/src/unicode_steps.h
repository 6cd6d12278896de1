// The two passes of UTF-16 to UTF-8, and the unit count and the converting
// pass of UTF-8 to UTF-16, each in a portable form and, on x86-64, an SSE2
// form. The conversions take the SSE2 form where there is one; both are
// declared here so the Unicode tests can hold each against iconv.
// C++ only; never part of the public C interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ky::detail {

// The counting pass: the UTF-8 bytes of the n units at src (src[n] the 0
// unit, not counted); false for an unpaired surrogate unless lenient.
bool utf16_measure_portable(const uint16_t *src, size_t n, int lenient, size_t *bytes);
// The converting pass over units the counting pass accepted: their UTF-8 and
// a NUL at out, which has room for exactly that.
void utf16_convert_portable(const uint16_t *src, size_t n, char *out);
// The converting pass of UTF-8 to UTF-16 over the n bytes at src (src[n] the
// NUL), which the counting pass found legal: their units and a 0 unit at
// out, which has room for exactly that.
void utf8_convert_portable(const char *src, size_t n, uint16_t *out);
// The UTF-16 units the n bytes of legal UTF-8 at src make (src[n] the NUL,
// not counted).
size_t utf8_units_portable(const char *src, size_t n);

#if defined(__SSE2__)
#define KY_UNICODE_HAVE_SSE2 1
bool utf16_measure_sse2(const uint16_t *src, size_t n, int lenient, size_t *bytes);
void utf16_convert_sse2(const uint16_t *src, size_t n, char *out);
void utf8_convert_sse2(const char *src, size_t n, uint16_t *out);
size_t utf8_units_sse2(const char *src, size_t n);
#endif

} // namespace ky::detail
