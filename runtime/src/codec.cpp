// Hex and base64 (standard with padding, URL-safe without) over caller
// buffers. Room is computed with overflow checks before anything is written;
// bad input is reported through the log where the callers expect a line.
#include <ky/codec.h>
#include <ky/log.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The strict decoder's one look-up per character: the 6-bit value, or one of
// the classes below. Every class has a bit of 0xC0 set, so four values OR-ed
// together show at once whether all four are alphabet characters.
constexpr unsigned char kPadValue = 0x40;
// Kept apart from kPadValue because white space is dropped while scanning, whereas padding has to
// reach decode_values to mark a short group.
constexpr unsigned char kSpaceClass = 0x41;
// A mask rather than a class: 6-bit values end at 0x3F, so any bit under 0xC0 means that something
// else is in the group.
constexpr unsigned char kNotValue = 0xC0;

constexpr Lookup strict_classes()
{
    Lookup table = inverse_of(kStandard);
    table['='] = kPadValue;
    table['\t'] = table['\n'] = table['\r'] = table[' '] = kSpaceClass;
    return table;
}

constexpr Lookup kStrictClass = strict_classes();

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

// Characters of the padded encoding of n bytes, false on overflow.
bool encoded_length(size_t n, size_t *chars)
{
    // Dividing before rounding up avoids the wrap that n + 2 could cause near SIZE_MAX. Four bytes
    // make 2 groups, hence 8 characters.
    const size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
    return !__builtin_mul_overflow(groups, 4, chars);
}

// Shared by both encoders, which differ only in alphabet and padding. Empty input is refused with
// EINVAL, and on any error out is left untouched, without even a NUL.
int encode(const unsigned char *data, size_t n, char *out, size_t out_size, const char *alphabet,
           bool pad)
{
    size_t chars = 0;
    if (n == 0)
        return EINVAL;
    // Equality fails too, because the NUL needs one more byte. The padded length is demanded even
    // when pad is false: one byte encodes to 2 URL-safe characters but still needs a buffer of 5.
    if (!encoded_length(n, &chars) || chars >= out_size)
        return KY_E_BUFFER_SPACE;
    char *o = out;
    // Whole three-byte groups first, without the tests only the last group needs.
    const size_t whole = n - n % 3;
    for (size_t i = 0; i < whole; i += 3) {
        // The first byte lands in the top bits, so the digits come out in order. "Man" gives
        // 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
        const uint32_t word = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        o[0] = alphabet[word >> 18 & 63];
        o[1] = alphabet[word >> 12 & 63];
        o[2] = alphabet[word >> 6 & 63];
        o[3] = alphabet[word & 63];
        o += 4;
    }
    // Runs at most once, for the one or two bytes left over. Missing bytes count as 0: "Ma" gives
    // 0x4D6100, so the digits are "TWE", followed by '=' when padding is on.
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

// Writes the three bytes of four 6-bit values.
void decode_whole_group(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                        unsigned char *out)
{
    const uint32_t word = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[0] = static_cast<unsigned char>(word >> 16);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word);
}

// Strict decoding of kept values (6-bit values and kPadValue only), m % 4 == 0.
int decode_values(const unsigned char *kept, size_t m, unsigned char *out, size_t *written)
{
    size_t w = 0;
    for (size_t g = 0; g < m; g += 4) {
        const unsigned char *c = kept + g;
        // No padding in the group, so all three bytes are real and the tests below can be skipped.
        if (((c[0] | c[1] | c[2] | c[3]) & kNotValue) == 0) {
            decode_whole_group(c[0], c[1], c[2], c[3], out + w);
            w += 3;
            continue;
        }
        // A group that opens with padding holds no data; decoding ends there successfully with the
        // bytes written so far.
        if (c[0] == kPadValue)
            break;
        // One value has only 6 bits, too few for a byte.
        if (c[1] == kPadValue)
            return EINVAL;
        // The position of the first '=' gives the count: "TQ==" has 2 values and yields 1 byte,
        // "TWE=" has 3 and yields 2.
        const size_t values = c[2] == kPadValue ? 2 : c[3] == kPadValue ? 3 : 4;
        w += decode_group(c, values, out + w);
    }
    *written = w;
    return 0;
}

