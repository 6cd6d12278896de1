// UTF-8 / UTF-16 conversion, UTF-8 validation and repair (with the boundary
// trim the bounded copies cut by), and the URL-scheme test. The conversions
// follow the reference method (marks and offsets by sequence length) with
// Unicode's well-formedness table for input; they count in size_t and
// allocate nothing. Each conversion validates and measures the whole text
// before it writes anything, and then converts without checks.
// Leans only on <ky/errors.h>.
#include <ky/unicode.h>

#include "unicode_steps.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#if KY_UNICODE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {

using u8 = unsigned char;

constexpr bool utf8_is_continuation(u8 b)
{
    return b >= 0x80 && b <= 0xBF;
}

// Sequence length a byte announces, in the old six-byte scheme so over-long
// leads are measured too; a continuation byte counts as 1.
constexpr size_t utf8_seq_len(u8 lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    return 6;
}

constexpr u8 kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                  0x03C82080u, 0xFA082080u, 0x82082080u};

constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;

// Allowed range of the byte after a lead byte, per the well-formedness table.
bool second_ok(u8 lead, u8 b)
{
    switch (lead) {
    case 0xE0:
        return b >= 0xA0 && b <= 0xBF;
    case 0xED:
        return b >= 0x80 && b <= 0x9F;
    case 0xF0:
        return b >= 0x90 && b <= 0xBF;
    case 0xF4:
        return b >= 0x80 && b <= 0x8F;
    default:
        return b >= 0x80 && b <= 0xBF;
    }
}

bool lead_ok(u8 lead) { return lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4); }

// Whether the len bytes at s form one legal character. A NUL inside the
// sequence fails the continuation test, so this never reads past a terminator.
// Inlined by force: as a call per character it was most of a conversion's time.
inline __attribute__((always_inline)) bool legal_char(const u8 *s, size_t len)
{
    if (!lead_ok(s[0]))
        return false;
    if (len == 1)
        return true;
    if (!second_ok(s[0], s[1]))
        return false;
    for (size_t i = 2; i < len; ++i) {
        if (!utf8_is_continuation(s[i]))
            return false;
    }
    return true;
}

// Whether the word of units from s[i] on lies before n and holds only ASCII.
// Texts are mostly ASCII, so the scans take such runs a word (eight bytes, four
// UTF-16 units) at a time.
template <typename Unit> constexpr size_t kWordUnits = sizeof(uint64_t) / sizeof(Unit);

template <typename Unit> bool ascii_run(const Unit *s, size_t i, size_t n)
{
    constexpr uint64_t high_bits = sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
    if (s[i] >= 0x80 || n - i < kWordUnits<Unit>)
        return false;
    uint64_t word;
    memcpy(&word, s + i, sizeof word);
    return (word & high_bits) == 0;
}

uint32_t decode(const u8 *s, size_t len)
{
    uint32_t ch = 0;
    for (size_t i = 0; i < len; ++i) {
        ch += s[i];
        if (i + 1 < len)
            ch <<= 6;
    }
    return ch - kOffsets[len - 1];
}

size_t utf8_units(uint32_t ch)
{
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    if (ch < 0x10000)
        return 3;
    return 4;
}

// Writes ch as UTF-8 at out, continuation bytes from the last one backwards.
void encode(uint32_t ch, char *out, size_t len)
{
    for (size_t i = len - 1; i > 0; --i) {
        out[i] = static_cast<char>((ch | 0x80) & 0xBF);
        ch >>= 6;
    }
    out[0] = static_cast<char>(ch | kFirstByteMark[len]);
}

bool is_high(uint32_t u) { return u >= kHighFirst && u <= kHighLast; }
bool is_low(uint32_t u) { return u >= kLowFirst && u <= kLowLast; }

// One step of reading UTF-16: the code point at src[i] and how many units it
// took; false for an unpaired surrogate in strict mode.
bool next_utf16(const uint16_t *src, size_t i, int lenient, uint32_t *ch, size_t *used)
{
    uint32_t u = src[i];
    *used = 1;
    *ch = u;
    if (is_high(u) && is_low(src[i + 1])) {
        *ch = ((u - kHighFirst) << 10) + (src[i + 1] - kLowFirst) + 0x10000;
        *used = 2;
        return true;
    }
    if (is_high(u) || is_low(u))
        return lenient != 0;
    return true;
}

