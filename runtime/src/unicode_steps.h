// The passes of the UTF-8 <-> UTF-16 conversions and the forms they come in:
// portable (unicode.cpp), and on x86 SSE2, SSSE3 and AVX2 (unicode_simd.cpp).
// One place picks the form the processor can run; the tests, fuzz targets and
// benchmarks may force another to hold each form against the same references.
// C++ only; never part of the public C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ky::detail {

// One step form: every pass the conversions run, for one kind of processor.
// Each pass gives exactly what the portable one gives, for every input.
struct UnicodeForm {
    const char *name;
    // Units before the 0 unit of a text.
    size_t (*utf16_length)(const uint16_t *text);
    // The counting pass: the UTF-8 bytes of the n units at src (src[n] the 0
    // unit, not counted); false for an unpaired surrogate unless lenient.
    bool (*utf16_measure)(const uint16_t *src, size_t n, int lenient, size_t *bytes);
    // The converting pass over units the counting pass accepted: their UTF-8
    // and a NUL at out, which has room for exactly that.
    void (*utf16_convert)(const uint16_t *src, size_t n, char *out);
    // Whether the n bytes at src (src[n] the NUL) are well-formed UTF-8.
    bool (*utf8_legal)(const char *src, size_t n);
    // The UTF-16 units the n bytes of legal UTF-8 at src make (src[n] the NUL,
    // not counted).
    size_t (*utf8_units)(const char *src, size_t n);
    // The converting pass over the n bytes of legal UTF-8 at src: their units
    // and a 0 unit at out, which has room for exactly that.
    void (*utf8_convert)(const char *src, size_t n, uint16_t *out);
};

extern const UnicodeForm kPortableForm;

// The forms of this build that this processor can run, the portable one
// first and the most capable last; the list ends with a null.
const UnicodeForm *const *unicode_forms();
// The form the conversions use: the most capable one, picked on first use,
// unless one is forced.
const UnicodeForm &unicode_form();
// For tests, fuzz targets and benchmarks: make the conversions use form (one
// of unicode_forms()), or with null the picked one again.
void unicode_force_form(const UnicodeForm *form);

// --- the portable passes, and the pieces the vector forms share with them ---

size_t utf16_length_portable(const uint16_t *text);
bool utf16_measure_portable(const uint16_t *src, size_t n, int lenient, size_t *bytes);
void utf16_convert_portable(const uint16_t *src, size_t n, char *out);
bool utf8_legal_portable(const char *src, size_t n);
size_t utf8_units_portable(const char *src, size_t n);
void utf8_convert_portable(const char *src, size_t n, uint16_t *out);

// Adds to *total the UTF-8 bytes of the units [from, n) of src (terminator
// not included) and to *unpaired a flag for each unpaired surrogate; a pair
// whose high half stands at from - 1 was counted before.
void measure_utf16_from(const uint16_t *src, size_t from, size_t n, size_t *total, uint64_t *unpaired);
// Converts the units [from, n) of src (src[n] the 0 unit), which the counting
// pass accepted, and the terminator, to UTF-8 at out.
void convert_utf16_from(const uint16_t *src, size_t from, size_t n, char *out);
// Converts the legal UTF-8 [i, n) of s (s[n] the NUL, i inside or after a
// character) and the terminator, one character at a time.
void convert_utf8_from(const unsigned char *s, size_t i, size_t n, uint16_t *out);

// Units before the 0 unit of text, read in aligned blocks of kBlock bytes
// once aligned: an aligned block never crosses into another page, so the
// units after the terminator in the last block are read (and not used)
// without risk, which is why the address and thread sanitizers are told to
// leave this and each zero_in alone. zero_in(block) gives the index of the
// block's first 0 unit, or kBlock / 2 for none. A text at an odd address
// never aligns and is measured unit by unit.
#define KY_UNICODE_READS_PAST_END __attribute__((no_sanitize("address", "thread")))
template <size_t kBlock, size_t (*zero_in)(const uint16_t *block)>
KY_UNICODE_READS_PAST_END inline size_t utf16_length_by_blocks(const uint16_t *text)
{
    size_t n = 0;
    while (reinterpret_cast<uintptr_t>(text + n) % kBlock != 0) {
        if (text[n] == 0)
            return n;
        ++n;
    }
    for (;; n += kBlock / 2) {
        const size_t k = zero_in(text + n);
        if (k != kBlock / 2)
            return n + k;
    }
}

// The converting passes of UTF-8 take blocks of 64 bytes.
constexpr size_t kUtf8Block = 64;

// The block steps run while a character starting in a block has its four
// readable bytes before the NUL, and spill more after the block's last
// character (a store of a whole vector) still lands within the text's units.
constexpr bool utf8_block_fits(size_t n, size_t i, size_t spill = 3) { return n - i >= kUtf8Block + spill; }

// The top bit of each byte of a word.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t load_u64(const void *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Whether the 64 bytes at s are all ASCII; a block of them is widened as is.
inline bool ascii_block(const unsigned char *s)
{
    uint64_t any_high = 0;
    for (size_t k = 0; k < kUtf8Block; k += 8)
        any_high |= load_u64(s + k);
    return (any_high & kHighBits) == 0;
}

inline uint16_t *widen_block(const unsigned char *s, uint16_t *out)
{
    for (size_t k = 0; k < kUtf8Block; ++k)
        out[k] = s[k];
    return out + kUtf8Block;
}

// UTF-16 units one byte of a legal text adds: one unless it is a
// continuation byte, one more for a lead byte of four.
inline size_t utf16_units_of_byte(unsigned char b) { return ((b & 0xC0) != 0x80 ? 1 : 0) + (b >= 0xF0 ? 1 : 0); }

} // namespace ky::detail