// Whether the four bytes at in are all alphabet characters, read in order so a
// terminator ends the reading; their values go to v.
bool alphabet_group(const unsigned char *in, unsigned char v[4])
{
    // Stopping at the first foreign byte matters because the lenient decoder may be given a len
    // that reaches past the NUL; bytes behind the terminator must not be read.
    for (size_t k = 0; k < 4; ++k) {
        v[k] = kStandardInverse[in[k]];
        if (v[k] == kNone)
            return false;
    }
    return true;
}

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
    return encode(static_cast<const unsigned char *>(data), n, out, out_size, kStandard, true);
}

int ky_str_to_base64url(const void *data, size_t n, char *out, size_t out_size)
{
    return encode(static_cast<const unsigned char *>(data), n, out, out_size, kUrlSafe, false);
}

// Works in two passes: the text is first reduced to values and padding marks in a scratch block,
// then decode_values turns them into bytes. Grouping can thus ignore white space, even inside a
// group. *out_len is written only on success.
int ky_str_base64_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    size_t scratch_size = 0;
    unsigned char *kept = nullptr;
    // The extra byte keeps the request above 0 for an empty text, as malloc(0) may return null and
    // would be reported as ENOMEM.
    if (!__builtin_add_overflow(len, 1, &scratch_size))
        kept = static_cast<unsigned char *>(std::malloc(scratch_size));
    if (kept == nullptr) {
        ky_log_err("ky_str_base64_to_buf(): malloc failed");
        return ENOMEM;
    }
    size_t m = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len; ++i) {
        // Runs of alphabet characters go four at a time; anything else one by one.
        if (len - i >= 4) {
            const unsigned char a = kStrictClass[in[i]], b = kStrictClass[in[i + 1]],
                                c = kStrictClass[in[i + 2]], d = kStrictClass[in[i + 3]];
            if (((a | b | c | d) & kNotValue) == 0) {
                kept[m] = a;
                kept[m + 1] = b;
                kept[m + 2] = c;
                kept[m + 3] = d;
                m += 4;
                // The loop's own ++i supplies the fourth step.
                i += 3;
                continue;
            }
        }
        const unsigned char value = kStrictClass[in[i]];
        if (value == kSpaceClass)
            continue;
        if (value == kNone) {
            ky_log_err("ky_str_base64_to_buf(): illegal input char %c", in[i]);
            std::free(kept);
            return EINVAL;
        }
        kept[m++] = value;
    }
    int rc = 0;
    size_t written = 0;
    // Padding marks count in m, so a text without its '=' is refused unless its length happens to
    // be a multiple of 4. The room test ignores padding and wants one byte to spare: "TQ==" yields
    // 1 byte but needs an out_size of 4. It also bounds what decode_values writes.
    if (m % 4 != 0)
        rc = EINVAL;
    else if (out_size <= m / 4 * 3)
        rc = KY_E_BUFFER_SPACE;
    else
        rc = decode_values(kept, m, static_cast<unsigned char *>(out), &written);
    std::free(kept);
    if (rc == 0)
        set_length(out_len, written);
    return rc;
}

// Skips every character outside the standard alphabet, '=' included, and stops at len or at a NUL,
// whichever comes first. Output goes straight to out, so bytes written before an error remain
// there, while *out_len is set only on success.
int ky_str_base64_to_buf_lenient(const char *text, size_t len, void *out, size_t out_size,
                                 size_t *out_len)
{
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t w = 0;
    unsigned char v[4];
    size_t values = 0;
    for (size_t i = 0;; ++i) {
        // A whole group at a group start with room for its three bytes cannot
        // end, skip or run out of room: decode it at once.
        if (values == 0 && len - i >= 4 && out_size - w >= 3 && alphabet_group(in + i, v)) {
            decode_whole_group(v[0], v[1], v[2], v[3], bytes + w);
            w += 3;
            i += 3;
            continue;
        }
        const bool at_end = i >= len || in[i] == '\0';
        if (!at_end) {
            const unsigned char value = kStandardInverse[in[i]];
            if (value == kNone)
                continue;
            v[values++] = value;
            if (values < 4)
                continue;
        }
        // Reached with a full group or at the end, so a single value here is a leftover of 6 bits
        // that cannot form a byte.
        if (values == 1)
            return EINVAL;
        if (values > 1) {
            unsigned char group[3];
            const size_t n = decode_group(v, values, group);
            // A one-byte group asks for room for two, as the padded form would.
            if (n == 1 && w + 1 >= out_size)
                return KY_E_BUFFER_SPACE;
            for (size_t k = 0; k < n; ++k) {
                if (w >= out_size)
                    return KY_E_BUFFER_SPACE;
                bytes[w++] = group[k];
            }
        }
        // Starts the next group; at the end of the text the loop is left right after.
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