// --- measuring UTF-8: the well-formedness table as a state machine ---
//
// Each state is a bit offset into a row of 64 bits; the row of a byte holds,
// at every state's offset, the offset of the state that byte leads to. One
// step is then a single shift, with no branch and no look-up that waits on
// the state, so the scan runs at about a byte per cycle whatever the text.
namespace dfa {
constexpr unsigned kError = 0; // row bits 0-5 are 0: an error stays one
constexpr unsigned kAccept = 6;
constexpr unsigned kNeed1 = 12; // one more continuation byte 80-BF
constexpr unsigned kNeed2 = 18;
constexpr unsigned kNeed3 = 24;
constexpr unsigned kAfterE0 = 30; // A0-BF, then one more
constexpr unsigned kAfterED = 36; // 80-9F, then one more
constexpr unsigned kAfterF0 = 42; // 90-BF, then two more
constexpr unsigned kAfterF4 = 48; // 80-8F, then two more

constexpr unsigned next_state(unsigned state, unsigned b)
{
    const auto in = [b](unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    switch (state) {
    case kAccept:
        if (b < 0x80)
            return kAccept;
        if (in(0xC2, 0xDF))
            return kNeed1;
        if (b == 0xE0)
            return kAfterE0;
        if (b == 0xED)
            return kAfterED;
        if (in(0xE1, 0xEF))
            return kNeed2;
        if (b == 0xF0)
            return kAfterF0;
        if (b == 0xF4)
            return kAfterF4;
        if (in(0xF1, 0xF3))
            return kNeed3;
        return kError;
    case kNeed1:
        return in(0x80, 0xBF) ? kAccept : kError;
    case kNeed2:
        return in(0x80, 0xBF) ? kNeed1 : kError;
    case kNeed3:
        return in(0x80, 0xBF) ? kNeed2 : kError;
    case kAfterE0:
        return in(0xA0, 0xBF) ? kNeed1 : kError;
    case kAfterED:
        return in(0x80, 0x9F) ? kNeed1 : kError;
    case kAfterF0:
        return in(0x90, 0xBF) ? kNeed2 : kError;
    case kAfterF4:
        return in(0x80, 0x8F) ? kNeed2 : kError;
    default:
        return kError;
    }
}

constexpr std::array<uint64_t, 256> rows()
{
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned state = kAccept; state <= kAfterF4; state += 6)
            table[b] |= uint64_t{next_state(state, b)} << state;
    }
    return table;
}

constexpr std::array<uint64_t, 256> kRows = rows();

// The state is kept unmasked; only its low six bits count.
inline uint64_t step(uint64_t state, u8 b) { return kRows[b] >> (state & 63); }
inline unsigned of(uint64_t state) { return static_cast<unsigned>(state & 63); }
} // namespace dfa

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t load_word(const void *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Bytes of a word whose top bit is set (each 0x80 or 0), counted.
inline unsigned count_flags(uint64_t flags) { return static_cast<unsigned>(((flags >> 7) * 0x0101010101010101ull) >> 56); }

// UTF-16 units the eight bytes of a word add to a legal text: one per byte
// that is no continuation byte, one more per lead byte of four.
inline unsigned utf16_units_of(uint64_t word)
{
    const uint64_t continuation = word & ~(word << 1) & kHighBits;
    const uint64_t four = word & word << 1 & word << 2 & word << 3 & kHighBits;
    return 8 - count_flags(continuation) + count_flags(four);
}

// The same for one byte.
inline size_t utf16_units_of_byte(u8 b) { return ((b & 0xC0) != 0x80 ? 1 : 0) + (b >= 0xF0 ? 1 : 0); }

// The well-formedness state machine over the bytes [i, end) of s.
struct Utf8Scan {
    const u8 *s;
    size_t i;
    size_t end;
    uint64_t state = dfa::kAccept;

    bool has_word() const { return end - i >= 8; }

    void word()
    {
        const uint64_t bytes = load_word(s + i);
        i += 8;
        if ((bytes & kHighBits) == 0 && dfa::of(state) == dfa::kAccept)
            return;
        for (size_t k = 8; k > 0; --k)
            state = dfa::step(state, s[i - k]);
    }

    void finish()
    {
        while (has_word())
            word();
        for (; i < end; ++i)
            state = dfa::step(state, s[i]);
    }
};

// Whether the n bytes at s are legal UTF-8. The text is cut in two at a byte
// that is no continuation byte and the halves are scanned side by side, so
// their two chains of steps overlap: the whole is legal exactly when both
// halves are. The units are counted apart (utf8_units_*), which keeps these
// chains short.
bool utf8_legal(const u8 *s, size_t n)
{
    size_t mid = n / 2;
    while (mid < n && utf8_is_continuation(s[mid]))
        ++mid;
    Utf8Scan first{s, 0, mid};
    Utf8Scan second{s, mid, n};
    while (first.has_word() && second.has_word()) {
        first.word();
        second.word();
    }
    first.finish();
    second.finish();
    return dfa::of(first.state) == dfa::kAccept && dfa::of(second.state) == dfa::kAccept;
}

// --- converting legal UTF-8 without checks ---

// Per lead byte: the mask of its character's bits in the big-endian word of
// four bytes from the lead on (bits 0-31), how far the gathered bits must be
// shifted down for the character's length (bits 32-39), and 1 in bit 40 for
// a character beyond the basic plane.
constexpr std::array<uint64_t, 256> lead_infos()
{
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const size_t len = utf8_seq_len(static_cast<u8>(b));
        const uint64_t lead_mask = len == 1 ? 0x7F : len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07;
        const uint64_t shift = len <= 4 ? 6 * (4 - len) : 0;
        table[b] = (lead_mask << 24 | 0x3F3F3F) | shift << 32 | uint64_t{len == 4} << 40;
    }
    return table;
}

constexpr std::array<uint64_t, 256> kLeadInfo = lead_infos();

