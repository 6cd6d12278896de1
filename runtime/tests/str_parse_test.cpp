// Integer parsing, number writers, wildcard matching and command-line
// splitting; checked against the C library (strtoll, fnmatch) and a direct
// recursive reading of the matching rules.
#include <ky/str_parse.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <random>
#include <string>
#include <vector>

namespace {

// One row of the parser table. A refused row has value 0 as filler, which the loop does not
// compare; the sentinel is expected there.
struct IntCase {
    const char *text;
    int rc;
    int64_t value;
    size_t end; // offset of the end cell
};

TEST(StrToInt64, PrefixesSignsAndEnds)
{
    // The ERANGE rows show where reading stops. A magnitude of 2^63 is read to its last digit and
    // then refused for lack of a minus sign, so 9223372036854775808 ends at 19. A larger magnitude
    // stops before the digit that would pass 2^63: twenty nines end at 18. A leading 0 followed by
    // 8 is EINVAL, while 0b1 is a plain 0 that ends at the b.
    const IntCase cases[] = {
        {"0x1F", 0, 31, 4},
        {"0X1f", 0, 31, 4},
        {"017", 0, 15, 3},
        {"%101", 0, 5, 4},
        {"-0x10", 0, -16, 5},
        {"0", 0, 0, 1},
        {"0b1", 0, 0, 1},
        {"08", EINVAL, 0, 1},
        {"09", EINVAL, 0, 1},
        {"0x", EINVAL, 0, 2},
        {"+5", EINVAL, 0, 0},
        {"- 5", EINVAL, 0, 1},
        {"", EINVAL, 0, 0},
        {"%2", EINVAL, 0, 1},
        {"  \t42", 0, 42, 5},
        {"12abc", 0, 12, 2},
        {"0x1fg", 0, 31, 4},
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"9223372036854775808", ERANGE, 0, 19},
        {"-9223372036854775808", 0, INT64_MIN, 20},
        {"-9223372036854775809", ERANGE, 0, 19},
        {"0x8000000000000000", ERANGE, 0, 18},
        {"-0x8000000000000000", 0, INT64_MIN, 19},
        {"99999999999999999999x", ERANGE, 0, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The sentinel 777 is no row's result, so a refused parse that still writes the value cell
        // is noticed.
        int64_t value = 777;
        const char *end = nullptr;
        EXPECT_EQ(c.rc, ky_str_to_int64(c.text, &value, &end));
        EXPECT_EQ(c.rc == 0 ? c.value : 777, value);
        // The end is compared for refused rows too: the parser must set it on EINVAL and ERANGE,
        // not just on success.
        EXPECT_EQ(c.end, static_cast<size_t>(end - c.text));
    }
}

TEST(StrToInt64, AgreesWithStrtollWhereBothApply)
{
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261221);
    const std::string dec = "0123456789", oct = "01234567", hex = "0123456789abcdefABCDEF";
    for (int i = 0; i < 20000; ++i) {
        std::string text(rng() % 3, ' ');
        if (rng() % 2)
            text += '-';
        const int kind = rng() % 3;
        // Up to 24 digits exceeds 64 bits in all three bases (24 octal digits alone carry 72
        // bits), so both fitting and overflowing numbers come up.
        const size_t digits = 1 + rng() % 24;
        if (kind == 0) {
            // The first digit is 1 to 9 because a leading 0 would turn the text into octal under
            // base 0.
            text += static_cast<char>('1' + rng() % 9);
            for (size_t d = 1; d < digits; ++d)
                text += dec[rng() % dec.size()];
        } else if (kind == 1) {
            // At least one octal digit follows the 0, which keeps out texts such as 08, where
            // strtoll returns 0 but this parser answers EINVAL.
            text += '0';
            for (size_t d = 0; d < digits; ++d)
                text += oct[rng() % oct.size()];
        } else {
            // At least one hex digit follows the prefix. A bare 0x is EINVAL here, whereas strtoll
            // accepts the 0 and stops at the x.
            text += "0x";
            for (size_t d = 0; d < digits; ++d)
                text += hex[rng() % hex.size()];
        }
        // The z is a digit in none of the bases used, so both parsers must stop there, and the 9
        // behind it must not be picked up.
        if (rng() % 2)
            text += "z9";
        SCOPED_TRACE(text);
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // be mistaken for a new one.
        errno = 0;
        char *c_end = nullptr;
        const long long want = std::strtoll(text.c_str(), &c_end, 0);
        const bool overflow = errno == ERANGE;
        int64_t got = 0;
        const char *end = nullptr;
        const int rc = ky_str_to_int64(text.c_str(), &got, &end);
        // The ends are not compared on overflow: strtoll runs through all the digits, while this
        // parser stops at the one that no longer fits.
        if (overflow) {
            EXPECT_EQ(ERANGE, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(want, got);
        EXPECT_EQ(c_end, end);
    }
}

TEST(StrToInt, NarrowingWrappers)
{
    uint32_t u = 5;
    int32_t s = 5;
    const char *end = nullptr;
    // The text is a valid 64-bit number, so the refusal is one of range, not of syntax, and u
    // keeps its 5.
    EXPECT_EQ(ERANGE, ky_str_to_uint32("-1", &u, &end));
    EXPECT_EQ(5u, u);
    EXPECT_EQ(0, ky_str_to_uint32("4294967295", &u, &end));
    EXPECT_EQ(4294967295u, u);
    EXPECT_EQ(ERANGE, ky_str_to_uint32("4294967296 ", &u, &end));
    EXPECT_EQ(' ', *end); // the end is set before the range check
    // A null end cell is allowed. 2147483648 is one above INT32_MAX, while the same digits with a
    // minus sign are exactly INT32_MIN.
    EXPECT_EQ(ERANGE, ky_str_to_int32("2147483648", &s, nullptr));
    EXPECT_EQ(0, ky_str_to_int32("-2147483648", &s, nullptr));
    EXPECT_EQ(INT32_MIN, s);
    EXPECT_EQ(EINVAL, ky_str_to_int32("x", &s, nullptr));

    // These getters return the number itself and have no error code, so a caller cannot tell junk
    // or an out-of-range text from a real 0.
    EXPECT_EQ(0, ky_str_get_int("4294967296"));
    EXPECT_EQ(-7, ky_str_get_int("-7"));
    EXPECT_EQ(0, ky_str_get_int("junk"));
    EXPECT_EQ(INT64_MIN, ky_str_get_int64("-9223372036854775808"));
    EXPECT_EQ(0, ky_str_get_int64("9223372036854775808"));
}

TEST(StrNumbers, CLibraryWrappersAndWriters)
{
    EXPECT_DOUBLE_EQ(2.5, ky_str_atof("2.5x"));
    EXPECT_EQ(-12LL, ky_str_atoll(" -12z"));
    // The wrapper reads base ten, so 010 is 10; ky_str_to_int64 would take the leading 0 as octal
    // and give 8.
    EXPECT_EQ(10L, ky_str_atol("010"));
    EXPECT_EQ(42, ky_str_atoi("42"));

    char buf[320];
    EXPECT_EQ(buf, ky_str_from_int64(INT64_MIN, buf));
    EXPECT_STREQ("-9223372036854775808", buf);
    EXPECT_STREQ("18446744073709551615", ky_str_from_uint64(UINT64_MAX, buf));
    EXPECT_STREQ("4294967295", ky_str_from_uint32(UINT32_MAX, buf));
    EXPECT_STREQ("-2147483648", ky_str_from_int32(INT32_MIN, buf));
    EXPECT_STREQ("1.500000", ky_str_from_double(1.5, buf));
    // The longest double text has a sign, 309 digits, a point and 6 decimals, 317 characters in
    // all; with the NUL it needs 318 bytes, which buf holds.
    EXPECT_EQ(317u, std::strlen(ky_str_from_double(-1.7976931348623157e308, buf)));
}

// The matching rules read as directly as possible, exponential but exact.
bool reference_match(const char *p, const char *t)
{
    if (*p == '\0')
        return *t == '\0';
    // With the text used up, just a single final star still matches. Two stars do not, which is
    // why ** fails against the empty text.
    if (*t == '\0')
        return p[0] == '*' && p[1] == '\0';
    switch (*p) {
    case '?':
        return reference_match(p + 1, t + 1);
    // The escaped character must equal the text literally. A lone backslash at the end of the
    // pattern matches nothing, not even a backslash.
    case '\\':
        return p[1] != '\0' && p[1] == *t && reference_match(p + 2, t + 1);
    case '*':
        if (p[1] == '\0')
            return true;
        // Each non-empty rest of the text is tried. Leaving out the empty rest loses nothing: of
        // the patterns that can follow here, just a lone star matches it, and that one has already
        // matched on the first pass.
        for (; *t != '\0'; ++t) {
            if (reference_match(p + 1, t))
                return true;
        }
        return false;
    default:
        return *p == *t && reference_match(p + 1, t + 1);
    }
}

TEST(Wildcard, ExampleTable)
{
    // An rc of 0 means a match and 1 means none. Brackets are plain characters and case counts, so
    // [ab] matches itself but not a.
    const struct {
        const char *pattern, *text;
        int rc;
    } cases[] = {
        {"*", "", 0},       {"", "", 0},        {"", "a", 1},      {"a?c", "abc", 0},
        {"a?c", "ac", 1},   {"a*", "a", 0},     {"a**", "a", 1},   {"a**", "ab", 0},
        {"*a", "ba", 0},    {"a\\*", "a*", 0},  {"a\\*", "ab", 1}, {"\\", "", 1},
        {"\\", "\\", 1},    {"[ab]", "[ab]", 0}, {"[ab]", "a", 1}, {"A*", "abc", 1},
        {"*.log", "x.log", 0}, {"**", "", 1},   {"*?", "", 1},     {"a*b*c", "aXbYc", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(c.rc, ky_str_wildcard_match(c.pattern, c.text));
    }
}

std::string random_text(std::mt19937 &rng, const std::string &alphabet, size_t max_len)
{
    std::string s(rng() % (max_len + 1), ' ');
    for (auto &c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

TEST(Wildcard, AgreesWithTheRulesAndWithFnmatch)
{
    std::mt19937 rng(7);
    int compared_with_fnmatch = 0;
    for (int i = 0; i < 30000; ++i) {
        // The small alphabet makes matches frequent, and having the special characters in the text
        // as well exercises escaped stars and question marks.
        const std::string pattern = random_text(rng, "ab*?\\", 8);
        const std::string text = random_text(rng, "ab*?\\", 8);
        SCOPED_TRACE(pattern + " / " + text);
        const int got = ky_str_wildcard_match(pattern.c_str(), text.c_str());
        ASSERT_EQ(reference_match(pattern.c_str(), text.c_str()) ? 0 : 1, got);
        // Double stars are left out because fnmatch lets ** match the empty text, which these
        // rules refuse.
        const bool fnmatch_applies = pattern.find("**") == std::string::npos &&
                                     (pattern.empty() || pattern.back() != '\\');
        if (!fnmatch_applies)
            continue;
        // Trailing backslashes aside, an escaped backslash can still leave a
        // lone one at the end; fnmatch reads that case differently.
        size_t run = 0;
        while (run < pattern.size() && pattern[pattern.size() - 1 - run] == '\\')
            ++run;
        if (run % 2 != 0)
            continue;
        ++compared_with_fnmatch;
        ASSERT_EQ(fnmatch(pattern.c_str(), text.c_str(), 0) == 0 ? 0 : 1, got);
    }
    // Guards against the filter dropping nearly every pair, which would let the fnmatch comparison
    // pass without testing much.
    EXPECT_GT(compared_with_fnmatch, 1000);
}

TEST(Wildcard, ManyStarsStayFast)
{
    // Exponential backtracking would not finish this within the suite's time.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "a*";
    pattern += "b";
    // The text has no b, so the first match must fail after 40 stars could have split 200 letters
    // in any way. Adding the b shows that the fast answer is not simply a refusal of long
    // patterns.
    const std::string text(200, 'a');
    EXPECT_EQ(1, ky_str_wildcard_match(pattern.c_str(), text.c_str()));
    EXPECT_EQ(0, ky_str_wildcard_match(pattern.c_str(), (text + "b").c_str()));
}

TEST(Wildcard, HasWildcards)
{
    EXPECT_EQ(1, ky_str_has_wildcards("a*"));
    EXPECT_EQ(1, ky_str_has_wildcards("?"));
    EXPECT_EQ(0, ky_str_has_wildcards("a\\*b\\?"));
    // The pattern is two backslashes and a star: the first backslash escapes the second, so the
    // star is live.
    EXPECT_EQ(1, ky_str_has_wildcards("\\\\*"));
    EXPECT_EQ(0, ky_str_has_wildcards("abc\\"));
    EXPECT_EQ(0, ky_str_has_wildcards(""));
}

TEST(StrChars, ReplaceSpanAndTokens)
{
    char s[] = "a.b.c";
    ky_str_replace_char(s, '.', '/');
    EXPECT_STREQ("a/b/c", s);
    char z[] = "a.b";
    // Leaves a, NUL, b, NUL. The next call ends at index 1 and never reaches the b, and memcmp
    // over 4 bytes looks past that NUL.
    ky_str_replace_char(z, '.', '\0');
    ky_str_replace_char(z, 'b', 'x'); // the walk stops at the first NUL now
    EXPECT_EQ(0, std::memcmp("a\0b", z, 4));
    ky_str_replace_char(nullptr, 'a', 'b');

    char y[] = "a.b.";
    ky_str_replace_char(y, '.', '\0');
    EXPECT_EQ(0, std::memcmp("a\0b\0", y, 5)); // replacing by NUL does not shorten the walk

    EXPECT_EQ(3u, ky_str_nspn("aabx", 10, "ab"));
    EXPECT_EQ(2u, ky_str_nspn("aabx", 2, "ab"));
    EXPECT_EQ(3u, ky_str_nspn("ab\0c", 4, "ab")); // the set's NUL is a member
    EXPECT_EQ(2u, ky_str_nspn("a\0", 2, "a"));

    // A writable array, as the tokenizer may end tokens in place. Later calls pass null and
    // continue from save; the empty field between the two commas yields no token.
    char line[] = "one,two,,three";
    char *save = nullptr;
    std::vector<std::string> tokens;
    for (char *t = ky_str_tok_r(line, ",", &save); t != nullptr; t = ky_str_tok_r(nullptr, ",", &save))
        tokens.emplace_back(t);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), tokens);
}

std::vector<std::string> split(const std::string &cmd, int *rc)
{
    // Both cells start with junk so that the splitter has to set them even when it fails; left
    // alone, the vector below would read from address 1.
    char **argv = reinterpret_cast<char **>(0x1);
    unsigned argc = 99;
    *rc = ky_str_split_cmdline(cmd.c_str(), &argv, &argc);
    // The tokens are copied out before the block is freed, so the result does not depend on argv.
    std::vector<std::string> out(argv, argv + argc);
    if (argc == 0) {
        EXPECT_EQ(nullptr, argv);
    }
    ky_str_free_split(argv);
    return out;
}

TEST(SplitCmdline, QuotingTable)
{
    using V = std::vector<std::string>;
    // A quote opens only at the start of a token, and its closing mark ends the token even without
    // a blank, so "ab"cd gives two. Tabs do not separate. An unclosed quote discards the tokens
    // before it as well: x is not returned.
    const struct {
        const char *cmd;
        int rc;
        V tokens;
    } cases[] = {
        {"a  b", 0, V{"a", "b"}},
        {"\"a b\" c", 0, V{"a b", "c"}},
        {"'it \"is\"'", 0, V{"it \"is\""}},
        {"\"\"", 0, V{""}},
        {"\"ab\"cd", 0, V{"ab", "cd"}},
        {"ab\"c d\"", 0, V{"ab\"c", "d\""}},
        {"a\tb c", 0, V{"a\tb", "c"}},
        {"x \"open", KY_E_TOKEN_SEPARATOR, V{}},
        {"'open", KY_E_TOKEN_SEPARATOR, V{}},
        {"", 0, V{}},
        {"    ", 0, V{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        int rc = -1;
        EXPECT_EQ(c.tokens, split(c.cmd, &rc));
        EXPECT_EQ(c.rc, rc);
    }
}

TEST(SplitCmdline, AtMost999Tokens)
{
    std::string cmd;
    // The blank after t998 adds no token, so this is exactly the limit. Appending one more word
    // makes 1000, refused with the same code as an open quote.
    for (int i = 0; i < 999; ++i)
        cmd += "t" + std::to_string(i) + " ";
    int rc = -1;
    const auto tokens = split(cmd, &rc);
    EXPECT_EQ(0, rc);
    ASSERT_EQ(999u, tokens.size());
    EXPECT_EQ("t998", tokens.back());
    split(cmd + "last", &rc);
    EXPECT_EQ(KY_E_TOKEN_SEPARATOR, rc);
}

TEST(SplitCmdline, MissingArgumentsAreRefused)
{
    char **argv = nullptr;
    unsigned argc = 0;
    EXPECT_EQ(EINVAL, ky_str_split_cmdline(nullptr, &argv, &argc));
    EXPECT_EQ(EINVAL, ky_str_split_cmdline("a", nullptr, &argc));
    EXPECT_EQ(EINVAL, ky_str_split_cmdline("a", &argv, nullptr));
    ky_str_free_split(nullptr);
}

} // namespace
