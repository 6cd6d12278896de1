// Hex and base64 (standard with padding, URL-safe without) over caller
// buffers. Room is computed with overflow checks before anything is written;
// bad input is reported through the log where the callers expect a line.
// The base64 decoders' word steps (portable, SSE2) are in codec_steps.h.
#include <ky/codec.h>
#include <ky/log.h>

#include "codec_steps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if KY_CODEC_HAVE_SSE2
#include <emmintrin.h>
#endif

extern "C" {

// Sixteen separate characters with no NUL after them, so the array can be indexed by a 4-bit value
// but not passed on as a string.
const char ky_str_hex_chars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

} // extern "C"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Lies outside both 0..15 and 0..63, so it cannot be mistaken for a decoded hex or base64 digit.
constexpr unsigned char kNone = 0xFF;
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Lookup = std::array<unsigned char, 256>;

// Turns an alphabet into a table indexed by byte value, evaluated at compile time. In the URL-safe
// table '-' (index 62 of the alphabet) maps to 62, while '+' stays kNone.
constexpr Lookup inverse_of(const char *alphabet)
{
    Lookup table{};
    // The fill has to come first: an entry left at 0 would decode as 'A'.
    for (auto &v : table)
        v = kNone;
    for (unsigned i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

constexpr Lookup kStandardInverse = inverse_of(kStandard);
constexpr Lookup kUrlSafeInverse = inverse_of(kUrlSafe);

// The strict decoder's classes of the bytes outside the alphabet: '=' is kept,
// white space skipped, every other byte (kNone) illegal.
constexpr unsigned char kPadValue = 0x40;
constexpr unsigned char kSpaceClass = 0x41;

constexpr Lookup strict_classes()
{
    Lookup table = inverse_of(kStandard);
    table['='] = kPadValue;
    table['\t'] = table['\n'] = table['\r'] = table[' '] = kSpaceClass;
    return table;
}

constexpr Lookup kStrictClass = strict_classes();

// Four tables, one per place in a group, holding an alphabet character's
// bits already at their place in the group's three bytes (first byte lowest),
// so a group is four look-ups OR-ed together.
using GroupTable = std::array<uint32_t, 256>;

constexpr std::array<GroupTable, 4> group_tables()
{
    std::array<GroupTable, 4> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const uint32_t v = kStandardInverse[c];
        if (v == kNone)
            continue;
        t[0][c] = v << 2;
        t[1][c] = v >> 4 | (v & 15) << 12;
        t[2][c] = (v >> 2) << 8 | (v & 3) << 22;
        t[3][c] = v << 16;
    }
    return t;
}

constexpr std::array<GroupTable, 4> kGroupTables = group_tables();

// Two hex digits per byte, so the encoder makes one look-up and one store a byte.
constexpr std::array<char, 512> hex_pairs()
{
    std::array<char, 512> table{};
    for (unsigned b = 0; b < 256; ++b) {
        // The pair for byte b starts at index 2 * b; 0xAF, for example, has 'A' at 350 and 'F' at
        // 351.
        table[2 * b] = kHexDigits[b >> 4];
        table[2 * b + 1] = kHexDigits[b & 15];
    }
    return table;
}

constexpr std::array<char, 512> kHexPairs = hex_pairs();

// Both characters of every 12-bit value, so the encoder makes two look-ups and two
// two-byte stores for each three-byte group.
using PairTable = std::array<char, 2 * 4096>;

constexpr PairTable pairs_of(const char *alphabet)
{
    PairTable table{};
    for (unsigned v = 0; v < 4096; ++v) {
        table[2 * v] = alphabet[v >> 6];
        table[2 * v + 1] = alphabet[v & 63];
    }
    return table;
}

constexpr PairTable kStandardPairs = pairs_of(kStandard);
constexpr PairTable kUrlSafePairs = pairs_of(kUrlSafe);

// Whole three-byte groups: six bytes a step through one 64-bit read where eight
// bytes can be read, then single groups. Returns the end of what was written.
char *encode_groups(const unsigned char *data, size_t groups, char *o, const PairTable &pairs)
{
    size_t g = 0;
    for (; g + 3 <= groups; g += 2) {
        uint64_t word;
        std::memcpy(&word, data + 3 * g, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        const auto pair = [&](unsigned shift) { return &pairs[2 * (word >> shift & 4095)]; };
        std::memcpy(o, pair(52), 2);
        std::memcpy(o + 2, pair(40), 2);
        std::memcpy(o + 4, pair(28), 2);
        std::memcpy(o + 6, pair(16), 2);
        o += 8;
    }
    for (; g < groups; ++g) {
        const unsigned char *d = data + 3 * g;
        const uint32_t word = uint32_t{d[0]} << 16 | uint32_t{d[1]} << 8 | d[2];
        std::memcpy(o, &pairs[2 * (word >> 12)], 2);
        std::memcpy(o + 2, &pairs[2 * (word & 4095)], 2);
        o += 4;
    }
    return o;
}

// Characters of the padded encoding of n bytes, false on overflow.
bool encoded_length(size_t n, size_t *chars)
{
    // Dividing before rounding up avoids the wrap that n + 2 could cause near SIZE_MAX. Four bytes
    // make 2 groups, hence 8 characters.
    const size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
    return !__builtin_mul_overflow(groups, 4, chars);
}

int encode(const unsigned char *data, size_t n, char *out, size_t out_size, const char *alphabet,
           const PairTable &pairs, bool pad)
{
    size_t chars = 0;
    if (n == 0)
        return EINVAL;
    if (!encoded_length(n, &chars) || chars >= out_size)
        return KY_E_BUFFER_SPACE;
    // Whole three-byte groups first, without the tests only the last group needs.
    const size_t whole = n - n % 3;
    char *o = encode_groups(data, whole / 3, out, pairs);
    for (size_t i = whole; i < n; i += 3) {
        const size_t left = n - i;
        const uint32_t b0 = data[i];
        const uint32_t b1 = left > 1 ? data[i + 1] : 0;
        const uint32_t b2 = left > 2 ? data[i + 2] : 0;
        const uint32_t word = b0 << 16 | b1 << 8 | b2;
        *o++ = alphabet[word >> 18 & 63];
        *o++ = alphabet[word >> 12 & 63];
        if (left > 1)
            *o++ = alphabet[word >> 6 & 63];
        else if (pad)
            *o++ = '=';
        if (left > 2)
            *o++ = alphabet[word & 63];
        else if (pad)
            *o++ = '=';
    }
    *o = '\0';
    return 0;
}

// Decodes up to four 6-bit values (count of them given) into bytes.
size_t decode_group(const unsigned char v[4], size_t values, unsigned char *out)
{
    // Slots beyond values are taken as 0, so the caller need not have filled them.
    const uint32_t word = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12 |
                          static_cast<uint32_t>(values > 2 ? v[2] : 0) << 6 |
                          static_cast<uint32_t>(values > 3 ? v[3] : 0);
    // The caller must pass 2 to 4 values, since out[0] is written regardless. Two values carry 12
    // bits and yield one byte, the low 4 bits being dropped: 19 and 16 ("TQ") give 0x4D.
    const size_t bytes = values - 1;
    out[0] = static_cast<unsigned char>(word >> 16);
    if (bytes > 1)
        out[1] = static_cast<unsigned char>(word >> 8);
    if (bytes > 2)
        out[2] = static_cast<unsigned char>(word);
    return bytes;
}

void set_length(size_t *out_len, size_t n)
{
    if (out_len != nullptr)
        *out_len = n;
}

size_t alphabet_run(const unsigned char *s, size_t n)
{
#if KY_CODEC_HAVE_SSE2
    return ky::detail::base64_alphabet_run_sse2(s, n);
#else
    return ky::detail::base64_alphabet_run_portable(s, n);
#endif
}

void decode_clean(const unsigned char *in, size_t groups, unsigned char *out)
{
#if KY_CODEC_HAVE_SSE2
    ky::detail::base64_decode_clean_sse2(in, groups, out);
#else
    ky::detail::base64_decode_clean_portable(in, groups, out);
#endif
}

// Decodes the whole groups of alphabet characters at the start of in (at most
// `groups`); returns how many there were.
size_t decode_run(const unsigned char *in, size_t groups, unsigned char *out)
{
    const size_t clean = alphabet_run(in, 4 * groups) / 4;
    decode_clean(in, clean, out);
    return clean;
}

int scratch_failed()
{
    ky_log_err("ky_str_base64_to_buf(): malloc failed");
    return ENOMEM;
}

// The strict classification as a pure check: false (logged) at the first
// illegal byte. Else *clean is the length of the leading run of alphabet
// characters, and *spaces the number of white-space bytes to skip.
bool strict_check(const unsigned char *in, size_t len, size_t *clean, size_t *spaces)
{
    size_t skipped = 0;
    const size_t run = alphabet_run(in, len);
    for (size_t i = run; i < len; ++i) {
        const unsigned char cls = kStrictClass[in[i]];
        if (cls == kSpaceClass) {
            ++skipped;
        } else if (cls == kNone) {
            ky_log_err("ky_str_base64_to_buf(): illegal input char %c", in[i]);
            return false;
        }
        i += alphabet_run(in + i + 1, len - i - 1);
    }
    *clean = run;
    *spaces = skipped;
    return true;
}

// Strict decoding of m kept characters (alphabet and '=' only), m % 4 == 0,
// the first `clean` of them known to be alphabet characters.
int decode_kept(const unsigned char *kept, size_t m, size_t clean, unsigned char *out, size_t *written)
{
    decode_clean(kept, clean / 4, out);
    size_t w = clean / 4 * 3;
    for (size_t g = clean / 4 * 4; g < m; g += 4) {
        const size_t run = decode_run(kept + g, (m - g) / 4, out + w);
        g += 4 * run;
        w += 3 * run;
        if (g == m)
            break;
        // A group holding '='.
        const unsigned char *c = kept + g;
        if (c[0] == '=')
            break;
        if (c[1] == '=')
            return EINVAL;
        const size_t values = c[2] == '=' ? 2 : c[3] == '=' ? 3 : 4;
        const unsigned char v[4] = {kStandardInverse[c[0]], kStandardInverse[c[1]],
                                    kStandardInverse[c[2]], kStandardInverse[c[3]]};
        w += decode_group(v, values, out + w);
    }
    *written = w;
    return 0;
}

struct FreeBlock {
    void operator()(unsigned char *p) const { std::free(p); }
};

#if KY_CODEC_HAVE_SSE2
// Which of the 16 characters in c are alphabet characters (0xFF lanes). Each
// range is one signed compare after a shift that moves its start to -128;
// c | 0x20 folds the capitals onto the small letters.
__m128i alphabet_lanes(__m128i c)
{
    const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8(128 - 'a')),
                                           _mm_set1_epi8(-128 + 26));
    const __m128i slash_digits = _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(128 - '/')), _mm_set1_epi8(-128 + 11));
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    return _mm_or_si128(letters, _mm_or_si128(slash_digits, plus));
}