inline uint32_t load_be32(const u8 *p)
{
    uint32_t word;
    memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

// Writes the character of legal UTF-8 at p as one or two units; four bytes
// from p must be readable, and out[1] is written even for one unit (the
// next unit or the terminator overwrites it). Returns the units.
inline __attribute__((always_inline)) size_t put_utf16(const u8 *p, uint16_t *out)
{
    const uint64_t info = kLeadInfo[p[0]];
    // The six-bit fields, eight bits apart, gathered six bits apart.
    uint32_t bits = load_be32(p) & static_cast<uint32_t>(info);
    bits = (bits & 0xFF00FF00u) >> 2 | (bits & 0x00FF00FFu);
    bits = (bits & 0xFFFF0000u) >> 4 | (bits & 0x0000FFFFu);
    const uint32_t ch = bits >> (info >> 32 & 31);
    const size_t pair = info >> 40;
    const uint32_t high = kHighFirst - (0x10000 >> 10) + (ch >> 10);
    out[0] = static_cast<uint16_t>(pair != 0 ? high : ch);
    out[1] = static_cast<uint16_t>(kLowFirst | (ch & 0x3FF));
    return 1 + pair;
}

// Bit k set for each byte k of the 64 at s that starts a character.
inline uint64_t lead_bits(const u8 *s)
{
    uint64_t bits = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (size_t k = 0; k < 8; ++k) {
        const uint64_t word = load_word(s + 8 * k);
        const uint64_t lead = ~(word & ~(word << 1)) & kHighBits;
        // The eight flags gathered into one byte, byte j to bit j.
        bits |= ((lead >> 7) * 0x0102040810204080ull >> 56) << (8 * k);
    }
#else
    for (size_t k = 0; k < 64; ++k)
        bits |= uint64_t{!utf8_is_continuation(s[k])} << k;
#endif
    return bits;
}

// Whether the 64 bytes at s are all ASCII; a block of them is widened as is.
inline bool ascii_block(const u8 *s)
{
    uint64_t any_high = 0;
    for (size_t k = 0; k < 64; k += 8)
        any_high |= load_word(s + k);
    return (any_high & kHighBits) == 0;
}

inline uint16_t *widen_block(const u8 *s, uint16_t *out)
{
    for (size_t k = 0; k < 64; ++k)
        out[k] = s[k];
    return out + 64;
}

// Converts the legal UTF-8 [i, n) of s (s[n] the NUL, i inside or after a
// character) and the terminator, one character at a time.
void convert_utf8_from(const u8 *s, size_t i, size_t n, uint16_t *out)
{
    // The last block's last character may reach into the rest.
    while (i < n && utf8_is_continuation(s[i]))
        ++i;
    for (size_t len = 0; i < n; i += len) {
        len = utf8_seq_len(s[i]);
        uint32_t ch = decode(s + i, len);
        if (ch > 0xFFFF) {
            ch -= 0x10000;
            *out++ = static_cast<uint16_t>(kHighFirst + (ch >> 10));
            *out++ = static_cast<uint16_t>(kLowFirst + (ch & 0x3FF));
            continue;
        }
        *out++ = static_cast<uint16_t>(ch);
    }
    *out = 0;
}

// The block steps below run while a character starting in a block of 64 has
// its four readable bytes before the NUL.
constexpr size_t kUtf8Block = 64;
constexpr bool utf8_block_fits(size_t n, size_t i) { return n - i >= kUtf8Block + 3; }

// --- measuring and converting UTF-16, four units a word ---
//
// A word of four units is handled as four 16-bit lanes; a lane's flag is its
// top bit (0x8000). Whether a low surrogate completes a pair depends only on
// the unit before it, so pairs are found by shifting the high-surrogate flags
// one lane on, the last one carried into the next word.
namespace lanes {
constexpr uint64_t kTop = 0x8000800080008000ull;
constexpr uint64_t kRest = 0x7FFF7FFF7FFF7FFFull;
constexpr uint64_t kOne = 0x0001000100010001ull;

inline uint64_t fill(uint64_t unit_bits) { return unit_bits * kOne; }
inline uint64_t nonzero(uint64_t x) { return (((x & kRest) + kRest) | x) & kTop; }
inline uint64_t zero(uint64_t x) { return ~nonzero(x) & kTop; }
inline unsigned count(uint64_t flags) { return static_cast<unsigned>(((flags >> 15) * kOne) >> 48); }
// The four flags gathered into bits 0-3, lane k to bit k.
inline unsigned gather(uint64_t flags) { return static_cast<unsigned>(((flags >> 15) * 0x0001000200040008ull) >> 48); }

// Four units as a word, lane k holding unit k; fewer than four are padded
// with 0 units, which stand for the terminator.
inline uint64_t load(const uint16_t *src, size_t units)
{
    uint64_t word = 0;
    if (units == 4) {
        memcpy(&word, src, sizeof word);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        word = word >> 48 | (word >> 16 & 0xFFFF0000ull) | (word << 16 & 0xFFFF00000000ull) | word << 48;
#endif
        return word;
    }
    for (size_t k = 0; k < units; ++k)
        word |= uint64_t{src[k]} << (16 * k);
    return word;
}

struct Surrogates {
    uint64_t high;   // lanes holding a high surrogate
    uint64_t low;    // lanes holding a low surrogate
    uint64_t after;  // lanes that follow a high surrogate
};

inline Surrogates surrogates(uint64_t word, uint64_t carry)
{
    const uint64_t kind = word & fill(0xFC00);
    const uint64_t high = zero(kind ^ fill(kHighFirst));
    return {high, zero(kind ^ fill(kLowFirst)), high << 16 | carry};
}
} // namespace lanes

// Adds to *total the UTF-8 bytes of the units [from, n) of src (terminator
// not included) and to *unpaired a flag for each unpaired surrogate.
void measure_utf16_from(const uint16_t *src, size_t from, size_t n, size_t *total, uint64_t *unpaired)
{
    uint64_t carry = from > 0 && is_high(src[from - 1]) ? lanes::kTop & 0xFFFF : 0;
    for (size_t i = from;; i += 4) {
        const size_t units = n - i < 4 ? n - i : 4;
        const uint64_t word = lanes::load(src + i, units);
        if ((word & lanes::fill(0xFF80)) == 0 && carry == 0 && units == 4) {
            *total += 4;
            continue;
        }
        const lanes::Surrogates sur = lanes::surrogates(word, carry);
        *unpaired |= sur.after ^ sur.low;
        *total += 4 + lanes::count(lanes::nonzero(word & lanes::fill(0xFF80))) +
                  lanes::count(lanes::nonzero(word & lanes::fill(0xF800))) - 2 * lanes::count(sur.after & sur.low);
        carry = sur.high >> 48;
        if (units < 4) {
            // The padding counted one byte a lane.
            *total -= 4 - units;
            return;
        }
    }
}

// Writes code point ch (below 0x110000) as UTF-8 at out, four bytes whatever
// its length (the next character or the terminator overwrites the rest);
// returns its length.
inline __attribute__((always_inline)) size_t put_utf8(uint32_t ch, char *out)
{
    // Per length: the bits each byte keeps and the marks (little-endian).
    static constexpr uint32_t kKeep[5] = {0, 0x7F, 0x3F1F, 0x3F3F0F, 0x3F3F3F07};
    static constexpr uint32_t kMarks[5] = {0, 0x00, 0x80C0, 0x8080E0, 0x808080F0};
    const size_t len = 1 + (ch >= 0x80) + (ch >= 0x800) + (ch >= 0x10000);
    // The four-byte form's six-bit fields (the last one seven bits, for a
    // single byte), first byte lowest; shorter forms drop the top bytes.
    const uint32_t spread = ch >> 18 | (ch >> 12 & 0x3F) << 8 | (ch >> 6 & 0x3F) << 16 | (ch & 0x7F) << 24;
    const uint32_t bytes = ((spread >> (32 - 8 * len)) & kKeep[len]) | kMarks[len];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(out, &bytes, 4);
#else
    for (size_t k = 0; k < 4; ++k)
        out[k] = static_cast<char>(bytes >> (8 * k));
#endif
    return len;
}

// Converts the units [from, n) of src (src[n] the 0 unit), which the
// counting pass accepted, and the terminator, to UTF-8 at out.
void convert_utf16_from(const uint16_t *src, size_t from, size_t n, char *out)
{
    size_t i = from;
    // A pair's low half may open the rest.
    if (i > 0 && i < n && is_high(src[i - 1]) && is_low(src[i]))
        ++i;
    uint64_t carry = 0;
    // Four units a word while their characters' four-byte stores stay within
    // what the rest of the text writes.
    for (; n - i >= 8; i += 4) {
        const uint64_t word = lanes::load(src + i, 4);
        if ((word & lanes::fill(0xFF80)) == 0) {
            for (size_t k = 0; k < 4; ++k)
                out[k] = static_cast<char>(src[i + k]);
            out += 4;
            carry = 0;
            continue;
        }
        const lanes::Surrogates sur = lanes::surrogates(word, carry);
        carry = sur.high >> 48;
        // Every unit starts a character except the low half of a pair.
        for (unsigned starts = ~lanes::gather(sur.after & sur.low) & 15; starts != 0; starts &= starts - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(starts));
            const uint32_t u = src[at];
            const uint32_t next = src[at + 1];
            const bool pair = is_high(u) && is_low(next);
            const uint32_t ch = pair ? (u << 10) + next - ((kHighFirst << 10) + kLowFirst - 0x10000) : u;
            out += put_utf8(ch, out);
        }
    }
    if (carry != 0 && i < n && is_low(src[i]))
        ++i;
    for (size_t used = 0; i < n; i += used) {
        uint32_t ch = 0;
        next_utf16(src, i, 1, &ch, &used);
        const size_t len = utf8_units(ch);
        encode(ch, out, len);
        out += len;
    }
    *out = '\0';
}

