// Tests of the canonical path texts: the documented examples as tables, the
// exact buffer-full rule, in-place use, and a differential run against
// std::filesystem's lexical normalisation on random absolute texts.
#include "test_support.h"

#include <ky/path.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

// text is empty whenever rc is not 0, and also for an empty result, so rc has to be looked at
// first.
struct Canon {
    int rc;
    std::string text;
};

Canon canon(const char *src, size_t size = KY_PATH_MAX)
{
    // The '#' fill would show up after the text if the call left out its terminator.
    std::string out(size, '#');
    int rc = ky_path_canonicalize(src, out.data(), size);
    if (rc != 0)
        return {rc, {}};
    return {0, out.c_str()};
}

TEST(PathCanonicalize, Examples)
{
    struct Case {
        const char *src;
        const char *expected;
    } cases[] = {
        {"/a/b/../c", "/a/c"},  {"a/./b", "a/b"},     {"a//b", "a/b"},       {"a/b/", "a/b"},
        {"../a", "../a"},       {"/../a", "/a"},      {"a/..", "."},         {"./", "."},
        {"a/../..", ".."},      {"../a/..", "../"},   {"C:\\x\\..\\y", "C:/y"}, {"c:/a/../..", "c:/"},
        {"//s/h", "//s/h/"},    {"//s/h/x/..", "//s/h/"}, {"///a", "/a"},    {"/.b/..", "/"},
        {".", "."},             {"//server", "/server"}, {"///x/y", "//x/y/"}, {"//s/h//x", "//s/h/x"},
        {"C:", "C:/"},          {"C:foo", "C:/foo"},  {"c:\\Foo", "c:/Foo"}, {"/a/..", "/"},
        {"a/.../b", "a/.../b"}, {".x/..", "."},       {"..x/y", "..x/y"},    {"/", "/"},
        {"../..", "../.."},     {"a/\r/\tb", "a/\r/\tb"}, {"\\\\srv\\share\\d", "//srv/share/d"},
        {"/a/b/c/../../d", "/a/d"}, {"a/b/../../../c", "../c"}, {"../../a/../b", "../../b"},
        {"tessel://host/a/../b", "tessel://host/a/../b"}, {"ab://host/a/..", "ab://host/a/.."},
        {"tessel://", "tessel://"}, {"a://x/..", "a:/"},
    };
    for (const auto &c : cases) {
        Canon got = canon(c.src);
        EXPECT_EQ(0, got.rc) << c.src;
        EXPECT_EQ(c.expected, got.text) << c.src;
    }
}

TEST(PathCanonicalize, EmptyAndFailures)
{
    // The old text tells an emptied buffer from an untouched one: null and empty sources write "",
    // a line feed writes nothing.
    char out[16] = "prev";
    EXPECT_EQ(0, ky_path_canonicalize(nullptr, out, sizeof out));
    EXPECT_STREQ("", out);
    strcpy(out, "prev");
    EXPECT_EQ(0, ky_path_canonicalize("", out, sizeof out));
    EXPECT_STREQ("", out) << "empty gives empty, not \".\"";

    strcpy(out, "prev");
    EXPECT_EQ(-1, ky_path_canonicalize("a/\nb", out, sizeof out));
    EXPECT_STREQ("prev", out) << "a line feed leaves out untouched";

    // Each has the leading "//" and a later separator, but its server or share name is empty, so
    // there is no root to build.
    for (const char *bad : {"//server/", "//server///", "////x"})
        EXPECT_EQ(-1, canon(bad).rc) << bad;
    // A URL is copied as it stands; this one has 15 characters and needs 16 bytes.
    EXPECT_EQ(-1, canon("tessel://host/x", 8).rc) << "a URL too long for the buffer";
    EXPECT_EQ(-1, ky_path_canonicalize("a", nullptr, 4));
    EXPECT_EQ(-1, ky_path_canonicalize("a", out, 0));
}