// The 6-bit values of 16 alphabet characters: each range adds its own offset.
__m128i alphabet_values(__m128i c)
{
    const auto where = [](__m128i mask, int add) { return _mm_and_si128(mask, _mm_set1_epi8(static_cast<char>(add))); };
    __m128i offset = _mm_set1_epi8(52 - '0');
    offset = _mm_add_epi8(offset, where(_mm_cmpgt_epi8(c, _mm_set1_epi8('9')), 0 - 'A' - (52 - '0')));
    offset = _mm_add_epi8(offset, where(_mm_cmpgt_epi8(c, _mm_set1_epi8('Z')), (26 - 'a') - (0 - 'A')));
    offset = _mm_add_epi8(offset, where(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), (62 - '+') - (52 - '0')));
    offset = _mm_add_epi8(offset, where(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), (63 - '/') - (52 - '0')));
    return _mm_add_epi8(c, offset);
}

// Stores the six bytes of the two groups in the 64-bit lane x (24-bit groups
// in its halves), and with `spill` two zero bytes after them.
void store_two_groups(uint64_t x, unsigned char *out, bool spill)
{
    const uint64_t both = x << 40 | (x >> 16 & 0xFFFFFF0000); // first group's bytes on top
    const uint64_t bytes = __builtin_bswap64(both);
    std::memcpy(out, &bytes, spill ? 8 : 6);
}