#if KY_UNICODE_HAVE_SSE2
// Eight units at a time: lanes of 16 bits, flags as all-ones lanes.
namespace sse2 {
inline __m128i fill(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i below(__m128i u, int power_of_two) { return _mm_cmpeq_epi16(_mm_and_si128(u, fill(-power_of_two)), _mm_setzero_si128()); }
inline __m128i kind_is(__m128i u, uint32_t first) { return _mm_cmpeq_epi16(_mm_and_si128(u, fill(0xFC00)), fill(static_cast<int>(first))); }
inline __m128i pick(__m128i mask, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
} // namespace sse2
#endif

// The longest legal prefix of the n bytes at s (at most max), found
// character by character from count, a character boundary.
size_t walk_legal_prefix(const u8 *s, size_t n, size_t max, size_t count)
{
    while (count < n) {
        if (ascii_run(s, count, n)) {
            count += kWordUnits<u8>;
            continue;
        }
        const size_t len = utf8_seq_len(s[count]);
        if (len > max - count || len > 4 || !legal_char(s + count, len))
            break;
        count += len;
    }
    return count;
}

// Units before the 0 unit. Once aligned, whole aligned blocks are read: one
// never crosses into another page, so the units after the terminator in the
// last block are read (and not used) without risk, which is why the address
// and thread sanitizers are told to leave this function alone.
__attribute__((no_sanitize("address", "thread"))) size_t utf16_length(const uint16_t *text)
{
    size_t n = 0;
#if KY_UNICODE_HAVE_SSE2
    constexpr size_t kBlock = 16;
#else
    constexpr size_t kBlock = 8;
#endif
    // A text at an odd address never aligns and is measured unit by unit.
    while (reinterpret_cast<uintptr_t>(text + n) % kBlock != 0) {
        if (text[n] == 0)
            return n;
        ++n;
    }
    for (;; n += kBlock / 2) {
#if KY_UNICODE_HAVE_SSE2
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i *>(text + n));
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_setzero_si128())));
        if (zeros != 0)
            return n + static_cast<size_t>(__builtin_ctz(zeros)) / 2;
