// The word-at-a-time steps of the base64 decoders, each in a portable form and,
// on x86-64, an SSE2 form. The decoders take the SSE2 form where there is one;
// both are declared here so the codec tests can hold each against a reference.
// C++ only; never part of the public C interface.
#pragma once

#include <cstddef>

namespace ky::detail {

// Length of the run of standard-alphabet characters ('=' excluded) at the
// start of the n bytes at s.
size_t base64_alphabet_run_portable(const unsigned char *s, size_t n);

// Decodes `groups` groups of four standard-alphabet characters (checked
// before) from in into three bytes each at out, writing exactly those bytes.
void base64_decode_clean_portable(const unsigned char *in, size_t groups, unsigned char *out);

#if defined(__SSE2__)
#define KY_CODEC_HAVE_SSE2 1
size_t base64_alphabet_run_sse2(const unsigned char *s, size_t n);
void base64_decode_clean_sse2(const unsigned char *in, size_t groups, unsigned char *out);
#endif

} // namespace ky::detail
