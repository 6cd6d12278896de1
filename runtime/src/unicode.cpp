// UTF-8 / UTF-16 conversion, UTF-8 validation and repair (with the boundary
// trim the bounded copies cut by), and the URL-scheme test. The conversions
// follow the reference method (marks and offsets by sequence length) with
// Unicode's well-formedness table for input; they count in size_t and
// allocate nothing. Leans only on <ky/errors.h>.
#include <ky/unicode.h>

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

// Copies one such word of ASCII units into the other encoding.
template <typename From, typename To> void copy_ascii_run(const From *s, To *out)
{
    for (size_t k = 0; k < kWordUnits<From>; ++k)
        out[k] = static_cast<To>(s[k]);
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

// One step of reading UTF-8: the code point at s and its byte length; false
// for a truncated, over-long or ill-formed sequence.
bool next_utf8(const u8 *s, uint32_t *ch, size_t *len)
{
    *len = utf8_seq_len(s[0]);
    if (*len > 4 || !legal_char(s, *len))
        return false;
    *ch = decode(s, *len);
    return true;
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
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

size_t ky_utf8_len(const char *text) { return text == nullptr ? 0 : strlen(text); }

int ky_utf16_to_utf8(const uint16_t *src, int lenient, char *dst, size_t *size)
{
    KY_ASSERT_RETURN(src != nullptr && size != nullptr, EINVAL);
    KY_ASSERT_RETURN(dst != nullptr || *size == 0, EINVAL);

    // The terminator at n is converted too; no character runs past it.
    const size_t n = ky_utf16_len(src);
    size_t total = 0;
    for (size_t i = 0, used = 0; i <= n; i += used) {
        if (ascii_run(src, i, n)) {
            used = kWordUnits<uint16_t>;
            total += used;
            continue;
        }
        uint32_t ch = 0;
        if (!next_utf16(src, i, lenient, &ch, &used))
            return EINVAL;
        total += utf8_units(ch);
    }
    if (total > *size) {
        *size = total;
        return ERANGE;
    }
    char *out = dst;
    for (size_t i = 0, used = 0; i <= n; i += used) {
        if (ascii_run(src, i, n)) {
            copy_ascii_run(src + i, out);
            used = kWordUnits<uint16_t>;
            out += used;
            continue;
        }
        uint32_t ch = 0;
        next_utf16(src, i, lenient, &ch, &used);
        size_t len = utf8_units(ch);
        encode(ch, out, len);
        out += len;
    }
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
    size_t units = 0;
    for (size_t i = 0, len = 0; i <= n; i += len) {
        if (ascii_run(s, i, n)) {
            len = kWordUnits<u8>;
            units += len;
            continue;
        }
        uint32_t ch = 0;
        if (!next_utf8(s + i, &ch, &len))
            return EINVAL;
        units += ch > 0xFFFF ? 2 : 1;
    }
    size_t needed = units * sizeof(uint16_t);
    if (needed > *size) {
        *size = needed;
        return ERANGE;
    }
    uint16_t *out = dst;
    for (size_t i = 0, len = 0; i <= n; i += len) {
        if (ascii_run(s, i, n)) {
            copy_ascii_run(s + i, out);
            len = kWordUnits<u8>;
            out += len;
            continue;
        }
        uint32_t ch = 0;
        next_utf8(s + i, &ch, &len);
        if (ch > 0xFFFF) {
            ch -= 0x10000;
            *out++ = static_cast<uint16_t>(kHighFirst + (ch >> 10));
            *out++ = static_cast<uint16_t>(kLowFirst + (ch & 0x3FF));
            continue;
        }
        *out++ = static_cast<uint16_t>(ch);
    }
    return 0;
}

size_t ky_utf8_valid_prefix_len(const char *text, size_t max)
{
    if (text == nullptr)
        return 0;
    // Measured first (never beyond max) so ASCII runs can be taken a word at a
    // time without reading past the terminator.
    const u8 *s = reinterpret_cast<const u8 *>(text);
    const size_t n = strnlen(text, max);
    size_t count = 0;
    while (count < n) {
        if (ascii_run(s, count, n)) {
            count += kWordUnits<u8>;
            continue;
        }
        size_t len = utf8_seq_len(s[count]);
        if (len > max - count || len > 4 || !legal_char(s + count, len))
            break;
        count += len;
    }
    return count;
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