TEST(PathCanonicalize, BufferFullRule)
{
    // What counts is the text while it is being built, not the final result. "a/.." ends as "."
    // but in 2 bytes the 'a' already fills the buffer with a '/' unread, so it fails. Roots are
    // counted with the slash they gain: "//s/h" becomes six characters and needs 7 bytes.
    struct Case {
        const char *src;
        size_t size;
        int rc;
        const char *expected;
    } cases[] = {
        {"a/..", 5, 0, "."},        // the last name is resolved though it filled the buffer
        {"ab/", 3, -1, nullptr},    // full while a separator is still unread
        {"ab", 3, 0, "ab"},
        {"C:", 3, -1, nullptr},     // the root must fit with its NUL
        {"C:", 4, 0, "C:/"},
        {"//s/h", 6, -1, nullptr},
        {"//s/h", 7, 0, "//s/h/"},
        {"/abc", 5, 0, "/abc"},
        {"/abc", 4, -1, nullptr},
        {"a/b", 4, 0, "a/b"},
        {"a/b", 3, -1, nullptr},
        {"./", 2, -1, nullptr},     // the '.' fills it while the '/' is unread
        {".", 2, 0, "."},
        {"a/..", 2, -1, nullptr},
    };
    for (const auto &c : cases) {
        Canon got = canon(c.src, c.size);
        EXPECT_EQ(c.rc, got.rc) << c.src << " in " << c.size;
        if (c.expected != nullptr) {
            EXPECT_EQ(c.expected, got.text) << c.src << " in " << c.size;
        }
    }
    // The caller's buffer has ten bytes to spare in both calls, so the limit of KY_PATH_MAX - 1
    // characters comes from the function itself.
    std::string longest(KY_PATH_MAX - 1, 'x');
    EXPECT_EQ(longest, canon(longest.c_str(), KY_PATH_MAX + 10).text) << "a work buffer's worth fits";
    std::string too_long(KY_PATH_MAX, 'x');
    EXPECT_EQ(-1, canon(too_long.c_str(), KY_PATH_MAX + 10).rc);
}

TEST(PathCanonicalize, InPlace)
{
    // Source and output are the same buffer. The "." goes, ".." takes b away, backslashes turn
    // into slashes and the last one is dropped.
    char buf[32] = "\\a\\.\\b\\..\\c\\";
    ASSERT_EQ(0, ky_path_canonicalize(buf, buf, sizeof buf));
    EXPECT_STREQ("/a/c", buf);
}

TEST(PathCanonicalize, AgreesWithLexicallyNormal)
{
    // Absolute texts without backslashes, colons or a leading "//", where
    // both notions of normal form coincide but for a kept trailing '/'.
    static const char *names[] = {"a", "b", "..", ".", "...", ".x", "", "name"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        std::string text = "/";
        int parts = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < parts; ++i) {
            if (i > 0)
                text += "/";
            text += names[rng() % std::size(names)];
        }
        // An empty name can put a second slash at the front, as in "//a". Slashes are erased until
        // one is left, since a leading "//" may be read as a server and share.
        while (text.compare(0, 2, "//") == 0)
            text.erase(0, 1);
        std::string expected = std::filesystem::path(text).lexically_normal().string();
        // lexically_normal keeps a last slash, as in "/a/", where the canonical text has none. The
        // size test spares the root "/".
        if (expected.size() > 1 && expected.back() == '/')
            expected.pop_back();
        Canon got = canon(text.c_str());
        // Asserts, so that the run stops at the first text that differs instead of reporting
        // thousands.
        ASSERT_EQ(0, got.rc) << text;
        ASSERT_EQ(expected, got.text) << text;
    }
}

TEST(PathPredicates, UncDriveUrlSeparator)
{
    // A separator after the server part is what counts: "//server" fails for lack of one, while
    // "////x" passes here although ky_path_canonicalize refuses it. The drive test skips leading
    // blanks and wants a letter.
    EXPECT_EQ(1, ky_path_is_unc("//s/h"));
    EXPECT_EQ(1, ky_path_is_unc("////x"));
    EXPECT_EQ(0, ky_path_is_unc("//server"));
    EXPECT_EQ(0, ky_path_is_unc("//a"));
    EXPECT_EQ(0, ky_path_is_unc("/a/b"));
    EXPECT_EQ(1, ky_path_has_drive("C:"));
    EXPECT_EQ(1, ky_path_has_drive("  z:x"));
    EXPECT_EQ(0, ky_path_has_drive("1:"));
    EXPECT_EQ(0, ky_path_has_drive("C"));
    EXPECT_EQ(1, ky_path_is_tessel_url("tessel://"));
    EXPECT_EQ(0, ky_path_is_tessel_url("tessel:/"));

    // Separators at the start are skipped, then the one that ends the name is returned. From p
    // that is index 2, after "a"; from index 3 it is index 5, after "b". With no name, or nothing
    // after it, the result is null.
    const char *p = "/a//b/c";
    EXPECT_EQ(p + 2, ky_path_next_separator(p));
    EXPECT_EQ(p + 5, ky_path_next_separator(p + 3));
    EXPECT_EQ(nullptr, ky_path_next_separator(p + 6));
    EXPECT_EQ(nullptr, ky_path_next_separator("///"));
}

