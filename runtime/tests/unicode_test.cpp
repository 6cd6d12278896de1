// Tests of the UTF-8 / UTF-16 helpers and the URL-scheme test: the documented
// cases as tables, and differential runs against glibc's iconv on random
// input (strict mode), which implements the same well-formedness rules. The
// conversions run under every step form this processor can run.
#include <ky/unicode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

#include "../src/unicode_steps.h"
#include "unicode_reference.h"

namespace {

using Units = std::vector<uint16_t>;
using ky::detail::UnicodeForm;

// Walks the library's list of step forms, an array of pointers that ends with a null entry, into a
// vector that ValuesIn can take. The pointers are kept as they are, so the forms must outlive the
// tests that receive them as parameters.
std::vector<const UnicodeForm *> all_forms()
{
    std::vector<const UnicodeForm *> forms;
    for (const UnicodeForm *const *f = ky::detail::unicode_forms(); *f != nullptr; ++f)
        forms.push_back(*f);
    return forms;
}

// The suites below run once per step form, with the conversions forced to it.
class FormTest : public testing::TestWithParam<const UnicodeForm *> {
protected:
    // The forced form is set through a free function and not through the fixture, so it would
    // outlast the test. That is why SetUp forces it before the test body and TearDown passes null
    // afterwards.
    void SetUp() override { ky::detail::unicode_force_form(GetParam()); }
    void TearDown() override { ky::detail::unicode_force_form(nullptr); }
    const UnicodeForm &form() const { return *GetParam(); }
};

// Becomes the last part of the test's name. GoogleTest wants such names unique within the
// instantiation and made of letters, digits and underscores, so a form's name has to keep to that.
std::string form_name(const testing::TestParamInfo<const UnicodeForm *> &info) { return info.param->name; }

// Gives a suite its own class, so its tests are grouped under its own name, and instantiates it
// over the forms. A new TEST_P suite needs a line of its own below, or its tests have no
// parameters to run with.
#define KY_EACH_FORM(suite)                                                                                         \
    class suite : public FormTest {};                                                                               \
    INSTANTIATE_TEST_SUITE_P(Forms, suite, testing::ValuesIn(all_forms()), form_name)

KY_EACH_FORM(UnicodeLengths);
KY_EACH_FORM(Utf16ToUtf8);
KY_EACH_FORM(Utf8ToUtf16);
KY_EACH_FORM(UnicodeDifferential);

// Source texts with their terminator added.
Units u16(std::initializer_list<uint16_t> units)
{
    // The caller leaves the 0 unit out: u16({0x41}) gives {0x41, 0}, and u16({}) gives {0}, the
    // empty text.
    Units v(units);
    v.push_back(0);
    return v;
}

struct Conv {
    int rc;
    std::string bytes; // without the NUL
};

// Converts in two calls. The first has no destination and must answer ERANGE with the size needed,
// the second fills a buffer of exactly that size. For U+20AC the query gives 4, three bytes and
// the NUL, and the returned text has 3.
Conv to_utf8(const Units &src, int lenient)
{
    size_t size = 0;
    int rc = ky_utf16_to_utf8(src.data(), lenient, nullptr, &size);
    // A measured text gives ERANGE here even when it is empty, since the NUL needs room too.
    // Another code, such as EINVAL for an unpaired surrogate in strict mode, goes back to the
    // caller as the result.
    if (rc != ERANGE)
        return {rc, {}};
    // The filler is not 0, so a conversion that forgot its terminator fails the check on the last
    // byte below.
    std::string out(size, '\x7f');
    rc = ky_utf16_to_utf8(src.data(), lenient, out.data(), &size);
    EXPECT_EQ(out.size(), size) << "size cell keeps the capacity";
    if (rc != 0)
        return {rc, {}};
    EXPECT_EQ('\0', out.back());
    out.pop_back();
    return {0, out};
}

struct Conv16 {
    int rc;
    Units units; // without the 0 unit
};

// Same two calls as to_utf8, but the size cell counts bytes while the result is held in units. For
// "\xC3\xA9" the query gives 4: one unit for the character and one for the terminator, two bytes
// each.
Conv16 to_utf16(const std::string &src, int lenient)
{
    size_t size = 0;
    int rc = ky_utf8_to_utf16(src.c_str(), lenient, nullptr, &size);
    if (rc != ERANGE)
        return {rc, {}};
    // An odd size would lose its last byte in the division below, and the buffer would be smaller
    // than the size passed with it.
    EXPECT_EQ(0u, size % 2);
    Units out(size / 2, 0x7777);
    rc = ky_utf8_to_utf16(src.c_str(), lenient, out.data(), &size);
    if (rc != 0)
        return {rc, {}};
    EXPECT_EQ(0, out.back());
    out.pop_back();
    return {0, out};
}

TEST(UrlScheme, HasScheme)
{
    struct Case {
        const char *text;
        int expected;
    } cases[] = {
        {"ab://c", 1},          {"a://c", 0},       {"ab://", 0},
        {"ab:/c", 0},           {"1ab://c", 0},     {"a+b.c-d://x", 1},
        {"x/y://z", 0},         {"ab://host:80/path", 1},
        {"tessel://host", 1},   {"tessel://", 0},   {"", 0},
        {"ab", 0},              {"a_b://x", 0},     {"ab:x//y", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ky_url_has_scheme(c.text)) << c.text;
    EXPECT_EQ(0, ky_url_has_scheme(nullptr));
}

// The _n form looks at the given number of characters only: with 2, "ab:c" is judged as "ab" and
// passes, with 3 the colon is included and it fails. Zero characters are no scheme.
TEST(UrlScheme, IsScheme)
{
    EXPECT_EQ(1, ky_url_is_scheme("http"));
    EXPECT_EQ(1, ky_url_is_scheme("a1+-."));
    EXPECT_EQ(0, ky_url_is_scheme("1a"));
    EXPECT_EQ(0, ky_url_is_scheme(""));
    EXPECT_EQ(0, ky_url_is_scheme_n("abc", 0));
    EXPECT_EQ(1, ky_url_is_scheme_n("ab:c", 2));
    EXPECT_EQ(0, ky_url_is_scheme_n("ab:c", 3));
}

// Lengths are in units and bytes, not characters: 0x41 and one surrogate pair count 3, and the
// single character U+20AC counts 3 in UTF-8. A null text has length 0.
TEST_P(UnicodeLengths, CountUpToTerminator)
{
    Units s = u16({0x41, 0xD83D, 0xDE00});
    EXPECT_EQ(3u, ky_utf16_len(s.data()));
    EXPECT_EQ(0u, ky_utf16_len(nullptr));
    EXPECT_EQ(0u, ky_utf8_len(nullptr));
    EXPECT_EQ(0u, ky_utf8_len(""));
    EXPECT_EQ(3u, ky_utf8_len("\xE2\x82\xAC"));
}

// The form's own length pass, at every length and alignment around its blocks.
TEST_P(UnicodeLengths, EveryLengthAndAlignment)
{
    // The offset counts units of two bytes, so 16 offsets cover 32 bytes of address, and lengths
    // up to 40 run over two blocks of sixteen units and into a third.
    for (size_t len = 0; len <= 40; ++len) {
        for (size_t offset = 0; offset < 16; ++offset) {
            // Non-zero units after the terminator too: a block read past it must not count them.
            Units block(offset + len + 20, 0x4141);
            // This is the only 0 in the block. The 19 units after it are 0x4141, which leaves room
            // for a read in blocks to go past the terminator.
            block[offset + len] = 0;
            ASSERT_EQ(len, form().utf16_length(block.data() + offset)) << len << " offset " << offset;
            ASSERT_EQ(len, ky_utf16_len(block.data() + offset));
        }
    }
}

TEST_P(Utf16ToUtf8, SizeQueryThenConvert)
{
    Units a = u16({0x41});
    size_t size = 0;
    EXPECT_EQ(ERANGE, ky_utf16_to_utf8(a.data(), 0, nullptr, &size));
    EXPECT_EQ(2u, size);
    char out[4] = {'x', 'x', 'x', 'x'};
    size = 1;
    EXPECT_EQ(ERANGE, ky_utf16_to_utf8(a.data(), 0, out, &size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ('x', out[0]) << "nothing written when too small";
    // The refused call above has put 2, the size needed, into the cell, so the same cell now
    // serves as a sufficient capacity.
    EXPECT_EQ(0, ky_utf16_to_utf8(a.data(), 0, out, &size));
    EXPECT_STREQ("A", out);
}

// Strict mode refuses a surrogate without its partner, lenient mode encodes it as three bytes,
// 0xD800 as ED A0 80. In {0xD800, 0xD800, 0xDC00} the first unit stands alone and the other two
// pair up to U+10000, F0 90 80 80.
TEST_P(Utf16ToUtf8, Cases)
{
    struct Case {
        Units src;
        int lenient;
        int rc;
        const char *bytes;
    } cases[] = {
        {u16({0x00E9}), 0, 0, "\xC3\xA9"},
        {u16({0x20AC}), 0, 0, "\xE2\x82\xAC"},
        {u16({0xD83D, 0xDE00}), 0, 0, "\xF0\x9F\x98\x80"},
        {u16({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), 0, 0, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u16({0xDBFF, 0xDFFF}), 0, 0, "\xF4\x8F\xBF\xBF"},
        {u16({0xD800}), 0, EINVAL, ""},
        {u16({0xD800}), 1, 0, "\xED\xA0\x80"},
        {u16({0xDC00}), 0, EINVAL, ""},
        {u16({0xDC00}), 1, 0, "\xED\xB0\x80"},
        {u16({0xD800, 0x41}), 0, EINVAL, ""},
        {u16({0xD800, 0xD800, 0xDC00}), 1, 0, "\xED\xA0\x80\xF0\x90\x80\x80"},
        {u16({}), 0, 0, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        Conv got = to_utf8(c.src, c.lenient);
        EXPECT_EQ(c.rc, got.rc) << "case " << i;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(c.bytes), got.bytes) << "case " << i;
        }
    }
}

TEST_P(Utf16ToUtf8, MissingArguments)
{
    Units a = u16({0x41});
    size_t size = 4;
    char out[4];
    EXPECT_EQ(EINVAL, ky_utf16_to_utf8(nullptr, 0, out, &size));
    EXPECT_EQ(EINVAL, ky_utf16_to_utf8(a.data(), 0, out, nullptr));
    // A null destination is a size query only together with a size of 0. Here the cell says 4, so
    // the call is refused.
    EXPECT_EQ(EINVAL, ky_utf16_to_utf8(a.data(), 0, nullptr, &size));
}

// The refused rows cover overlong forms (C0 80, E0 80 80), an encoded surrogate (ED A0 80), a
// value just past U+10FFFF (F4 90 80 80), a five-byte lead, stray continuations and characters cut
// short.
TEST_P(Utf8ToUtf16, Cases)
{
    struct Case {
        const char *src;
        int rc;
        Units units;
    } cases[] = {
        {"\xC3\xA9", 0, {0x00E9}},
        {"\xF0\x9F\x98\x80", 0, {0xD83D, 0xDE00}},
        {"A\xE2\x82\xAC", 0, {0x41, 0x20AC}},
        {"\xF4\x8F\xBF\xBF", 0, {0xDBFF, 0xDFFF}},
        {"", 0, {}},
        {"\xC0\x80", EINVAL, {}},
        {"\xED\xA0\x80", EINVAL, {}},
        {"\xF4\x90\x80\x80", EINVAL, {}},
        {"\xF8\x88\x80\x80\x80", EINVAL, {}},
        {"\xE2\x82", EINVAL, {}},
        {"\xE0\x80\x80", EINVAL, {}},
        {"\x80", EINVAL, {}},
        {"A\xC3", EINVAL, {}},
    };
    for (const auto &c : cases) {
        // The flag must make no difference in this direction: ED A0 80, which lenient UTF-16 input
        // can produce, is refused on the way back with either value.
        for (int lenient : {0, 1}) {
            Conv16 got = to_utf16(c.src, lenient);
            EXPECT_EQ(c.rc, got.rc) << testing::PrintToString(std::string(c.src)) << " lenient " << lenient;
            if (c.rc == 0) {
                EXPECT_EQ(c.units, got.units);
            }
        }
    }
    size_t size = 0;
    EXPECT_EQ(ERANGE, ky_utf8_to_utf16("\xC3\xA9", 0, nullptr, &size));
    EXPECT_EQ(4u, size);
}

TEST(Utf8Validity, IsValidAndPrefix)
{
    const char *euro = "\xE2\x82\xAC";
    // The limit has to hold the whole text, so the three bytes of U+20AC fail with 2 and pass with
    // 3. A limit beyond the text is fine, since the NUL ends the reading.
    EXPECT_EQ(0, ky_utf8_is_valid(euro, 2));
    EXPECT_EQ(1, ky_utf8_is_valid(euro, 3));
    EXPECT_EQ(0, ky_utf8_is_valid(nullptr, 10));
    EXPECT_EQ(1, ky_utf8_is_valid("", 0));
    EXPECT_EQ(0, ky_utf8_is_valid("\xED\xA0\x80", 10));
    EXPECT_EQ(0, ky_utf8_is_valid("\xF8\x88\x80\x80\x80", 10));

    // The result counts whole characters within the limit. "A\xC3\xA9" gives 1 with a limit of 2,
    // because the second character would be cut, and 3 with a limit of 3.
    struct Case {
        const char *text;
        size_t max;
        size_t expected;
    } cases[] = {
        {"A\xE2\x82", 10, 1},   {"A\xC3\xA9", 2, 1}, {"A\xC3\xA9", 3, 3},
        {"", 5, 0},             {"abc", 2, 2},       {"ab\xC0\x80z", 10, 2},
        {"\xF0\x9F\x98\x80!", 10, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ky_utf8_valid_prefix_len(c.text, c.max))
            << testing::PrintToString(std::string(c.text)) << " max " << c.max;
    EXPECT_EQ(0u, ky_utf8_valid_prefix_len(nullptr, 10));
}

// The function looks at the first character only and points at the last byte of its ill-formed
// part, or returns null when it is legal. E2 82 41 gives index 1, because E2 82 could still have
// become a character. ED A0 80 gives 0, because A0 may not follow ED.
TEST(Utf8BadSeq, MaximalSubpart)
{
    struct Case {
        const char *bytes;
        size_t avail;
        int last; // index of the last byte of the ill-formed part, -1 for legal
    } cases[] = {
        {"A", 1, -1},
        {"\xC3\xA9", 2, -1},
        {"\xF0\x9F\x98\x80", 4, -1},
        {"\x80", 1, 0},
        {"\xC1\xBF", 2, 0},
        {"\xF5\x80", 2, 0},
        {"\xC3\x28", 2, 0},
        {"\xC3\xA9", 1, 0},
        {"\xE0\x9F\x80", 3, 0},
        {"\xED\xA0\x80", 3, 0},
        {"\xE2\x82\x41", 3, 1},
        {"\xE2\x82\xAC", 2, 1},
        {"\xF0\x9F\x98", 3, 2},
        {"\xF4\x8F\xBF\x41", 4, 2},
        {"\xF4\x90\x80\x80", 4, 0},
    };
    // The available count cuts the input as a real end would: C3 A9 is legal with 2 bytes and
    // ill-formed at index 0 with 1. With no bytes at all there is nothing to report, hence the
    // null below the loop.
    for (const auto &c : cases) {
        const char *got = ky_utf8_bad_seq(c.bytes, c.avail);
        if (c.last < 0)
            EXPECT_EQ(nullptr, got) << testing::PrintToString(std::string(c.bytes));
        else
            EXPECT_EQ(c.bytes + c.last, got) << testing::PrintToString(std::string(c.bytes));
    }
    EXPECT_EQ(nullptr, ky_utf8_bad_seq("\x80", 0));
}

// Trimming looks back from the end to the last lead byte and compares the continuations found with
// the number that lead calls for. Too few or too many cut the text before the lead; with no lead
// to find it is EINVAL and the text stays. Only lengths are judged, so a complete five-byte
// sequence is kept although it is not legal UTF-8.
TEST(Utf8TrimTail, CasesFromEachBranch)
{
    const struct {
        const char *name;
        const char *text;
        const char *want;
        int rc;
    } cases[] = {
        {"empty", "", "", 0},
        {"ascii", "abc", "abc", 0},
        {"dangling lead", "ab\xC3", "ab", 0},
        {"whole two-byte", "a\xC3\xA9", "a\xC3\xA9", 0},
        {"partial four-byte", "a\xF0\x9F\x98", "a", 0},
        {"too many continuations", "a\xC3\xA9\xA9", "a", 0},
        {"stray after ascii", "a\x80", "a\x80", EINVAL},
        {"only continuations", "\x80\x80", "\x80\x80", EINVAL},
        {"whole five-byte lead", "\xF8\x80\x80\x80\x80", "\xF8\x80\x80\x80\x80", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        size_t len = text.size();
        EXPECT_EQ(c.rc, ky_utf8_trim_tail(text.data(), &len));
        // The std::string keeps its own size, so the comparison goes through c_str(): a cut shows
        // only if the function wrote a NUL at the new end.
        EXPECT_EQ(std::string(c.want), text.c_str());
        EXPECT_EQ(std::strlen(c.want), len);
        // The length cell is optional. Without it the text's own NUL gives the length, and the
        // outcome must be the same.
        std::string again = c.text;
        EXPECT_EQ(c.rc, ky_utf8_trim_tail(again.data(), nullptr));
        EXPECT_EQ(std::string(c.want), again.c_str());
    }
}

// Each maximal ill-formed part becomes one replacement, by default U+FFFD (EF BF BD). The three
// bytes F0 9F 98 are one unfinished character and give one, while C0 and 80 are two parts and give
// two.
TEST(Utf8Sanitize, Replacements)
{
    struct Case {
        const char *src;
        const char *expected;
    } cases[] = {
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"\xE2\x82\x41", "\xEF\xBF\xBD" "A"},
        {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"plain \xC3\xA9t\xC3\xA9", "plain \xC3\xA9t\xC3\xA9"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        size_t size = sizeof out;
        // With a null replacement text its length, here 99, must be ignored. The size cell goes in
        // as the capacity and comes back as the length without the NUL.
        EXPECT_EQ(0, ky_utf8_sanitize(out, c.src, &size, nullptr, 99));
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(strlen(c.expected), size);
    }
}

TEST(Utf8Sanitize, OwnReplacementAndCuts)
{
    char out[16];
    size_t size = sizeof out;
    // The literal is split because a hex escape takes in as many hex digits as follow, and 'b' is
    // one.
    EXPECT_EQ(0, ky_utf8_sanitize(out, "a\xFF" "b", &size, "?", 1));
    EXPECT_STREQ("a?b", out);

    size = 3;
    // "A" and the two-byte character need 4 bytes with the NUL, and only 3 are there. The
    // character is dropped whole, and the output is still a terminated text of length 1 beside the
    // error code.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_utf8_sanitize(out, "A\xC3\xA9", &size, nullptr, 0));
    EXPECT_STREQ("A", out);
    EXPECT_EQ(1u, size);

    // A replacement is never cut either.
    size = 4;
    // One byte for "A", three for U+FFFD and one for the NUL make 5, one more than the capacity.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_utf8_sanitize(out, "A\xFF", &size, nullptr, 0));
    EXPECT_STREQ("A", out);

    size = 0;
    // A capacity of 0 cannot even hold the NUL, so it counts as a bad argument and not as a cut
    // text.
    EXPECT_EQ(EINVAL, ky_utf8_sanitize(out, "A", &size, nullptr, 0));
    size = 4;
    EXPECT_EQ(EINVAL, ky_utf8_sanitize(nullptr, "A", &size, nullptr, 0));
    EXPECT_EQ(EINVAL, ky_utf8_sanitize(out, nullptr, &size, nullptr, 0));
    EXPECT_EQ(EINVAL, ky_utf8_sanitize(out, "A", nullptr, nullptr, 0));
}

// --- differential checks against iconv ---

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    // iconv_open reports failure as -1 cast to the handle type, not as null. The tests assert this
    // before they use their converter as the judge.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // How many bytes from the start iconv converts before it refuses one.
    size_t legal_prefix(const std::string &in)
    {
        // A call without input puts the descriptor back into its initial state, so what a refused
        // text left behind does not affect the next one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four times the input is more than either direction needs: a UTF-8 byte gives at most two
        // bytes of UTF-16, and a two-byte unit at most three of UTF-8. Running out of room
        // therefore cannot pass for a refusal.
        std::string buf(in.size() * 4 + 16, '\0');
        char *src = const_cast<char *>(in.data());
        size_t src_left = in.size();
        char *dst = buf.data();
        size_t dst_left = buf.size();
        iconv(cd_, &src, &src_left, &dst, &dst_left);
        // iconv leaves its input pointer at the start of the sequence it refused or found
        // incomplete. For "A\xE2\x82" two bytes are left of three, so the legal prefix is 1.
        return in.size() - src_left;
    }
    // Converts the bytes; false when iconv refuses them.
    bool run(const std::string &in, std::string *out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string buf(in.size() * 4 + 16, '\0');
        char *src = const_cast<char *>(in.data());
        size_t src_left = in.size();
        char *dst = buf.data();
        size_t dst_left = buf.size();
        // An incomplete character at the end also gives -1, so a text cut short counts as refused
        // like an illegal one.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
            return false;
        buf.resize(buf.size() - dst_left);
        *out = buf;
        return true;
    }

private:
    iconv_t cd_;
};

// Takes the units as they lie in memory, which is UTF-16LE on a little-endian machine, the
// encoding named to iconv in these tests.
std::string units_bytes(const Units &u) { return std::string(reinterpret_cast<const char *>(u.data()), u.size() * 2); }

// Bytes weighted toward the boundaries of the well-formedness table.
unsigned char interesting_byte(std::mt19937 &rng)
{
    static const unsigned char picks[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                          0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                          0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF};
    // One draw in three is any byte from 1 to 255, the others come from the table. Neither yields
    // 0, which would end the text for the library while iconv, given a length, would read on.
    if (rng() % 3 == 0)
        return static_cast<unsigned char>(1 + rng() % 255);
    return picks[rng() % std::size(picks)];
}

TEST_P(UnicodeDifferential, Utf8DecodingMatchesIconv)
{
    Iconv conv("UTF-16LE", "UTF-8");
    ASSERT_TRUE(conv.ok());
    // The seed is fixed, so each form sees the same 20000 texts and a failure can be repeated.
    std::mt19937 rng(20261221);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        size_t len = 1 + rng() % 6;
        for (size_t i = 0; i < len; ++i)
            text.push_back(static_cast<char>(interesting_byte(rng)));
        std::string expected;
        bool legal = conv.run(text, &expected);
        // The texts have at most 6 bytes, so the limit of 64 does not cut in and the whole text is
        // judged.
        ASSERT_EQ(legal ? 1 : 0, ky_utf8_is_valid(text.c_str(), 64)) << testing::PrintToString(text);
        Conv16 got = to_utf16(text, 0);
        ASSERT_EQ(legal ? 0 : EINVAL, got.rc) << testing::PrintToString(text);
        if (legal) {
            ASSERT_EQ(expected, units_bytes(got.units)) << testing::PrintToString(text);
            ASSERT_EQ(text.size(), ky_utf8_valid_prefix_len(text.c_str(), 64));
        }
    }
}

TEST_P(UnicodeDifferential, Utf16EncodingMatchesIconv)
{
    Iconv conv("UTF-8", "UTF-16LE");
    ASSERT_TRUE(conv.ok());
    std::mt19937 rng(7);
    static const uint16_t picks[] = {0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                     0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    for (int round = 0; round < 20000; ++round) {
        Units src;
        size_t len = 1 + rng() % 5;
        for (size_t i = 0; i < len; ++i)
            src.push_back(rng() % 2 ? picks[rng() % std::size(picks)] : static_cast<uint16_t>(1 + rng() % 0xFFFF));
        std::string expected;
        // iconv gets the units before the terminator is added. It works by length and would
        // convert the 0 unit as a character, leaving a NUL in the expected bytes.
        bool legal = conv.run(units_bytes(src), &expected);
        src.push_back(0);
        Conv got = to_utf8(src, 0);
        ASSERT_EQ(legal ? 0 : EINVAL, got.rc) << testing::PrintToString(src);
        if (legal) {
            ASSERT_EQ(expected, got.bytes);
            // And back again.
            Conv16 back = to_utf16(got.bytes, 0);
            src.pop_back();
            ASSERT_EQ(0, back.rc);
            ASSERT_EQ(src, back.units);
        }
    }
}

// Texts for the word-at-a-time ASCII steps: ASCII runs of every length around
// a word, one other piece (legal or not) at every position, placed at every
// alignment in an exactly sized block so a read past the terminator is caught.
std::vector<std::string> ascii_heavy_texts()
{
    // Lengths 0 to 19, with 8 pieces at each of the len + 1 positions and the plain text too, make
    // 1700 texts. Legal and illegal pieces are mixed without a mark, as the tests ask iconv which
    // is which.
    const char *pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE2\x82",
                            "\xED\xA0\x80", "\xFF"};
    std::vector<std::string> texts;
    // The characters run from '!' to 'z' in steps of 7 modulo 90, so none repeats within 19 and a
    // byte copied to the wrong place shows up.
    for (size_t len = 0; len <= 19; ++len) {
        std::string plain;
        for (size_t i = 0; i < len; ++i)
            plain += static_cast<char>('!' + (i * 7) % 90);
        texts.push_back(plain);
        for (size_t at = 0; at <= len; ++at) {
            for (const char *piece : pieces)
                texts.push_back(plain.substr(0, at) + piece + plain.substr(at));
        }
    }
    return texts;
}

// The text and its NUL at the given offset of an exactly sized block, so a
// read past the terminator is caught by the address sanitizer.
std::vector<char> placed_copy(const std::string &text, size_t offset)
{
    std::vector<char> block(offset + text.size() + 1);
    std::memcpy(block.data() + offset, text.c_str(), text.size() + 1);
    return block;
}

// The units and a 0 unit after them at the given offset of an exactly sized block.
Units placed_units(const Units &src, size_t offset)
{
    // The vector starts out as zeros, so the unit after the copied ones is already the terminator.
    Units block(offset + src.size() + 1);
    std::copy(src.begin(), src.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    return block;
}

// The longest prefix of at most max bytes that iconv accepts as a whole.
size_t iconv_prefix(Iconv &conv, const std::string &text, size_t max)
{
    std::string ignored;
    // Tries the longest prefix first and shortens it byte by byte: for "A\xC3" two bytes are
    // refused and one is accepted. Each try is a full conversion, which suits the short texts
    // here; the long ones use legal_prefix.
    for (size_t k = std::min(max, text.size()); k > 0; --k) {
        if (conv.run(text.substr(0, k), &ignored))
            return k;
    }
    return 0;
}

TEST_P(UnicodeDifferential, AsciiStepsMatchIconvAtEveryAlignment)
{
    Iconv conv("UTF-16LE", "UTF-8");
    ASSERT_TRUE(conv.ok());
    for (const std::string &text : ascii_heavy_texts()) {
        std::string expected;
        const bool legal = conv.run(text, &expected);
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::PrintToString(text) + " offset " + std::to_string(offset));
            const std::vector<char> block = placed_copy(text, offset);
            const char *placed = block.data() + offset;

            size_t size = 0;
            int rc = ky_utf8_to_utf16(placed, 0, nullptr, &size);
            ASSERT_EQ(legal ? ERANGE : EINVAL, rc);
            if (legal) {
                ASSERT_EQ(expected.size() + 2, size);
                Units out(size / 2, 0x7777);
                ASSERT_EQ(0, ky_utf8_to_utf16(placed, 0, out.data(), &size));
                ASSERT_EQ(0, out.back());
                out.pop_back();
                ASSERT_EQ(expected, units_bytes(out));
            }
            // The limits fall just before, at and just after a word of 8 bytes, and at the end of
            // the text, where one byte more must change nothing.
            for (size_t max : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, text.size(), text.size() + 1}) {
                ASSERT_EQ(iconv_prefix(conv, text, max), ky_utf8_valid_prefix_len(placed, max)) << max;
                // A limit shorter than the text gives 0 even where it falls between two
                // characters, unlike the prefix length checked above.
                ASSERT_EQ(legal && text.size() <= max ? 1 : 0, ky_utf8_is_valid(placed, max)) << max;
            }
        }
    }
}

// Legality of texts whose one odd piece (legal, illegal or cut short) stands
// at every position around the vector blocks, in ASCII (whose blocks are
// skipped) and in mixed text, against iconv.
TEST_P(UnicodeDifferential, LegalityAtEveryBlockEdgeMatchesIconv)
{
    Iconv conv("UTF-16LE", "UTF-8");
    ASSERT_TRUE(conv.ok());
    const char *pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\x80", "\xBF",
                            "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF",
                            "\xED\xA0\x80", "\xED\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                            "\xF8\x88\x80\x80\x80", "\xFF", "\xC3\xA9\xA9", "\xE2\x82\xAC\x80"};
    // Characters of 2, 3, 1, 4 and 2 bytes, 12 in all. Because 12 is not a multiple of 16, its
    // repeats meet the block edges at changing places. The literal is split so that 'a' is not
    // read as part of the escape.
    const std::string mixed = "\xC3\xA9\xE2\x82\xAC" "a\xF0\x9F\x98\x80\xD0\x96";
    for (size_t len : {15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 96, 100}) {
        std::string ascii;
        std::string varied;
        for (size_t i = 0; i < len; ++i)
            ascii += static_cast<char>('!' + (i * 7) % 90);
        while (varied.size() < len)
            varied += mixed;
        for (const std::string &plain : {ascii, varied}) {
            for (size_t at = 0; at <= plain.size(); ++at) {
                // Pieces go in between characters only. Inside one they would break it, and the
                // text would be illegal whatever the piece was.
                if (at < plain.size() && (static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80)
                    continue;
                for (const char *piece : pieces) {
                    const std::string text = plain.substr(0, at) + piece + plain.substr(at);
                    std::string ignored;
                    const bool legal = conv.run(text, &ignored);
                    const std::vector<char> block = placed_copy(text, 0);
                    ASSERT_EQ(legal, form().utf8_legal(block.data(), text.size())) << testing::PrintToString(text);
                }
            }
        }
    }
}

TEST_P(UnicodeDifferential, Utf16AsciiStepsMatchIconvAtEveryAlignment)
{
    Iconv conv("UTF-8", "UTF-16LE");
    ASSERT_TRUE(conv.ok());
    // Each unit is inserted alone among ASCII, so the two surrogates stay unpaired and must be
    // refused, while the other three are legal.
    const uint16_t others[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xFFFD};
    for (size_t len = 0; len <= 11; ++len) {
        Units plain;
        for (size_t i = 0; i < len; ++i)
            plain.push_back(static_cast<uint16_t>('!' + (i * 5) % 90));
        for (size_t at = 0; at <= len; ++at) {
            for (uint16_t other : others) {
                Units src = plain;
                src.insert(src.begin() + static_cast<std::ptrdiff_t>(at), other);
                std::string expected;
                const bool legal = conv.run(units_bytes(src), &expected);
                for (size_t offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(testing::PrintToString(src) + " offset " + std::to_string(offset));
                    const Units block = placed_units(src, offset);
                    const uint16_t *placed = block.data() + offset;
                    size_t size = 0;
                    ASSERT_EQ(legal ? ERANGE : EINVAL, ky_utf16_to_utf8(placed, 0, nullptr, &size));
                    if (legal) {
                        ASSERT_EQ(expected.size() + 1, size);
                        std::string out(size, '\x7f');
                        ASSERT_EQ(0, ky_utf16_to_utf8(placed, 0, out.data(), &size));
                        ASSERT_EQ(expected + '\0', out);
                    }
                }
            }
        }
    }
}

// --- long mixed texts: the block steps, their tails and every room ---

// A legal character of 1 to 4 bytes, weighted toward the ends of each range.
uint32_t mixed_code_point(std::mt19937 &rng)
{
    static const uint32_t picks[] = {0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000,
                                     0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    // The random ranges are 0x20 to 0x7E, 0x80 to 0x7FF, 0x4E00 to 0x9DFF and 0x10000 to 0x10FFFF,
    // one for each encoded length. Neither they nor the table contain a surrogate or 0, so iconv
    // accepts each result.
    switch (rng() % 5) {
    case 0:
        return 0x20 + rng() % 0x5F;
    case 1:
        return picks[rng() % std::size(picks)];
    case 2:
        return 0x80 + rng() % 0x780;
    case 3:
        return 0x4E00 + rng() % 0x5000;
    default:
        return 0x10000 + rng() % 0x100000;
    }
}

// The lenient rule written out: a high surrogate before a low one makes a
// pair, any other unit (a lone surrogate too) is encoded as itself.
std::string reference_utf8(const Units &src)
{
    std::string out;
    for (size_t i = 0; i < src.size(); ++i) {
        uint32_t cp = src[i];
        // The bound on i + 1 leaves a high surrogate at the very end unpaired. In a pair the
        // increment below also consumes the low unit: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[++i] - 0xDC00);
        kytest::append_utf8(out, cp);
    }
    return out;
}

// Mixed UTF-16 texts of every length up to a few blocks of sixteen, plain
// and with a lone surrogate, a split pair or an ASCII run at every position;
// and one long enough for the vector counts to sum their lanes more than once.
std::vector<Units> mixed_utf16_texts()
{
    std::mt19937 rng(1616);
    std::vector<Units> texts;
    for (size_t len = 0; len <= 72; ++len) {
        Units plain;
        while (plain.size() < len)
            kytest::append_utf16(plain, mixed_code_point(rng));
        // The loop can overshoot by one unit when a pair comes last. Cutting back to len then
        // leaves a lone high surrogate at the end, so even the plain texts are not sure to be
        // legal.
        plain.resize(len, 'x');
        texts.push_back(plain);
        for (size_t at = 0; at < len; ++at) {
            Units t = plain;
            // The unit overwrites one of the text, and where that was half of a pair the other
            // half is left alone. Position and length choose it together: length 10, position 0
            // takes index 10 % 7 = 3, 0xDFFF.
            const uint16_t odd[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 'a', 0x7FF, 0xFFFF};
            t[at] = odd[(at + len) % std::size(odd)];
            texts.push_back(t);
        }
    }
    Units ascii_then_pair(19, 'a');
    ascii_then_pair.insert(ascii_then_pair.end(), {0xD83D, 0xDE00, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    texts.push_back(ascii_then_pair);
    Units long_text;
    while (long_text.size() < 70000)
        kytest::append_utf16(long_text, mixed_code_point(rng));
    texts.push_back(long_text);
    return texts;
}

TEST_P(UnicodeDifferential, Utf16PassesMatchIconvAndTheLenientRule)
{
    Iconv conv("UTF-8", "UTF-16LE");
    ASSERT_TRUE(conv.ok());
    for (const Units &src : mixed_utf16_texts()) {
        std::string strict;
        const bool legal = conv.run(units_bytes(src), &strict);
        const std::string lenient = reference_utf8(src);
        // On legal text both rules must give the same bytes, which also checks the hand-written
        // reference against iconv.
        if (legal) {
            ASSERT_EQ(strict, lenient);
        }
        const UnicodeForm &step = form();
        for (size_t offset = 0; offset < 3; ++offset) {
            SCOPED_TRACE(testing::PrintToString(src) + " offset " + std::to_string(offset));
            const Units block = placed_units(src, offset);
            const uint16_t *placed = block.data() + offset;
            size_t bytes = 0;
            // In strict mode only the verdict is compared. The size is checked after the lenient
            // call, which accepts any units and overwrites the cell.
            ASSERT_EQ(legal, step.utf16_measure(placed, src.size(), 0, &bytes));
            ASSERT_TRUE(step.utf16_measure(placed, src.size(), 1, &bytes));
            ASSERT_EQ(lenient.size(), bytes);
            // The converting pass writes exactly the room it was given.
            std::vector<char> out(lenient.size() + 1);
            // The converting pass is given no capacity, so the measured size is what keeps it
            // within the buffer. It writes the NUL as well, hence the extra byte.
            step.utf16_convert(placed, src.size(), out.data());
            ASSERT_EQ(lenient + '\0', std::string(out.begin(), out.end()));
        }
    }
}

// A short destination gets the size needed and keeps every byte; an exact one
// gets the text.
TEST_P(UnicodeDifferential, ConversionsOfLongTextAtEveryRoom)
{
    for (const Units &src : mixed_utf16_texts()) {
        const std::string want = reference_utf8(src);
        Units terminated = src;
        terminated.push_back(0);
        // No room, one byte short because the NUL does not fit, and exact. For an empty text the
        // first two are the same case.
        for (size_t room : {size_t{0}, want.size(), want.size() + 1}) {
            SCOPED_TRACE(testing::PrintToString(src) + " room " + std::to_string(room));
            std::string out(room + 1, '\x7f');
            size_t size = room;
            const int rc = ky_utf16_to_utf8(terminated.data(), 1, room == 0 ? nullptr : out.data(), &size);
            if (room <= want.size()) {
                ASSERT_EQ(ERANGE, rc);
                ASSERT_EQ(want.size() + 1, size);
                ASSERT_EQ(std::string(room + 1, '\x7f'), out);
                continue;
            }
            ASSERT_EQ(0, rc);
            ASSERT_EQ(want + '\0' + '\x7f', out);
        }
    }
}

// One code point in UTF-8, by iconv (UTF-16LE to UTF-8).
std::string utf8_of(Iconv &to8, uint32_t cp)
{
    Units one;
    kytest::append_utf16(one, cp);
    std::string bytes;
    // The result of run is not looked at. A surrogate would be refused and give an empty string,
    // and the callers' loops, which add characters until a length is reached, would not advance.
    to8.run(units_bytes(one), &bytes);
    return bytes;
}

// Legal mixed UTF-8 of up to a few blocks of 64 bytes, plain and with an
// illegal or truncated piece at every position.
std::vector<std::string> mixed_utf8_texts()
{
    const char *pieces[] = {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF",
                            "\xF0\x8F\xBF\xBF", "\xFF", "\xE0\x9F\xBF", "\xF0\x9F\x98"};
    std::mt19937 rng(888);
    std::vector<std::string> texts;
    for (size_t len : {60, 67, 68, 70, 131, 140, 200}) {
        std::string plain;
        Iconv to8("UTF-8", "UTF-16LE");
        while (plain.size() < len)
            plain += utf8_of(to8, mixed_code_point(rng));
        texts.push_back(plain);
        // Positions inside a character are used here too, so a piece can also split one. Position
        // and length pick the piece together, which keeps it to one text per position.
        for (size_t at = 0; at <= plain.size(); ++at)
            texts.push_back(plain.substr(0, at) + pieces[(at + len) % std::size(pieces)] + plain.substr(at));
        // A long ASCII stretch before and after the mixed part.
        texts.push_back(std::string(70, 'a') + plain + std::string(70, 'z'));
    }
    return texts;
}

// Legal texts for the count and the converting pass: every prefix, on a character boundary,
// of a few blocks of mixed characters and of runs of each length alone, after
// an ASCII block too, so every kind of character ends and straddles a block
// at every position.
std::vector<std::string> legal_utf8_texts()
{
    Iconv to8("UTF-8", "UTF-16LE");
    std::mt19937 rng(4242);
    std::vector<std::string> wholes;
    for (int round = 0; round < 3; ++round) {
        std::string mixed;
        while (mixed.size() < 200)
            mixed += utf8_of(to8, mixed_code_point(rng));
        wholes.push_back(mixed);
    }
    // The runs hold characters of 2, 3, 4 and 4 bytes, the last being the highest code point there
    // is.
    for (uint32_t cp : {0x7FFu, 0x4E2Du, 0x1F600u, 0x10FFFFu}) {
        std::string run;
        while (run.size() < 200)
            run += utf8_of(to8, cp);
        wholes.push_back(run);
    }
    std::vector<std::string> texts;
    for (const std::string &whole : wholes) {
        for (const std::string &text : {whole, std::string(64, 'a') + whole}) {
            for (size_t len = 0; len <= text.size(); ++len) {
                // A cut is kept when the next byte is not a continuation (10xxxxxx), so the prefix
                // ends after a whole character. In E2 82 AC the cuts at 1 and 2 are dropped, those
                // at 0 and 3 stay.
                if (len == text.size() || (static_cast<unsigned char>(text[len]) & 0xC0) != 0x80)
                    texts.push_back(text.substr(0, len));
            }
        }
    }
    // Long enough for a count to run its per-lane sums past their first flush
    // (after 255 blocks of 16 bytes), every byte lane hit each step.
    for (size_t len : {4080, 4096, 8164}) {
        // Each length is a multiple of 4 and is met exactly: 4080 is 255 blocks of 16, 4096 one
        // block more, and 8164 one character past twice 255 blocks.
        std::string emoji;
        while (emoji.size() < len)
            emoji += utf8_of(to8, 0x1F600);
        texts.push_back(emoji);
        // The leading 'a' moves each character by one byte, so lead bytes land in other lanes and
        // characters cross the block edges.
        texts.push_back('a' + emoji + 'z');
    }
    return texts;
}

TEST_P(UnicodeDifferential, Utf8CountAndConvertingPassesMatchIconvAtEveryLengthAndAlignment)
{
    Iconv conv("UTF-16LE", "UTF-8");
    ASSERT_TRUE(conv.ok());
    for (const std::string &text : legal_utf8_texts()) {
        std::string expected;
        ASSERT_TRUE(conv.run(text, &expected));
        const size_t units = expected.size() / 2;
        const UnicodeForm &step = form();
        for (size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(testing::PrintToString(text) + " offset " + std::to_string(offset));
            const std::vector<char> block = placed_copy(text, offset);
            ASSERT_EQ(units, step.utf8_units(block.data() + offset, text.size()));
            // Exactly the room needed, and one guard unit after it.
            Units out(units + 2, 0x7777);
            // Takes no capacity here, so the count checked just above is what the buffer size
            // rests on. It also writes the 0 unit after the text.
            step.utf8_convert(block.data() + offset, text.size(), out.data());
            ASSERT_EQ(0, out[units]);
            ASSERT_EQ(0x7777, out[units + 1]);
            out.resize(units);
            ASSERT_EQ(expected, units_bytes(out));
        }
        // The whole call at each room around the size needed: short by a byte
        // or a unit gets the size and keeps every unit, enough gets the text.
        const size_t needed = 2 * (units + 1);
        // The size is in bytes, so half a unit matters. One character of one unit needs 4: with 2
        // or 3 the call is refused, with 4 or 5 it succeeds.
        for (size_t room : {needed - 2, needed - 1, needed, needed + 1}) {
            SCOPED_TRACE(testing::PrintToString(text) + " room " + std::to_string(room));
            Units out(units + 2, 0x7777);
            size_t size = room;
            const int rc = ky_utf8_to_utf16(text.c_str(), 0, out.data(), &size);
            if (room < needed) {
                ASSERT_EQ(ERANGE, rc);
                ASSERT_EQ(needed, size);
                ASSERT_EQ(Units(units + 2, 0x7777), out);
                continue;
            }
            ASSERT_EQ(0, rc);
            // On success the cell keeps the capacity it was given and is not set to the size used.
            ASSERT_EQ(room, size);
            ASSERT_EQ(0, out[units]);
            ASSERT_EQ(0x7777, out[units + 1]);
            out.resize(units);
            ASSERT_EQ(expected, units_bytes(out));
        }
    }
}

TEST_P(UnicodeDifferential, LongMixedUtf8MatchesIconvAtEveryPosition)
{
    Iconv conv("UTF-16LE", "UTF-8");
    ASSERT_TRUE(conv.ok());
    for (const std::string &text : mixed_utf8_texts()) {
        std::string expected;
        const bool legal = conv.run(text, &expected);
        for (size_t offset : {0, 3}) {
            SCOPED_TRACE(testing::PrintToString(text) + " offset " + std::to_string(offset));
            const std::vector<char> block = placed_copy(text, offset);
            const char *placed = block.data() + offset;
            ASSERT_EQ(legal ? 1 : 0, ky_utf8_is_valid(placed, SIZE_MAX));
            // The expected value comes from the text already cut at the limit, so a character the
            // cut goes through is left out on both sides. SIZE_MAX means no limit, and the NUL
            // ends the text.
            for (size_t max : {size_t{8}, size_t{64}, size_t{67}, text.size() / 2, text.size() - 1, SIZE_MAX})
                ASSERT_EQ(conv.legal_prefix(text.substr(0, std::min(max, text.size()))),
                          ky_utf8_valid_prefix_len(placed, max))
                    << max;

            size_t size = 0;
            ASSERT_EQ(legal ? ERANGE : EINVAL, ky_utf8_to_utf16(placed, 0, nullptr, &size));
            if (!legal) {
                // Refused before anything is written, however much room there is.
                Units untouched(text.size() + 2, 0x7777);
                // A byte of UTF-8 gives at most one unit, so this is more room than the text could
                // need and the refusal cannot come from a lack of space.
                size_t room = untouched.size() * 2;
                ASSERT_EQ(EINVAL, ky_utf8_to_utf16(placed, 0, untouched.data(), &room));
                ASSERT_EQ(untouched.size() * 2, room);
                ASSERT_EQ(Units(text.size() + 2, 0x7777), untouched);
                continue;
            }
            ASSERT_EQ(expected.size() + 2, size);
            Units out(size / 2 + 1, 0x7777);
            // Two bytes less is exactly the terminator's unit. The call must report the full size
            // again and leave the buffer as it was.
            size_t short_size = size - 2;
            ASSERT_EQ(ERANGE, ky_utf8_to_utf16(placed, 0, out.data(), &short_size));
            ASSERT_EQ(size, short_size);
            ASSERT_EQ(Units(out.size(), 0x7777), out);
            ASSERT_EQ(0, ky_utf8_to_utf16(placed, 0, out.data(), &size));
            ASSERT_EQ(0, out[out.size() - 2]);
            ASSERT_EQ(0x7777, out.back()) << "nothing written past the terminator";
            out.resize(out.size() - 2);
            ASSERT_EQ(expected, units_bytes(out));
        }
    }
}

} // namespace
