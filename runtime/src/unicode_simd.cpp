// The vector forms of the UTF-8 <-> UTF-16 passes (SSE2, SSSE3, AVX2) and the
// one place that picks the form this processor can run. The steps are written
// once (unicode_lanes.inc) and compiled per form, the SSSE3 and AVX2 ones for
// their processors alone (target pragmas, never for the whole library), so the
// library still runs on any x86; every form gives the portable passes' results.
#include "unicode_steps.h"

#include <atomic>

#if defined(__SSE2__)
#include <immintrin.h>
#define KY_UNICODE_HAVE_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KY_UNICODE_HAVE_X86_TARGETS 1
#endif
#endif

namespace ky::detail {
namespace {

using u8 = unsigned char;

#if KY_UNICODE_HAVE_SSE2
constexpr uint32_t kHighFirst = 0xD800, kLowFirst = 0xDC00;

// --- legality by three nibble look-ups ---
//
// Every way two neighbouring bytes can break the well-formedness table sets
// one of eight error bits; each of the three look-ups (the high and low
// nibble of the earlier byte, the high nibble of the later one) gives the
// bits its nibble may take part in, so the three ANDed keep exactly the
// errors of the pair. A continuation byte after a continuation byte is an
// error unless the byte two or three back announces a longer sequence; that
// bit is flipped where it does, so a missing continuation byte there is one
// too. The NUL after the text ends any open sequence with an error.
namespace nibbles {
constexpr u8 kTooShort = 1 << 0;   // a lead byte, then no continuation byte
constexpr u8 kTooLong = 1 << 1;    // an ASCII byte, then a continuation byte
constexpr u8 kOverlong3 = 1 << 2;  // E0 80-9F
constexpr u8 kTooLarge = 1 << 3;   // F4 90-BF, F5-FF 90-BF
constexpr u8 kSurrogate = 1 << 4;  // ED A0-BF
constexpr u8 kOverlong2 = 1 << 5;  // C0-C1 then a continuation byte
constexpr u8 kTooLarge1000 = 1 << 6; // F5-FF 80-8F
constexpr u8 kOverlong4 = 1 << 6;  // F0 80-8F
constexpr u8 kTwoConts = 1 << 7;   // a continuation byte after one
constexpr u8 kCarry = kTooShort | kTooLong | kTwoConts; // errors the low nibble plays no part in

alignas(16) constexpr u8 kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr u8 kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr u8 kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};
// A block whose last three bytes leave a sequence open: one of them is at
// least the lead its distance from the end allows.
alignas(16) constexpr u8 kOpenAtEnd[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
} // namespace nibbles

// Byte shuffles that pack kept bytes to the front of 16: per index, the
// first keep(index, g) bytes of each group g of group_bytes bytes, in order,
// and how many bytes that keeps.
template <size_t kEntries> struct Packing {
    alignas(16) u8 shuffle[kEntries][16];
    u8 kept[kEntries];
};

template <size_t kEntries, typename Keep>
constexpr Packing<kEntries> packings(unsigned group_bytes, Keep keep)
{
    Packing<kEntries> p{};
    for (unsigned index = 0; index < kEntries; ++index) {
        unsigned to = 0;
        for (unsigned group = 0; group < 16 / group_bytes; ++group) {
            for (unsigned b = 0; b < keep(index, group); ++b)
                p.shuffle[index][to++] = static_cast<u8>(group * group_bytes + b);
        }
        p.kept[index] = static_cast<u8>(to);
        while (to < 16)
            p.shuffle[index][to++] = 0x80;
    }
    return p;
}

// --- UTF-8 to UTF-16: units kept by a shuffle ---
//
// For four byte positions the units a character starting at each would give
// stand as eight 16-bit slots (the unit or a pair's high half, then the low
// half); a shuffle indexed by the eight slots' keep bits (kept: a position
// that starts a character, and its second slot for a pair) packs the kept
// ones to the front, and one store writes them.
constexpr auto kCompaction = packings<256>(2, [](unsigned keep, unsigned slot) { return 2 * (keep >> slot & 1); });

// For four units of UTF-8 forms (four bytes each, lengths 0 to 4), the
// shuffle that packs each form's bytes to the front, indexed by the lengths
// as a number in base 5.
constexpr auto kUtf8Packing = packings<625>(4, [](unsigned lengths, unsigned unit) {
    for (; unit > 0; --unit)
        lengths /= 5;
    return lengths % 5;
});

// A store of 8 units after a block's last character stays within the units
// of the 32 bytes more that the block steps leave.
constexpr size_t kShuffleSpill = 32;

// The operations every width has alike, for the vector type Vec whose
// intrinsics begin with prefix and whose whole-register ones end in bits.
#define KY_LANE_OPS(prefix, bits)                                                                               \
    inline Vec load(const void *p) { return prefix##loadu_si##bits(static_cast<const Vec *>(p)); }              \
    inline void store(void *p, Vec v) { prefix##storeu_si##bits(static_cast<Vec *>(p), v); }                    \
    inline Vec zero() { return prefix##setzero_si##bits(); }                                                    \
    inline Vec set8(int v) { return prefix##set1_epi8(static_cast<char>(v)); }                                  \
    inline Vec fill(int v) { return prefix##set1_epi16(static_cast<short>(v)); }                                \
    inline Vec set32(int v) { return prefix##set1_epi32(v); }                                                   \
    inline Vec and_(Vec a, Vec b) { return prefix##and_si##bits(a, b); }                                       \
    inline Vec or_(Vec a, Vec b) { return prefix##or_si##bits(a, b); }                                         \
    inline Vec xor_(Vec a, Vec b) { return prefix##xor_si##bits(a, b); }                                       \
    inline Vec andnot_(Vec a, Vec b) { return prefix##andnot_si##bits(a, b); }                                 \
    inline Vec sub8(Vec a, Vec b) { return prefix##sub_epi8(a, b); }                                           \
    inline Vec add16(Vec a, Vec b) { return prefix##add_epi16(a, b); }                                         \
    inline Vec sub16(Vec a, Vec b) { return prefix##sub_epi16(a, b); }                                         \
    inline Vec cmpeq8(Vec a, Vec b) { return prefix##cmpeq_epi8(a, b); }                                       \
    inline Vec cmpgt8(Vec a, Vec b) { return prefix##cmpgt_epi8(a, b); }                                       \
    inline Vec cmpeq16(Vec a, Vec b) { return prefix##cmpeq_epi16(a, b); }                                     \
    inline Vec cmpgt16(Vec a, Vec b) { return prefix##cmpgt_epi16(a, b); }                                     \
    inline Vec min_u8(Vec a, Vec b) { return prefix##min_epu8(a, b); }                                         \
    inline Vec max_u8(Vec a, Vec b) { return prefix##max_epu8(a, b); }                                         \
    inline Vec subs_u8(Vec a, Vec b) { return prefix##subs_epu8(a, b); }                                       \
    inline Vec shl16(Vec a, int k) { return prefix##slli_epi16(a, k); }                                        \
    inline Vec shr16(Vec a, int k) { return prefix##srli_epi16(a, k); }                                        \
    inline Vec unpacklo8(Vec a, Vec b) { return prefix##unpacklo_epi8(a, b); }                                 \
    inline Vec unpackhi8(Vec a, Vec b) { return prefix##unpackhi_epi8(a, b); }                                 \
    inline Vec unpacklo16(Vec a, Vec b) { return prefix##unpacklo_epi16(a, b); }                               \
    inline Vec unpackhi16(Vec a, Vec b) { return prefix##unpackhi_epi16(a, b); }                               \
    inline Vec packs32(Vec a, Vec b) { return prefix##packs_epi32(a, b); }                                     \
    inline Vec madd16(Vec a, Vec b) { return prefix##madd_epi16(a, b); }                                       \
    inline Vec sad_u8(Vec a, Vec b) { return prefix##sad_epu8(a, b); }                                         \
    inline uint32_t movemask8(Vec a) { return static_cast<uint32_t>(prefix##movemask_epi8(a)); }

// The operations of 128-bit vectors that SSE2 has, for the steps of every
// 128-bit form.
namespace ops128 {
using Vec = __m128i;
constexpr size_t kBytes = 16;
constexpr size_t kLanes = 1;
KY_LANE_OPS(_mm_, 128)
inline bool all_set(Vec mask) { return movemask8(mask) == 0xFFFF; }
inline bool is_zero(Vec a) { return all_set(cmpeq8(a, zero())); }
inline Vec pick(Vec mask, Vec a, Vec b) { return or_(and_(mask, a), andnot_(mask, b)); }
inline __m128i lane128(Vec v, size_t) { return v; }
inline Vec top_lane(Vec v) { return v; }
inline Vec broadcast(const u8 *table) { return _mm_load_si128(reinterpret_cast<const __m128i *>(table)); }
// The sum of the 32-bit lanes, and of the 64-bit lanes (each below 2^32).
inline int64_t sum32(Vec v)
{
    const Vec pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1)));
}
inline uint64_t sum64(Vec v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}
// Eight units below 0x80 as eight bytes.
inline char *store_ascii(char *out, Vec u)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(u, u));
    return out + 8;
}
} // namespace ops128

// The SSE2 form.
namespace sse2 {
using namespace ops128;
// The lanes of x moved on by one unit, the first taking the last unit of before.
inline Vec after16(Vec x, Vec before) { return or_(_mm_slli_si128(x, 2), _mm_srli_si128(before, 14)); }
#include "unicode_lanes.inc"

// Sixteen byte positions of legal UTF-8 at a time: for each, the units of
// the character that would start there, as a word (the unit, or a pair's
// high half in bits 0-15 and its low half in bits 16-31, whose top bit then
// tells a pair); one look-up and one store per character remain. Returns the
// bit mask of the positions where a character does start.
inline unsigned utf16_words(const u8 *p, uint32_t *words)
{
    Vec bytes[4];
    load_sequences(p, bytes);
    for (size_t half = 0; half < 2; ++half) {
        Vec first, second;
        units_at(bytes, half, &first, &second);
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 8 * half), _mm_unpacklo_epi16(first, second));
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 8 * half + 4), _mm_unpackhi_epi16(first, second));
    }
    return ~static_cast<unsigned>(_mm_movemask_epi8(continuation_bytes(bytes[0]))) & 0xFFFF;
}

// Sixteen positions a step, each character stored by its word.
void utf8_convert_words(const char *src, size_t n, uint16_t *out)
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
            leads |= uint64_t{utf16_words(s + i + k, words + k)} << k;
        for (; leads != 0; leads &= leads - 1) {
            const uint32_t word = words[__builtin_ctzll(leads)];
            // Both units stored; a single one's second is overwritten by what follows.
            memcpy(out, &word, sizeof word);
            out += 1 + (word >> 31);
        }
    }
    convert_utf8_from(s, i, n, out);
}

// Eight units a step: every form built at once, then each unit's four bytes
// stored and the output advanced by its length, through the stack (the load
// ports are idle, the vector ones not).
void utf16_convert_words(const uint16_t *src, size_t n, char *out)
{
    Vec high_before = zero();
    alignas(16) uint32_t words[8];
    alignas(16) uint16_t lengths[8];
    size_t i = 0;
    // While the four-byte stores of the last unit stay within what the rest
    // of the text writes.
    for (; n - i >= 12; i += 8) {
        const Vec u = load(src + i);
        if (all_set(below(u, 0x80))) {
            out = store_ascii(out, u);
            high_before = zero();
            continue;
        }
        const Utf8Forms forms = utf8_forms(u, load(src + i + 1), high_before);
        high_before = forms.high;
        _mm_store_si128(reinterpret_cast<__m128i *>(words), unpacklo16(forms.first, forms.second));
        _mm_store_si128(reinterpret_cast<__m128i *>(words + 4), unpackhi16(forms.first, forms.second));
        _mm_store_si128(reinterpret_cast<__m128i *>(lengths), forms.length);
        __asm__("" : : "r"(words), "r"(lengths) : "memory");
        for (size_t k = 0; k < 8; ++k) {
            memcpy(out, &words[k], 4);
            out += lengths[k];
        }
    }
    convert_utf16_from(src, i, n, out);
}

// Where the first 0 unit of the aligned block of eight units is; 8 for none.
KY_UNICODE_READS_PAST_END size_t zero_in_sse2(const uint16_t *block)
{
    const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128())));
    return zeros != 0 ? static_cast<size_t>(__builtin_ctz(zeros)) / 2 : 8;
}

size_t utf16_length_sse2(const uint16_t *text) { return utf16_length_by_blocks<16, zero_in_sse2>(text); }
} // namespace sse2
#endif // KY_UNICODE_HAVE_SSE2

#if KY_UNICODE_HAVE_X86_TARGETS
// Everything from here to the matching pop is compiled for SSSE3.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
namespace ssse3 {
using namespace ops128;
#define KY_LANES_SHUFFLE 1
inline Vec after16(Vec x, Vec before) { return _mm_alignr_epi8(x, before, 14); }
template <int k> inline Vec prev_bytes(Vec in, Vec prev) { return _mm_alignr_epi8(in, prev, 16 - k); }
inline Vec look(const u8 *table, Vec nibble) { return _mm_shuffle_epi8(broadcast(table), nibble); }
inline __m128i shuffle128(__m128i v, __m128i control) { return _mm_shuffle_epi8(v, control); }
#include "unicode_lanes.inc"
#undef KY_LANES_SHUFFLE
} // namespace ssse3
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Everything from here to the matching pop is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
using Vec = __m256i;
constexpr size_t kBytes = 32;
constexpr size_t kLanes = 2;
KY_LANE_OPS(_mm256_, 256)
inline bool all_set(Vec mask) { return movemask8(mask) == 0xFFFFFFFFu; }
inline bool is_zero(Vec a) { return _mm256_testz_si256(a, a) != 0; }
inline Vec pick(Vec mask, Vec a, Vec b) { return _mm256_blendv_epi8(b, a, mask); }
inline __m128i lane128(Vec v, size_t lane) { return lane == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1); }
// Only the top lane, as the bottom one (the rest zero).
inline Vec top_lane(Vec v) { return _mm256_permute2x128_si256(v, _mm256_setzero_si256(), 0x31); }
inline Vec broadcast(const u8 *table) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table))); }
inline int64_t sum32(Vec v) { return ops128::sum32(_mm_add_epi32(lane128(v, 0), lane128(v, 1))); }
inline uint64_t sum64(Vec v) { return ops128::sum64(_mm_add_epi64(lane128(v, 0), lane128(v, 1))); }
// Sixteen units below 0x80 as sixteen bytes.
inline char *store_ascii(char *out, Vec u)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lane128(u, 0), lane128(u, 1)));
    return out + 16;
}
// The lanes of x moved on by one unit or k bytes, the first taking the last
// of before.
inline Vec after16(Vec x, Vec before) { return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 14); }
template <int k> inline Vec prev_bytes(Vec in, Vec prev)
{
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - k);
}
inline Vec look(const u8 *table, Vec nibble) { return _mm256_shuffle_epi8(broadcast(table), nibble); }
inline __m128i shuffle128(__m128i v, __m128i control) { return _mm_shuffle_epi8(v, control); }
#define KY_LANES_SHUFFLE 1
#include "unicode_lanes.inc"
#undef KY_LANES_SHUFFLE
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif // KY_UNICODE_HAVE_X86_TARGETS

} // namespace

// --- the forms, and the one place that picks one ---

#if KY_UNICODE_HAVE_SSE2
const UnicodeForm kSse2Form = {"sse2",
                               sse2::utf16_length_sse2,
                               sse2::utf16_measure,
                               sse2::utf16_convert_words,
                               utf8_legal_portable,
                               sse2::utf8_units,
                               sse2::utf8_convert_words};
#endif
#if KY_UNICODE_HAVE_X86_TARGETS
const UnicodeForm kSsse3Form = {"ssse3",
                                sse2::utf16_length_sse2,
                                ssse3::utf16_measure,
                                ssse3::utf16_convert,
                                ssse3::utf8_legal,
                                ssse3::utf8_units,
                                ssse3::utf8_convert};
const UnicodeForm kAvx2Form = {"avx2",
                               sse2::utf16_length_sse2,
                               avx2::utf16_measure,
                               avx2::utf16_convert,
                               avx2::utf8_legal,
                               avx2::utf8_units,
                               avx2::utf8_convert};
#endif

namespace {

struct FormList {
    const UnicodeForm *forms[5] = {};
};

FormList runnable_forms()
{
    FormList list;
    size_t k = 0;
    list.forms[k++] = &kPortableForm;
#if KY_UNICODE_HAVE_SSE2
    list.forms[k++] = &kSse2Form;
#endif
#if KY_UNICODE_HAVE_X86_TARGETS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        list.forms[k++] = &kSsse3Form;
    if (__builtin_cpu_supports("avx2"))
        list.forms[k++] = &kAvx2Form;
#endif
    return list;
}

const FormList &forms_here()
{
    static const FormList list = runnable_forms();
    return list;
}

const UnicodeForm &picked_form()
{
    static const UnicodeForm *const picked = [] {
        const UnicodeForm *const *f = forms_here().forms;
        while (f[1] != nullptr)
            ++f;
        return *f;
    }();
    return *picked;
}

std::atomic<const UnicodeForm *> g_active{nullptr};

} // namespace

const UnicodeForm *const *unicode_forms() { return forms_here().forms; }

const UnicodeForm &unicode_form()
{
    const UnicodeForm *form = g_active.load(std::memory_order_relaxed);
    if (form != nullptr)
        return *form;
    const UnicodeForm &picked = picked_form();
    g_active.store(&picked, std::memory_order_relaxed);
    return picked;
}

void unicode_force_form(const UnicodeForm *form) { g_active.store(form != nullptr ? form : &picked_form(), std::memory_order_relaxed); }

} // namespace ky::detail