// The low 64 bits of v; SSE2 moves them to a general register in one step
// only on x86-64, elsewhere they go through memory.
inline uint64_t low_u64(__m128i v)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(_mm_cvtsi128_si64(v));
#else
    uint64_t low;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&low), v);
    return low;
#endif
}

// Four groups of alphabet characters at in into twelve bytes at out; with
// `spill` two bytes more are written, for the next group to overwrite.
inline __attribute__((always_inline)) void decode_four_groups(const unsigned char *in, unsigned char *out, bool spill)
{
    const __m128i v = alphabet_values(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    // Two values to twelve bits in each 16-bit lane, two of those to a
    // group's 24 bits in each 32-bit lane.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 6),
                                       _mm_srli_epi16(v, 8));
    const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    store_two_groups(low_u64(words), out, true);
    store_two_groups(low_u64(_mm_unpackhi_epi64(words, words)), out + 6, spill);
}

// Where in the 16 bytes at s the first byte outside the alphabet is; 16 for none.
unsigned first_outside(const unsigned char *s)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(alphabet_lanes(c))) & 0xFFFF;
    return outside != 0 ? static_cast<unsigned>(__builtin_ctz(outside)) : 16;
}
#endif

} // namespace

extern "C" {

// Indexed by an unsigned byte, so no range test is needed. Each row covers 16 codes; the rows for
// 0x40 and 0x60 start with one kNone because 'A' is 0x41 and 'a' is 0x61.
const unsigned char _ky_str_base16_lookup[256] = {
#define KY_HEX_ROW(n) kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, \
                      kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone
    KY_HEX_ROW(0), KY_HEX_ROW(1), KY_HEX_ROW(2),
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, 10, 11, 12, 13, 14, 15, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    KY_HEX_ROW(5),
    kNone, 10, 11, 12, 13, 14, 15, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    KY_HEX_ROW(7), KY_HEX_ROW(8), KY_HEX_ROW(9), KY_HEX_ROW(10), KY_HEX_ROW(11),
    KY_HEX_ROW(12), KY_HEX_ROW(13), KY_HEX_ROW(14), KY_HEX_ROW(15),
#undef KY_HEX_ROW
};

int ky_str_to_hex(const void *data, size_t n, char *out, size_t out_size)
{
    size_t need = 0;
    // Two digits a byte plus the NUL: 3 bytes need 7. With n 0 a one-byte buffer is enough and
    // receives an empty string.
    if (__builtin_mul_overflow(n, 2, &need) || __builtin_add_overflow(need, 1, &need) ||
        out_size < need)
        return KY_E_BUFFER_SPACE;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(out + 2 * i, &kHexPairs[2 * bytes[i]], 2);
    out[2 * n] = '\0';
    return 0;
}

int ky_str_hex_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    // SIZE_MAX stands for a NUL-terminated text whose length is measured here.
    if (len == SIZE_MAX)
        len = std::strlen(text);
    if (len % 2 != 0)
        return EINVAL;
    // Stored before the room test, so a caller that gets KY_E_BUFFER_SPACE learns the size needed.
    // It is therefore also set when a bad character is found later.
    set_length(out_len, len / 2);
    if (len / 2 > out_size)
        return KY_E_BUFFER_SPACE;
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len; i += 2) {
        const unsigned char hi = _ky_str_base16_lookup[in[i]];
        const unsigned char lo = _ky_str_base16_lookup[in[i + 1]];
        if (hi == kNone || lo == kNone) {
            // The first offender of the pair is the one logged. Bytes decoded from earlier pairs
            // stay in out.
            const unsigned char bad = hi == kNone ? in[i] : in[i + 1];
            ky_log_err("Invalid char in hex string: '%c' (0x%02X)", bad, bad);
            return EINVAL;
        }
        bytes[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 0;
}

int ky_str_to_base64(const void *data, size_t n, char *out, size_t out_size)
{
    return encode(static_cast<const unsigned char *>(data), n, out, out_size, kStandard, kStandardPairs, true);
}

int ky_str_to_base64url(const void *data, size_t n, char *out, size_t out_size)
{
    return encode(static_cast<const unsigned char *>(data), n, out, out_size, kUrlSafe, kUrlSafePairs, false);
}

int ky_str_base64_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    // The scratch block for text with white space holds len + 1 bytes; a
    // length that leaves no such size fails as its allocation would.
    if (len == SIZE_MAX)
        return scratch_failed();
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t clean = 0;
    size_t spaces = 0;
    if (!strict_check(in, len, &clean, &spaces))
        return EINVAL;
    const size_t m = len - spaces;
    if (m % 4 != 0)
        return EINVAL;
    if (out_size <= m / 4 * 3)
        return KY_E_BUFFER_SPACE;
    auto *bytes = static_cast<unsigned char *>(out);
    size_t written = 0;
    int rc = 0;
    if (spaces == 0) {
        // Nothing to skip: the text itself is the kept characters. (The run
        // before the first white space is the same in the scratch copy.)
        rc = decode_kept(in, m, clean, bytes, &written);
    } else {
        std::unique_ptr<unsigned char, FreeBlock> kept(static_cast<unsigned char *>(std::malloc(m + 1)));
        if (kept == nullptr)
            return scratch_failed();
        size_t k = 0;
        for (size_t i = 0; i < len; ++i) {
            kept.get()[k] = in[i];
            k += kStrictClass[in[i]] != kSpaceClass ? 1 : 0;
        }
        rc = decode_kept(kept.get(), m, clean, bytes, &written);
    }
    if (rc == 0)
        set_length(out_len, written);
    return rc;
}