TEST(PathParent, Cases)
{
    // The results are those of adding "/.." and canonicalising: "a" gives "." and "." gives "..".
    // A root is its own parent. A URL is not resolved, so its ".." stays visible.
    struct Case {
        const char *path;
        const char *expected; // null: -1
    } cases[] = {
        {"a", "."},     {".", ".."},      {"..", "../.."},  {"/", "/"},          {"/a", "/"},
        {"/a/b", "/a"}, {"/a/b/", "/a"},  {"//s/h", "//s/h/"}, {"a/b", "a"},     {"C:/x", "C:/"},
        {"tessel://h/x", "tessel://h/x/.."}, {"", nullptr}, {"a\nb", nullptr},
    };
    for (const auto &c : cases) {
        char out[64];
        int len = ky_path_parent(c.path, out, sizeof out);
        // After a failure only the result is checked; out was never initialised and is not read.
        if (c.expected == nullptr) {
            EXPECT_EQ(-1, len) << c.path;
            continue;
        }
        EXPECT_STREQ(c.expected, out) << c.path;
        EXPECT_EQ(static_cast<int>(strlen(c.expected)), len) << c.path;
    }
    EXPECT_EQ(-1, ky_path_parent(nullptr, nullptr, 0));
}

TEST(PathParent, LengthLimitsAndOverlap)
{
    std::string out(KY_PATH_MAX, '\0');
    // The limit leaves room for "/.." and a NUL: 8188 + 3 + 1 is 8192, which is KY_PATH_MAX. One
    // more character is refused, unless it is a '/' at the end, since then only ".." is added:
    // 8189 + 2 + 1.
    std::string fits = "/" + std::string(KY_PATH_MAX - 7, 'x') + "/y"; // 8188 characters
    ASSERT_EQ(8188u, fits.size());
    EXPECT_EQ(static_cast<int>(fits.size() - 2), ky_path_parent(fits.c_str(), out.data(), out.size()));
    std::string over = fits + "z"; // 8189, no trailing '/'
    EXPECT_EQ(-1, ky_path_parent(over.c_str(), out.data(), out.size()));
    std::string slash = fits + "/"; // 8189 with the '/'
    EXPECT_EQ(static_cast<int>(fits.size() - 2), ky_path_parent(slash.c_str(), out.data(), out.size()));

    // Path and output may be the same buffer.
    char buf[32] = "/p/q/r";
    EXPECT_EQ(4, ky_path_parent(buf, buf, sizeof buf));
    EXPECT_STREQ("/p/q", buf);
    // "/abc" needs five bytes with its NUL.
    EXPECT_EQ(-1, ky_path_parent("/abc/d", buf, 4));
}

TEST(PathJoin, Cases)
{
    // A leading '/' in rel does not restart at the root: "a" and "/x" give "a/x". A drive in rel
    // does win over the base "/". ".." may climb out of base, as "a/b/" with "../c" gives "a/c",
    // and stops at a root. A URL in rel is plain text here, so its "//" collapses.
    struct Case {
        const char *base;
        const char *rel;
        const char *expected; // null: -1
    } cases[] = {
        {"a/b/", "../c", "a/c"}, {"", "x", "x"},       {"/", "C:/x", "C:/x"}, {"a", "/x", "a/x"},
        {".", "/x", "x"},        {".", "y/./z", "y/z"}, {"/", "/x/../y", "/y"}, {"/base", "", "/base"},
        {"/a", "../../..", "/"}, {"rel", "..", "."},    {"C:/", "x\\y", "C:/x/y"}, {"/a", "tessel://h", "/a/tessel:/h"},
    };
    for (const auto &c : cases) {
        char out[64];
        int rc = ky_path_join(c.base, c.rel, out, sizeof out);
        if (c.expected == nullptr) {
            EXPECT_EQ(-1, rc) << c.base << " + " << c.rel;
            continue;
        }
        EXPECT_EQ(0, rc) << c.base << " + " << c.rel;
        EXPECT_STREQ(c.expected, out) << c.base << " + " << c.rel;
    }
}