#else
        const uint64_t word = load_word(text + n);
        if (((word - lanes::kOne) & ~word & lanes::kTop) == 0)
            continue;
        while (text[n] != 0)
            ++n;
        return n;
#endif
    }
}

// The step forms the conversions use: SSE2 where there is one.
namespace steps {
#if KY_UNICODE_HAVE_SSE2
constexpr auto utf16_measure = ky::detail::utf16_measure_sse2;
constexpr auto utf16_convert = ky::detail::utf16_convert_sse2;
constexpr auto utf8_units = ky::detail::utf8_units_sse2;
constexpr auto utf8_convert = ky::detail::utf8_convert_sse2;
#else
constexpr auto utf16_measure = ky::detail::utf16_measure_portable;
constexpr auto utf16_convert = ky::detail::utf16_convert_portable;
constexpr auto utf8_units = ky::detail::utf8_units_portable;
constexpr auto utf8_convert = ky::detail::utf8_convert_portable;
#endif
} // namespace steps

} // namespace

extern "C" {

int ky_url_is_scheme_n(const char *text, size_t n)
{
    if (text == nullptr || n == 0)
        return 0;
    if (!isalpha(static_cast<u8>(text[0])))
        return 0;
    for (size_t i = 1; i < n; ++i) {
        u8 c = static_cast<u8>(text[i]);
        if (!isalnum(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 1;
}

int ky_url_is_scheme(const char *text)
{
    if (text == nullptr)
        return 0;
    return ky_url_is_scheme_n(text, strlen(text));
}

int ky_url_has_scheme(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *colon = strchr(text, ':');
    const char *slash = strchr(text, '/');
    if (colon == nullptr || slash == nullptr)
        return 0;
    size_t at = static_cast<size_t>(colon - text);
    if (at < 2 || slash != colon + 1 || colon[2] != '/' || colon[3] == '\0')
        return 0;
    return ky_url_is_scheme_n(text, at);
}

size_t ky_utf16_len(const uint16_t *text)
{
    if (text == nullptr)
        return 0;
    return utf16_length(text);
}

size_t ky_utf8_len(const char *text) { return text == nullptr ? 0 : strlen(text); }

int ky_utf16_to_utf8(const uint16_t *src, int lenient, char *dst, size_t *size)
{
    KY_ASSERT_RETURN(src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(dst != nullptr || *size == 0, EINVAL);

    // The terminator at n is converted too; no character runs past it.
    const size_t n = ky_utf16_len(src);
    size_t bytes = 0;
    const bool legal = steps::utf16_measure(src, n, lenient, &bytes);
    if (!legal)
        return EINVAL;
    if (bytes + 1 > *size) {
        *size = bytes + 1;
        return ERANGE;
    }
    steps::utf16_convert(src, n, dst);
    return 0;
}

int ky_utf8_to_utf16(const char *src, int lenient, uint16_t *dst, size_t *size)
{
    (void)lenient; // the legality test already refuses surrogates and values above U+10FFFF
    KY_ASSERT_RETURN(src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(dst != nullptr || *size == 0, EINVAL);

    // The terminator at n is converted too; no legal character runs past it.
    const u8 *s = reinterpret_cast<const u8 *>(src);
    const size_t n = strlen(src);
    if (!utf8_legal(s, n))
        return EINVAL;
    const size_t units = steps::utf8_units(src, n);
    const size_t needed = (units + 1) * sizeof(uint16_t);
    if (needed > *size) {
        *size = needed;
        return ERANGE;
    }
    steps::utf8_convert(src, n, dst);
    return 0;
}

size_t ky_utf8_valid_prefix_len(const char *text, size_t max)
{
    if (text == nullptr)
        return 0;
    // Measured first (never beyond max) so words can be read without going
    // past the terminator. The state machine runs over the whole text; only
    // when it does not end on a whole legal character does the character
    // walk find where the prefix ends, from the last word that began on a
    // character boundary.
    const u8 *s = reinterpret_cast<const u8 *>(text);
    const size_t n = strnlen(text, max);
    uint64_t state = dfa::kAccept;
    size_t boundary = 0;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        if (dfa::of(state) == dfa::kError)
            return walk_legal_prefix(s, n, max, boundary);
        if (dfa::of(state) == dfa::kAccept) {
            boundary = i;
            if ((load_word(s + i) & kHighBits) == 0)
                continue;
        }
        for (size_t k = 0; k < 8; ++k)
            state = dfa::step(state, s[i + k]);
    }
    if (dfa::of(state) == dfa::kAccept)
        boundary = i;
    for (; i < n; ++i)
        state = dfa::step(state, s[i]);
    return dfa::of(state) == dfa::kAccept ? n : walk_legal_prefix(s, n, max, boundary);
}

int ky_utf8_is_valid(const char *text, size_t max)
{
    if (text == nullptr)
        return 0;
    // Valid exactly when the legal prefix reaches the terminator.
    return text[ky_utf8_valid_prefix_len(text, max)] == '\0' ? 1 : 0;
}

const char *ky_utf8_bad_seq(const char *pos, size_t avail)
{
    if (pos == nullptr || avail == 0)
        return nullptr;
    const u8 *s = reinterpret_cast<const u8 *>(pos);
    if (!lead_ok(s[0]))
        return pos;
    size_t len = utf8_seq_len(s[0]);
    if (len == 1)
        return nullptr;
    if (avail < 2 || !second_ok(s[0], s[1]))
        return pos;
    for (size_t k = 2; k < len; ++k) {
        if (k >= avail || !utf8_is_continuation(s[k]))
            return pos + k - 1;
    }
    return nullptr;
}

int ky_utf8_trim_tail(char *text, size_t *len)
{
    if (text == nullptr)
        return EINVAL;
    const size_t length = len != nullptr ? *len : strlen(text);
    if (length == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const u8 *>(text);
    const u8 last = bytes[length - 1];
    if (last < 0x80)
        return 0;

    size_t cut = length - 1;
    if (last < 0xC0) {
        size_t i = length - 1;
        while (i > 0 && utf8_is_continuation(bytes[i - 1]))
            --i;
        if (i == 0 || bytes[i - 1] < 0x80)
            return EINVAL; // stray continuation bytes: not ours to judge
        const size_t lead = i - 1;
        if (utf8_seq_len(bytes[lead]) == length - lead)
            return 0;
        cut = lead;
    }
    text[cut] = '\0';
    if (len != nullptr)
        *len = cut;
    return 0;
}

int ky_utf8_sanitize(char *dst, const char *src, size_t *size, const char *repl, size_t repl_len)
{
    KY_ASSERT_RETURN(dst != nullptr && src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(*size != 0, EINVAL);
    if (repl == nullptr) {
        repl = "\xEF\xBF\xBD";
        repl_len = 3;
    }
    const size_t cap = *size;
    const size_t src_len = strlen(src);
    size_t out = 0;
    int rc = 0;
    for (size_t i = 0; i < src_len;) {
        const char *bad = ky_utf8_bad_seq(src + i, src_len - i);
        const char *piece = bad != nullptr ? repl : src + i;
        size_t piece_len = bad != nullptr ? repl_len : utf8_seq_len(static_cast<u8>(src[i]));
        size_t consumed = bad != nullptr ? static_cast<size_t>(bad - (src + i)) + 1 : piece_len;
        if (piece_len >= cap - out) {
            rc = KY_E_BUFFER_SPACE;
            break;
        }
        memcpy(dst + out, piece, piece_len);
        out += piece_len;
        i += consumed;
    }
    dst[out] = '\0';
    *size = out;
    return rc;
}

} // extern "C"

namespace ky::detail {

size_t utf8_units_portable(const char *src, size_t n)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
    size_t units = 0;
    size_t i = 0;
    for (; n - i >= 8; i += 8)
        units += utf16_units_of(load_word(s + i));
    for (; i < n; ++i)
        units += utf16_units_of_byte(s[i]);
    return units;
}

void utf8_convert_portable(const char *src, size_t n, uint16_t *out)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
    size_t i = 0;
    for (; utf8_block_fits(n, i); i += kUtf8Block) {
        if (ascii_block(s + i)) {
            out = widen_block(s + i, out);
            continue;
        }
        for (uint64_t leads = lead_bits(s + i); leads != 0; leads &= leads - 1)
            out += put_utf16(s + i + __builtin_ctzll(leads), out);
    }
    convert_utf8_from(s, i, n, out);
}

bool utf16_measure_portable(const uint16_t *src, size_t n, int lenient, size_t *bytes)
{
    size_t total = 0;
    uint64_t unpaired = 0;
    measure_utf16_from(src, 0, n, &total, &unpaired);
    *bytes = total;
    return lenient != 0 || unpaired == 0;
}

void utf16_convert_portable(const uint16_t *src, size_t n, char *out) { convert_utf16_from(src, 0, n, out); }

#if KY_UNICODE_HAVE_SSE2
size_t utf8_units_sse2(const char *src, size_t n)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
    size_t units = n;
    size_t i = 0;
    while (n - i >= 16) {
        // Per byte lane: less one for a continuation byte, more one for a
        // lead of four; 255 steps at most before the lanes are summed.
        __m128i less = _mm_setzero_si128();
        __m128i more = _mm_setzero_si128();
        const size_t steps = (n - i) / 16 < 255 ? (n - i) / 16 : 255;
        for (size_t k = 0; k < steps; ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            less = _mm_sub_epi8(less, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
            more = _mm_sub_epi8(more, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(-16)), _mm_set1_epi8(-16)));
        }
        const __m128i zero = _mm_setzero_si128();
        // Each half's sum is small (at most 8 * 255 either way), so its low 32 bits hold it.
        const __m128i sums = _mm_sub_epi64(_mm_sad_epu8(more, zero), _mm_sad_epu8(less, zero));
        const int32_t change = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        units += static_cast<size_t>(static_cast<ptrdiff_t>(change));
    }
    for (; i < n; ++i)
        units += utf16_units_of_byte(s[i]) - 1;
    return units;
}

// Sixteen byte positions of legal UTF-8 at a time: for each, the units of
// the character that would start there, as a word (the unit, or a pair's
// high half in bits 0-15 and its low half in bits 16-31, whose top bit then
// tells a pair); one look-up and one store per character remain. Returns the
// bit mask of the positions where a character does start. The 19 bytes from
// p must be readable.
inline unsigned utf16_words_sse2(const u8 *p, uint32_t *words)
{
    using namespace sse2;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3))};
    for (size_t half = 0; half < 2; ++half) {
        // Byte k of each position's sequence, widened to a 16-bit lane.
        __m128i b[4];
        for (size_t k = 0; k < 4; ++k)
            b[k] = half == 0 ? _mm_unpacklo_epi8(bytes[k], zero) : _mm_unpackhi_epi8(bytes[k], zero);
        const __m128i c1 = _mm_and_si128(b[1], fill(0x3F));
        const __m128i c2 = _mm_and_si128(b[2], fill(0x3F));
        const __m128i c3 = _mm_and_si128(b[3], fill(0x3F));
        const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b[0], fill(0x1F)), 6), c1);
        // The lead's 1110 falls off the top of the lane.
        const __m128i three = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b[0], 12), _mm_slli_epi16(c1, 6)), c2);
        // The code point's bits from 10 on, less 0x40 for the 0x10000 taken off.
        const __m128i high = _mm_add_epi16(
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(b[0], fill(0x07)), 8), _mm_slli_epi16(c1, 2)),
                         _mm_srli_epi16(c2, 4)),
            fill(kHighFirst - 0x40));
        const __m128i low = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(c2, fill(0x0F)), 6), c3),
                                         fill(kLowFirst));
        const __m128i one_byte = _mm_cmplt_epi16(b[0], fill(0x80));
        const __m128i two_bytes = _mm_cmplt_epi16(b[0], fill(0xE0));
        const __m128i three_bytes = _mm_cmplt_epi16(b[0], fill(0xF0));
        const __m128i first = pick(one_byte, b[0], pick(two_bytes, two, pick(three_bytes, three, high)));
        const __m128i second = _mm_andnot_si128(three_bytes, low);
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 8 * half), _mm_unpacklo_epi16(first, second));
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 8 * half + 4), _mm_unpackhi_epi16(first, second));
    }
    // Continuation bytes are the signed bytes below -64.
    const __m128i continuation = _mm_cmplt_epi8(bytes[0], _mm_set1_epi8(-64));
    return ~static_cast<unsigned>(_mm_movemask_epi8(continuation)) & 0xFFFF;
}