int ky_str_base64_to_buf_lenient(const char *text, size_t len, void *out, size_t out_size,
                                 size_t *out_len)
{
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    // The text ends at len or a NUL; found first, so the word steps never
    // read past a terminator.
    const size_t n = len == 0 ? 0 : strnlen(text, len);
    size_t w = 0;
    unsigned char v[4];
    size_t values = 0;
    for (size_t i = 0;;) {
        // Whole groups at a group start, with room for their bytes, cannot
        // end, skip or run out of room: decode them at once.
        const size_t groups = values == 0 ? std::min((n - i) / 4, (out_size - w) / 3) : 0;
        if (groups != 0) {
            const size_t run = decode_run(in + i, groups, bytes + w);
            i += 4 * run;
            w += 3 * run;
        }
        const bool at_end = i >= n;
        if (!at_end) {
            const unsigned char value = kStandardInverse[in[i++]];
            if (value == kNone)
                continue;
            v[values++] = value;
            if (values < 4)
                continue;
        }
        if (values == 1)
            return EINVAL;
        if (values > 1) {
            unsigned char group[3];
            const size_t got = decode_group(v, values, group);
            // A one-byte group asks for room for two, as the padded form would.
            if (got == 1 && w + 1 >= out_size)
                return KY_E_BUFFER_SPACE;
            for (size_t k = 0; k < got; ++k) {
                if (w >= out_size)
                    return KY_E_BUFFER_SPACE;
                bytes[w++] = group[k];
            }
        }
        values = 0;
        if (at_end)
            break;
    }
    set_length(out_len, w);
    return 0;
}