TEST(PathJoin, LimitsAndOverlap)
{
    // Seven characters fit. "/abcdef" alone uses them all, and "/abc/xyzw" would need nine.
    char out[8];
    EXPECT_EQ(-1, ky_path_join("/abcdefgh", "x", out, sizeof out)) << "base too long";
    EXPECT_EQ(-1, ky_path_join("/abcdef", "x", out, sizeof out)) << "no room for the '/'";
    EXPECT_EQ(-1, ky_path_join("/abc", "xyzw", out, sizeof out)) << "rel cut";
    EXPECT_EQ(-1, ky_path_join("/a", "b", out, 0));

    // rel lies in the buffer that receives the result, so it must still be read correctly although
    // base goes in front of it.
    char buf[32] = "sub/../file";
    EXPECT_EQ(0, ky_path_join("/top", buf, buf, sizeof buf)) << "rel inside out";
    EXPECT_STREQ("/top/file", buf);
    char same[32] = "/dir";
    EXPECT_EQ(0, ky_path_join(same, "x", same, sizeof same)) << "base is out";
    EXPECT_STREQ("/dir/x", same);
}

TEST(PathRelative, Cases)
{
    // Leading blanks are skipped before the test, and blanks alone count as relative. "1:x" is
    // relative because a drive needs a letter.
    struct Case {
        const char *text;
        int expected;
    } cases[] = {
        {"a/b", 1}, {"", 1}, {"   ", 1}, {"./x", 1}, {"..", 1}, {"1:x", 1},
        {"/a", 0},  {"\\a", 0}, {"c:x", 0}, {"tessel://h/x", 0}, {"  /a", 0}, {"Z:", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ky_path_is_relative(c.text)) << "'" << c.text << "'";
}

TEST(PathEscapes, Cases)
{
    // A text escapes when ".." outnumbers the names before it. "a/../../x" goes down one, back up,
    // then above the start; "a/../b" only returns to it. A leading '/' is no escape.
    struct Case {
        const char *rel;
        int expected;
    } cases[] = {
        {"a/b", 0}, {"./x", 0}, {"", 0}, {"a/../b", 0}, {"/x", 0},
        {"..", 1},  {"../x", 1}, {"a/../../x", 1}, {"../a/x", 1}, {"../b/x", 1}, {"x/../../ab", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ky_path_escapes_root(c.rel)) << c.rel;
    std::string huge(KY_PATH_MAX, 'a');
    EXPECT_EQ(1, ky_path_escapes_root(huge.c_str())) << "a text that cannot be checked counts as escaping";
}

// The log fixture lets the test read which lines a call logged.
class PathBuild : public kytest::TempDirLogTest {};

TEST_F(PathBuild, FormatsAndCanonicalises)
{
    char out[64];
    // Starts at -1 so that the 0 written on success can be seen.
    int err = -1;
    EXPECT_EQ(out, ky_path_build_canonical_path(out, sizeof out, &err, "/%s/%d/../%s", "var", 7, "log"));
    EXPECT_EQ(0, err);
    EXPECT_STREQ("/var/log", out);

    EXPECT_EQ(out, ky_path_build_canonical_path(out, sizeof out, nullptr, "x/./%s", "y"));
    EXPECT_STREQ("x/y", out);

    err = 0;
    // The two size errors differ: a text too long for the caller's buffer gives EINVAL, while a
    // formatted text of KY_PATH_MAX characters gives ERANGE even with twice that room.
    EXPECT_EQ(nullptr, ky_path_build_canonical_path(out, 3, &err, "%s", "abcdef"));
    EXPECT_EQ(EINVAL, err);

    std::string big(KY_PATH_MAX, 'b');
    std::vector<char> large(KY_PATH_MAX * 2);
    EXPECT_EQ(nullptr, ky_path_build_canonical_path(large.data(), large.size(), &err, "%s", big.c_str()));
    EXPECT_EQ(ERANGE, err);
    big.pop_back();
    EXPECT_NE(nullptr, ky_path_build_canonical_path(large.data(), large.size(), &err, "%s", big.c_str()));
    // Checked before the null buffer call, because that is the one failure here that logs a line.
    EXPECT_TRUE(kytest::log_lines().empty());

    EXPECT_EQ(nullptr, ky_path_build_canonical_path(nullptr, 10, &err, "%s", "a"));
    EXPECT_EQ(EINVAL, err);
    EXPECT_EQ(std::vector<std::string>{"ERR ky_path_build_canonical_path: Null buffer"}, kytest::log_lines());
}

} // namespace