void utf8_convert_sse2(const char *src, size_t n, uint16_t *out)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
    alignas(16) uint32_t words[kUtf8Block];
    size_t i = 0;
    for (; utf8_block_fits(n, i); i += kUtf8Block) {
        if (ascii_block(s + i)) {
            out = widen_block(s + i, out);
            continue;
        }
        // All four parts first, so one loop (one hard-to-predict exit) takes
        // the whole block's characters.
        uint64_t leads = 0;
        for (size_t k = 0; k < kUtf8Block; k += 16)
            leads |= uint64_t{utf16_words_sse2(s + i + k, words + k)} << k;
        for (; leads != 0; leads &= leads - 1) {
            const uint32_t word = words[__builtin_ctzll(leads)];
            // Both units stored; a single one's second is overwritten by what follows.
            memcpy(out, &word, sizeof word);
            out += 1 + (word >> 31);
        }
    }
    convert_utf8_from(s, i, n, out);
}

bool utf16_measure_sse2(const uint16_t *src, size_t n, int lenient, size_t *bytes)
{
    using namespace sse2;
    size_t total = 0;
    __m128i carry = _mm_setzero_si128(); // lane 0: a high surrogate ended the last block
    __m128i unpaired = _mm_setzero_si128();
    size_t i = 0;
    while (n - i >= 8) {
        // Each lane counts three bytes, less one for each of the limits 0x80
        // and 0x800 it is below, less two for the low half of a pair (at
        // most two a step, so a 16-bit lane takes 4096 steps).
        __m128i less = _mm_setzero_si128();
        const size_t steps = (n - i) / 8 < 4096 ? (n - i) / 8 : 4096;
        for (size_t k = 0; k < steps; ++k, i += 8) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            const __m128i high = kind_is(u, kHighFirst);
            const __m128i low = kind_is(u, kLowFirst);
            const __m128i after = _mm_or_si128(_mm_slli_si128(high, 2), carry);
            carry = _mm_srli_si128(high, 14);
            unpaired = _mm_or_si128(unpaired, _mm_xor_si128(after, low));
            const __m128i paired = _mm_and_si128(after, low);
            less = _mm_add_epi16(less, _mm_add_epi16(below(u, 0x80), below(u, 0x800)));
            less = _mm_add_epi16(less, _mm_add_epi16(paired, paired));
        }
        int32_t sums[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums), _mm_madd_epi16(less, fill(1)));
        total += 24 * steps;
        total -= static_cast<size_t>(-(static_cast<int64_t>(sums[0]) + sums[1] + sums[2] + sums[3]));
    }
    uint64_t tail_unpaired = 0;
    measure_utf16_from(src, i, n, &total, &tail_unpaired);
    *bytes = total;
    return lenient != 0 || (_mm_movemask_epi8(unpaired) == 0 && tail_unpaired == 0);
}