int ky_str_base64url_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    if (len == 1)
        return EINVAL;
    size_t need = 0;
    // Counts 3 bytes for each group of at least two characters: a len of 6 gives 8 / 4 * 3 = 6,
    // and out_size must be 7 or more. The sum has to be checked first, as the product uses its
    // result.
    if (__builtin_add_overflow(len, 2, &need) || __builtin_mul_overflow(need / 4, 3, &need) ||
        need >= out_size)
        return KY_E_BUFFER_SPACE;
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t w = 0;
    for (size_t g = 0; g + 1 < len; g += 4) {
        const size_t values = len - g < 4 ? len - g : 4;
        unsigned char v[4] = {};
        for (size_t i = 0; i < values; ++i) {
            // Padding and white space are not in this table, so both give EINVAL; earlier groups
            // are already in out by then.
            v[i] = kUrlSafeInverse[in[g + i]];
            if (v[i] == kNone)
                return EINVAL;
        }
        w += decode_group(v, values, bytes + w);
    }
    set_length(out_len, w);
    return 0;
}

int ky_str_is_base64_char(int c)
{
    // Keeps the index inside the table; negative values such as EOF give 0. So does '=', which is
    // padding and not part of the alphabet.
    if (c < 0 || c > 255)
        return 0;
    return kStandardInverse[static_cast<unsigned>(c)] != kNone ? 1 : 0;
}

} // extern "C"

