// UTF-8 / UTF-16 conversion, UTF-8 validation and repair (with the boundary
// trim the bounded copies cut by), and the URL-scheme test. The conversions
// follow the reference method (marks and offsets by sequence length) with
// Unicode's well-formedness table for input; they count in size_t and
// allocate nothing. Each conversion validates and measures the whole text
// before it writes anything, and then converts without checks, in the step
// form unicode_simd.cpp picks; the portable form's passes live here.
// Leans only on <ky/errors.h>.
#include <ky/unicode.h>

#include "unicode_steps.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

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

using ky::detail::kHighBits;
using ky::detail::load_u64;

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

// The well-formedness state machine over the bytes [i, end) of s.
struct Utf8Scan {
    const u8 *s;
    size_t i;
    size_t end;
    uint64_t state = dfa::kAccept;

    bool has_word() const { return end - i >= 8; }

    void word()
    {
        const uint64_t bytes = load_u64(s + i);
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
        const uint64_t word = load_u64(s + 8 * k);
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

// Where the first 0 unit of the aligned word of four units at block is; 4 for none.
KY_UNICODE_READS_PAST_END size_t zero_in_word(const uint16_t *block)
{
    // Read here, not through a helper that the sanitizers would watch.
    uint64_t word;
    __builtin_memcpy(&word, block, sizeof word);
    if (((word - lanes::kOne) & ~word & lanes::kTop) == 0)
        return 4;
    size_t k = 0;
    while (block[k] != 0)
        ++k;
    return k;
}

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
    return ky::detail::unicode_form().utf16_length(text);
}

size_t ky_utf8_len(const char *text) { return text == nullptr ? 0 : strlen(text); }

int ky_utf16_to_utf8(const uint16_t *src, int lenient, char *dst, size_t *size)
{
    KY_ASSERT_RETURN(src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(dst != nullptr || *size == 0, EINVAL);

    // The terminator at n is converted too; no character runs past it.
    const ky::detail::UnicodeForm &form = ky::detail::unicode_form();
    const size_t n = form.utf16_length(src);
    size_t bytes = 0;
    const bool legal = form.utf16_measure(src, n, lenient, &bytes);
    if (!legal)
        return EINVAL;
    if (bytes + 1 > *size) {
        *size = bytes + 1;
        return ERANGE;
    }
    form.utf16_convert(src, n, dst);
    return 0;
}

int ky_utf8_to_utf16(const char *src, int lenient, uint16_t *dst, size_t *size)
{
    (void)lenient; // the legality test already refuses surrogates and values above U+10FFFF
    KY_ASSERT_RETURN(src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(dst != nullptr || *size == 0, EINVAL);

    // The terminator at n is converted too; no legal character runs past it.
    const size_t n = strlen(src);
    const ky::detail::UnicodeForm &form = ky::detail::unicode_form();
    if (!form.utf8_legal(src, n))
        return EINVAL;
    const size_t units = form.utf8_units(src, n);
    const size_t needed = (units + 1) * sizeof(uint16_t);
    if (needed > *size) {
        *size = needed;
        return ERANGE;
    }
    form.utf8_convert(src, n, dst);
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
            if ((load_u64(s + i) & kHighBits) == 0)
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

// Whether the n bytes at s are legal UTF-8. The text is cut in two at a byte
// that is no continuation byte and the halves are scanned side by side, so
// their two chains of steps overlap: the whole is legal exactly when both
// halves are. The units are counted apart (utf8_units_*), which keeps these
// chains short.
bool utf8_legal_portable(const char *src, size_t n)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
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

size_t utf8_units_portable(const char *src, size_t n)
{
    const u8 *s = reinterpret_cast<const u8 *>(src);
    size_t units = 0;
    size_t i = 0;
    for (; n - i >= 8; i += 8)
        units += utf16_units_of(load_u64(s + i));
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

size_t utf16_length_portable(const uint16_t *text) { return utf16_length_by_blocks<sizeof(uint64_t), zero_in_word>(text); }

const UnicodeForm kPortableForm = {"portable",           utf16_length_portable, utf16_measure_portable,
                                   utf16_convert_portable, utf8_legal_portable,  utf8_units_portable,
                                   utf8_convert_portable};

} // namespace ky::detail
