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

const char ky_str_hex_chars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

} // extern "C"

namespace {

constexpr unsigned char kNone = 0xFF;
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Lookup = std::array<unsigned char, 256>;

constexpr Lookup inverse_of(const char *alphabet)
{
    Lookup table{};
    for (auto &v : table)
        v = kNone;
    for (unsigned i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

constexpr Lookup kStandardInverse = inverse_of(kStandard);
constexpr Lookup kUrlSafeInverse = inverse_of(kUrlSafe);

bool is_skipped_space(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Characters of the padded encoding of n bytes, false on overflow.
bool encoded_length(size_t n, size_t *chars)
{
    const size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
    return !__builtin_mul_overflow(groups, 4, chars);
}

int encode(const unsigned char *data, size_t n, char *out, size_t out_size, const char *alphabet,
           bool pad)
{
    size_t chars = 0;
    if (n == 0)
        return EINVAL;
    if (!encoded_length(n, &chars) || chars >= out_size)
        return KY_E_BUFFER_SPACE;
    char *o = out;
    for (size_t i = 0; i < n; i += 3) {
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
    const uint32_t word = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12 |
                          static_cast<uint32_t>(values > 2 ? v[2] : 0) << 6 |
                          static_cast<uint32_t>(values > 3 ? v[3] : 0);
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

// Strict decoding of kept characters (alphabet and '=' only), m % 4 == 0.
int decode_padded(const unsigned char *kept, size_t m, unsigned char *out, size_t *written)
{
    size_t w = 0;
    for (size_t g = 0; g < m; g += 4) {
        const unsigned char *c = kept + g;
        if (c[0] == '=')
            break;
        if (c[1] == '=')
            return EINVAL;
        const size_t values = c[2] == '=' ? 2 : c[3] == '=' ? 3 : 4;
        unsigned char v[4];
        for (size_t i = 0; i < values; ++i)
            v[i] = kStandardInverse[c[i]];
        w += decode_group(v, values, out + w);
    }
    *written = w;
    return 0;
}

} // namespace

extern "C" {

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
    if (__builtin_mul_overflow(n, 2, &need) || __builtin_add_overflow(need, 1, &need) ||
        out_size < need)
        return KY_E_BUFFER_SPACE;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = ky_str_hex_chars[bytes[i] >> 4];
        out[2 * i + 1] = ky_str_hex_chars[bytes[i] & 15];
    }
    out[2 * n] = '\0';
    return 0;
}

int ky_str_hex_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    if (len == SIZE_MAX)
        len = std::strlen(text);
    if (len % 2 != 0)
        return EINVAL;
    set_length(out_len, len / 2);
    if (len / 2 > out_size)
        return KY_E_BUFFER_SPACE;
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len; i += 2) {
        const unsigned char hi = _ky_str_base16_lookup[in[i]];
        const unsigned char lo = _ky_str_base16_lookup[in[i + 1]];
        if (hi == kNone || lo == kNone) {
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

int ky_str_base64_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len)
{
    size_t scratch_size = 0;
    unsigned char *kept = nullptr;
    if (!__builtin_add_overflow(len, 1, &scratch_size))
        kept = static_cast<unsigned char *>(std::malloc(scratch_size));
    if (kept == nullptr) {
        ky_log_err("ky_str_base64_to_buf(): malloc failed");
        return ENOMEM;
    }
    size_t m = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len; ++i) {
        if (is_skipped_space(in[i]))
            continue;
        if (in[i] != '=' && kStandardInverse[in[i]] == kNone) {
            ky_log_err("ky_str_base64_to_buf(): illegal input char %c", in[i]);
            std::free(kept);
            return EINVAL;
        }
        kept[m++] = in[i];
    }
    int rc = 0;
    size_t written = 0;
    if (m % 4 != 0)
        rc = EINVAL;
    else if (out_size <= m / 4 * 3)
        rc = KY_E_BUFFER_SPACE;
    else
        rc = decode_padded(kept, m, static_cast<unsigned char *>(out), &written);
    std::free(kept);
    if (rc == 0)
        set_length(out_len, written);
    return rc;
}

int ky_str_base64_to_buf_lenient(const char *text, size_t len, void *out, size_t out_size,
                                 size_t *out_len)
{
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t w = 0;
    unsigned char v[4];
    size_t values = 0;
    for (size_t i = 0;; ++i) {
        const bool at_end = i >= len || in[i] == '\0';
        if (!at_end) {
            const unsigned char value = kStandardInverse[in[i]];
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
    if (__builtin_add_overflow(len, 2, &need) || __builtin_mul_overflow(need / 4, 3, &need) ||
        need >= out_size)
        return KY_E_BUFFER_SPACE;
    auto *bytes = static_cast<unsigned char *>(out);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t w = 0;
    for (size_t g = 0; g + 1 < len; g += 4) {
        const size_t values = len - g < 4 ? len - g : 4;
        unsigned char v[4];
        for (size_t i = 0; i < values; ++i) {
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
    if (c < 0 || c > 255)
        return 0;
    return kStandardInverse[static_cast<unsigned>(c)] != kNone ? 1 : 0;
}

} // extern "C"
