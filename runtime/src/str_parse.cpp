// Numbers, matching and tokens over plain C strings: an integer parser with
// base prefixes whose overflow checks are the compiler's, a wildcard matcher
// that backtracks only to the latest '*', and a quoting command-line splitter.
#include <ky/str_parse.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Value of a digit character in bases up to 36, or 36 for none.
int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 36;
}

bool is_digit_of(char c, int base)
{
    return digit_value(static_cast<unsigned char>(c)) < base;
}

void set_end(const char **end, const char *at)
{
    if (end != nullptr)
        *end = at;
}

// Base prefix at s; moves s to the first digit.
int take_base(const char *&s)
{
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        return 16;
    }
    if (s[0] == '0' && s[1] >= '0' && s[1] <= '9') {
        s += 1;
        return 8;
    }
    if (s[0] == '%') {
        s += 1;
        return 2;
    }
    return 10;
}

// Runs the parser and checks the result against [lo, hi].
int parse_in_range(const char *text, int64_t lo, int64_t hi, int64_t *value, const char **end)
{
    int64_t v = 0;
    const int rc = ky_str_to_int64(text, &v, end);
    if (rc != 0)
        return rc;
    if (v < lo || v > hi)
        return ERANGE;
    *value = v;
    return 0;
}

} // namespace

extern "C" {

int ky_str_to_int64(const char *text, int64_t *value, const char **end)
{
    const char *s = text;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    const bool negative = *s == '-';
    if (negative)
        ++s;
    const int base = take_base(s);
    if (!is_digit_of(*s, base)) {
        set_end(end, s);
        return EINVAL;
    }
    // Accumulated as a negative number so the smallest value fits.
    int64_t acc = 0;
    for (; is_digit_of(*s, base); ++s) {
        if (__builtin_mul_overflow(acc, base, &acc) ||
            __builtin_sub_overflow(acc, digit_value(static_cast<unsigned char>(*s)), &acc)) {
            set_end(end, s);
            return ERANGE;
        }
    }
    set_end(end, s);
    if (!negative) {
        if (acc == INT64_MIN)
            return ERANGE;
        acc = -acc;
    }
    *value = acc;
    return 0;
}

int64_t ky_str_get_int64(const char *text)
{
    int64_t v = 0;
    return ky_str_to_int64(text, &v, nullptr) == 0 ? v : 0;
}

int ky_str_get_int(const char *text)
{
    int64_t v = 0;
    if (parse_in_range(text, INT_MIN, INT_MAX, &v, nullptr) != 0)
        return 0;
    return static_cast<int>(v);
}

int ky_str_to_uint32(const char *text, uint32_t *value, const char **end)
{
    int64_t v = 0;
    const int rc = parse_in_range(text, 0, UINT32_MAX, &v, end);
    if (rc == 0)
        *value = static_cast<uint32_t>(v);
    return rc;
}

int ky_str_to_int32(const char *text, int32_t *value, const char **end)
{
    int64_t v = 0;
    const int rc = parse_in_range(text, INT32_MIN, INT32_MAX, &v, end);
    if (rc == 0)
        *value = static_cast<int32_t>(v);
    return rc;
}

double ky_str_atof(const char *text)
{
    return std::strtod(text, nullptr);
}

long long ky_str_atoll(const char *text)
{
    return std::strtoll(text, nullptr, 10);
}

long ky_str_atol(const char *text)
{
    return std::strtol(text, nullptr, 10);
}

int ky_str_atoi(const char *text)
{
    return static_cast<int>(ky_str_atol(text));
}

char *ky_str_from_double(double value, char *buf)
{
    std::sprintf(buf, "%f", value);
    return buf;
}

char *ky_str_from_uint64(uint64_t value, char *buf)
{
    std::sprintf(buf, "%llu", static_cast<unsigned long long>(value));
    return buf;
}

char *ky_str_from_int64(int64_t value, char *buf)
{
    std::sprintf(buf, "%lld", static_cast<long long>(value));
    return buf;
}

char *ky_str_from_uint32(uint32_t value, char *buf)
{
    std::sprintf(buf, "%u", value);
    return buf;
}

char *ky_str_from_int32(int32_t value, char *buf)
{
    std::sprintf(buf, "%d", value);
    return buf;
}

// The rules: anchored at both ends; '?' any one character; '\' makes the next
// character ordinary; a final '*' matches any rest; an inner '*' tries the rest
// of the pattern from each remaining text position that still has a character;
// once the text is used up only a lone remaining "*" matches. Because what an
// inner '*' can match only shrinks as its start moves right, a failure needs to
// retry only the latest '*': linear memory, at worst |pattern| x |text| steps.
int ky_str_wildcard_match(const char *pattern, const char *text)
{
    const char *p = pattern;
    const char *t = text;
    const char *star_p = nullptr; // pattern just after the latest inner '*'
    const char *star_t = nullptr; // text position the rest was last tried at
    for (;;) {
        bool step = false;
        if (*p == '\0') {
            if (*t == '\0')
                return 0;
        } else if (*t == '\0') {
            if (p[0] == '*' && p[1] == '\0')
                return 0;
        } else if (*p == '*') {
            if (p[1] == '\0')
                return 0;
            star_p = ++p;
            star_t = t;
            continue;
        } else if (*p == '?') {
            step = true;
        } else if (*p == '\\') {
            if (p[1] != '\0' && p[1] == *t) {
                p += 2;
                ++t;
                continue;
            }
        } else {
            step = *p == *t;
        }
        if (step) {
            ++p;
            ++t;
            continue;
        }
        if (star_p == nullptr || *++star_t == '\0')
            return 1;
        p = star_p;
        t = star_t;
    }
}

int ky_str_has_wildcards(const char *pattern)
{
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (*p == '*' || *p == '?')
            return 1;
        if (*p == '\\' && *++p == '\0')
            return 0;
    }
    return 0;
}