namespace ky::detail {

size_t base64_alphabet_run_portable(const unsigned char *s, size_t n)
{
    // Eight values OR-ed: any byte outside the alphabet shows in 0xC0.
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        unsigned acc = 0;
        for (size_t k = 0; k < 8; ++k)
            acc |= kStandardInverse[s[i + k]];
        if ((acc & 0xC0) != 0)
            break;
    }
    while (i < n && kStandardInverse[s[i]] != kNone)
        ++i;
    return i;
}

void base64_decode_clean_portable(const unsigned char *in, size_t groups, unsigned char *out)
{
    const auto &t = kGroupTables;
    for (size_t g = 0; g < groups; ++g) {
        const unsigned char *c = in + 4 * g;
        const uint32_t word = t[0][c[0]] | t[1][c[1]] | t[2][c[2]] | t[3][c[3]];
        unsigned char *o = out + 3 * g;
        o[0] = static_cast<unsigned char>(word);
        o[1] = static_cast<unsigned char>(word >> 8);
        o[2] = static_cast<unsigned char>(word >> 16);
    }
}

#if KY_CODEC_HAVE_SSE2
size_t base64_alphabet_run_sse2(const unsigned char *s, size_t n)
{
    if (n < 16)
        return base64_alphabet_run_portable(s, n);
    // Sixteen bytes a step; the last step ends at n, going over bytes that
    // passed already.
    size_t i = 0;
    for (; n - i > 16; i += 16) {
        const unsigned at = first_outside(s + i);
        if (at != 16)
            return i + at;
    }
    return n - 16 + first_outside(s + n - 16);
}

void base64_decode_clean_sse2(const unsigned char *in, size_t groups, unsigned char *out)
{
    if (groups < 4) {
        base64_decode_clean_portable(in, groups, out);
        return;
    }
    // Four groups a step; the last step ends at the last group, writing again
    // the same bytes of groups already done, and nothing past its own.
    size_t g = 0;
    for (; groups - g > 4; g += 4)
        decode_four_groups(in + 4 * g, out + 3 * g, true);
    g = groups - 4;
    decode_four_groups(in + 4 * g, out + 3 * g, false);
}
#endif

} // namespace ky::detail