void utf16_convert_sse2(const uint16_t *src, size_t n, char *out)
{
    using namespace sse2;
    __m128i carry = _mm_setzero_si128();
    alignas(16) uint32_t words[8];
    alignas(16) uint16_t lengths[8];
    size_t i = 0;
    // Eight units a step, while the four-byte stores of the last one stay
    // within what the rest of the text writes.
    for (; n - i >= 12; i += 8) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i ascii = below(u, 0x80);
        if (_mm_movemask_epi8(ascii) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(u, u));
            out += 8;
            carry = _mm_setzero_si128();
            continue;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 1));
        const __m128i high = kind_is(u, kHighFirst);
        const __m128i paired_low = _mm_and_si128(_mm_or_si128(_mm_slli_si128(high, 2), carry), kind_is(u, kLowFirst));
        carry = _mm_srli_si128(high, 14);
        const __m128i pair = _mm_and_si128(high, kind_is(next, kLowFirst));
        const __m128i two = below(u, 0x800);

        // Every form as its first two bytes and its last two (low byte first).
        const __m128i marks = fill(0x80);
        const __m128i last = _mm_or_si128(_mm_and_si128(u, fill(0x3F)), marks);
        const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), fill(0x3F)), marks);
        // Below 0x800 the middle byte's six bits are all of u >> 6: 0x40 makes it a lead.
        const __m128i two_first = _mm_or_si128(_mm_or_si128(middle, fill(0x40)), _mm_slli_epi16(last, 8));
        const __m128i three_first = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 12), fill(0xE0)), _mm_slli_epi16(middle, 8));
        // A pair: the high half's ten bits plus 0x40 are the code point's top eleven.
        const __m128i top = _mm_add_epi16(_mm_and_si128(u, fill(0x3FF)), fill(0x40));
        const __m128i four_first = _mm_or_si128(
            _mm_or_si128(_mm_srli_epi16(top, 8), fill(0xF0)),
            _mm_slli_epi16(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(top, 2), fill(0x3F)), marks), 8));
        const __m128i four_last = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(top, fill(3)), 4),
                                      _mm_and_si128(_mm_srli_epi16(next, 6), fill(0x0F))),
                         marks),
            _mm_slli_epi16(_mm_or_si128(_mm_and_si128(next, fill(0x3F)), marks), 8));

        const __m128i first = pick(pair, four_first, pick(ascii, u, pick(two, two_first, three_first)));
        // Bytes past a form's length are don't-cares: the next store covers them.
        const __m128i second = pick(pair, four_last, last);
        // Three bytes, less one below 0x80 and one below 0x800, one more for
        // a pair, none for a pair's low half.
        __m128i length = _mm_add_epi16(fill(3), _mm_add_epi16(ascii, two));
        length = _mm_andnot_si128(paired_low, _mm_sub_epi16(length, pair));
        _mm_store_si128(reinterpret_cast<__m128i *>(words), _mm_unpacklo_epi16(first, second));
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 4), _mm_unpackhi_epi16(first, second));
        _mm_store_si128(reinterpret_cast<__m128i *>(lengths), length);
        // Read back from memory: the load ports are idle, the vector ones not.
        __asm__("" : : "r"(words), "r"(lengths) : "memory");
        for (size_t k = 0; k < 8; ++k) {
            memcpy(out, &words[k], 4);
            out += lengths[k];
        }
    }
    convert_utf16_from(src, i, n, out);
}
#endif

} // namespace ky::detail