void ky_str_replace_char(char *s, char find, char replacement)
{
    if (s == nullptr)
        return;
    const size_t len = std::strlen(s);
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == find)
            s[i] = replacement;
    }
}

size_t ky_str_nspn(const char *data, size_t n, const char *set)
{
    const size_t set_len = std::strlen(set) + 1; // its NUL is a member
    size_t count = 0;
    while (count < n && std::memchr(set, data[count], set_len) != nullptr)
        ++count;
    return count;
}

char *ky_str_tok_r(char *s, const char *delim, char **save)
{
    return strtok_r(s, delim, save);
}

int ky_str_split_cmdline(const char *cmd, char ***argv, unsigned *argc)
{
    if (!KY_ASSERT(cmd != nullptr) || !KY_ASSERT(argv != nullptr) || !KY_ASSERT(argc != nullptr))
        return EINVAL;
    constexpr unsigned kMaxTokens = 1000;
    const size_t len = std::strlen(cmd);
    char *block = static_cast<char *>(std::malloc(len + 1));
    if (block == nullptr)
        return ENOMEM;
    *argc = 0;
    *argv = nullptr;

    size_t starts[kMaxTokens];
    unsigned count = 0;
    size_t used = 0;
    const char *s = cmd;
    while (*s != '\0') {
        if (*s == ' ') {
            ++s;
            continue;
        }
        const char *from = s;
        const char *to = nullptr;
        if (*s == '"' || *s == '\'') {
            from = s + 1;
            to = std::strchr(from, *s);
            if (to == nullptr) {
                std::free(block);
                return KY_E_TOKEN_SEPARATOR;
            }
            s = to + 1;
        } else {
            to = std::strchr(from, ' ');
            if (to == nullptr)
                to = from + std::strlen(from);
            s = to;
        }
        const size_t n = static_cast<size_t>(to - from);
        starts[count++] = used;
        std::memcpy(block + used, from, n);
        used += n;
        block[used++] = '\0';
        if (count == kMaxTokens) {
            std::free(block);
            return KY_E_TOKEN_SEPARATOR;
        }
    }
    if (count == 0) {
        std::free(block);
        return 0;
    }
    auto **array = static_cast<char **>(std::malloc(count * sizeof(char *)));
    if (array == nullptr) {
        std::free(block);
        return ENOMEM;
    }
    for (unsigned i = 0; i < count; ++i)
        array[i] = block + starts[i];
    *argv = array;
    *argc = count;
    return 0;
}

void ky_str_free_split(char **argv)
{
    if (argv == nullptr)
        return;
    std::free(argv[0]);
    std::free(argv);
}

} // extern "C"
