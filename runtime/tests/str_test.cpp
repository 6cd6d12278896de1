// Bounded copies, appends, trimmed copies and formatting: exact results, the
// cut on UTF-8 boundaries, the position cell and the warning line.
#include <ky/str.h>
#include <ky/log.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A reference, not a copy, so lines captured after start-up are visible through it.
std::vector<std::string> &g_lines = kytest::log_lines();

// Routes the log into g_lines for the tests that check a warning line.
using StrLog = kytest::LogCaptureTest;

// One row for both the plain and the trimmed copy. The size counts the NUL, so size 4 holds three
// bytes of text.
struct CopyCase {
    const char *name;
    const char *src;
    size_t size;
    const char *want;
    int rc;
};

TEST(StrCopy, CutsOnCharacterBoundaries)
{
    // In the over-long row four bytes fit: a, C3, A9, A9. Walking back over the continuation bytes
    // finds C3, which leads two bytes rather than three, so the whole run goes and a remains.
    // Stray continuation bytes with no lead byte before them are kept.
    const CopyCase cases[] = {
        {"fits", "abc", 4, "abc", 0},
        {"one short", "abc", 3, "ab", KY_E_BUFFER_SPACE},
        {"no room", "abc", 1, "", KY_E_BUFFER_SPACE},
        {"empty source", "", 1, "", 0},
        {"inside two-byte", "a\xC3\xA9", 3, "a", KY_E_BUFFER_SPACE},
        {"inside three-byte", "a\xE2\x82\xAC", 4, "a", KY_E_BUFFER_SPACE},
        {"inside three-byte early", "a\xE2\x82\xAC", 3, "a", KY_E_BUFFER_SPACE},
        {"inside four-byte", "ab\xF0\x9F\x98\x80", 6, "ab", KY_E_BUFFER_SPACE},
        {"after whole character", "\xC3\xA9z", 3, "\xC3\xA9", KY_E_BUFFER_SPACE},
        {"stray continuation kept", "a\x80\x80zz", 4, "a\x80\x80", KY_E_BUFFER_SPACE},
        {"over-long character dropped", "a\xC3\xA9\xA9zz", 5, "a", KY_E_BUFFER_SPACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has exactly the row's size and is filled with x, so a missing NUL would show
        // up as extra letters.
        std::string dst(c.size, 'x');
        EXPECT_EQ(c.rc, ky_str_copy(dst.data(), c.src, c.size));
        EXPECT_EQ(std::string(c.want), dst.c_str());
    }
}

TEST(StrCopy, PositionNamesTheNulAfterACut)
{
    // Four bytes fit after position 2: c, d and the first two of the three-byte character. Those
    // two are dropped, so the position ends at 4, not at 6.
    char dst[7] = "ab";
    size_t pos = 2;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_copy_at(dst, "cd\xE2\x82\xAC", sizeof dst, &pos));
    EXPECT_STREQ("abcd", dst);
    EXPECT_EQ(4u, pos);
}

TEST(StrCopy, AppendThroughPositionCell)
{
    char dst[8] = "abc";
    size_t pos = 3;
    EXPECT_EQ(0, ky_str_copy_at(dst, "def", sizeof dst, &pos));
    EXPECT_STREQ("abcdef", dst);
    EXPECT_EQ(6u, pos);
}

TEST(StrCopy, TrimMayStepBackBeforeTheStartPosition)
{
    // The lead byte sits before the start position; the copy adds one
    // continuation byte, the cut then drops the whole character.
    char dst[4] = {'a', '\xE2', '\0', '\0'};
    // Just one byte fits, giving E2 82, an unfinished character. Dropping it moves the position to
    // 1, below where the copy began, so callers cannot assume that it only grows.
    size_t pos = 2;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_copy_at(dst, "\x82\xAC", sizeof dst, &pos));
    EXPECT_STREQ("a", dst);
    EXPECT_EQ(1u, pos);
}

TEST(StrCopy, SourceLimitIsNoCut)
{
    char dst[16];
    size_t pos = 0;
    // The limit of 2 source bytes splits the two-byte character, yet the result is 0 and the half
    // stays: boundary trimming applies only when the destination runs out.
    EXPECT_EQ(0, ky_str_to(dst, "a\xC3\xA9z", 2, sizeof dst, &pos));
    EXPECT_STREQ("a\xC3", dst);
    EXPECT_EQ(2u, pos);
    // A limit of 0 still writes the NUL, and a null position cell means writing from the start.
    EXPECT_EQ(0, ky_str_to(dst, "abc", 0, sizeof dst, nullptr));
    EXPECT_STREQ("", dst);
}

TEST(StrCopy, OverlappingSourceIsMovedSafely)
{
    char buf[16] = "abcdef";
    // Source and destination share bytes 2 to 4 of buf, so the copy must behave like memmove.
    EXPECT_EQ(0, ky_str_copy(buf, buf + 2, sizeof buf));
    EXPECT_STREQ("cdef", buf);
}

TEST_F(StrLog, BadPositionEmptiesTheWholeDestinationAndWarns)
{
    char dst[4] = "abc";
    const char *src = "x";
    // A position equal to the size leaves no byte for the NUL, so the largest valid one here is 3.
    // The refusal empties the text from its first byte but leaves the caller's position as it was.
    size_t pos = 4;
    EXPECT_EQ(EINVAL, ky_str_copy_at(dst, src, sizeof dst, &pos));
    EXPECT_STREQ("", dst);
    EXPECT_EQ(4u, pos);
    ASSERT_EQ(1u, g_lines.size());
    char want[128];
    // The expected line is built with snprintf because the look of %p depends on the C library.
    // The two numbers are the size and the position.
    std::snprintf(want, sizeof want, "LOG Warning: ky_str_to failure, args %p %p 4 4 'x'",
                  static_cast<void *>(dst), static_cast<const void *>(src));
    EXPECT_EQ(want, g_lines[0]);
}

TEST_F(StrLog, MissingSourceIsNamedNil)
{
    char dst[4] = "abc";
    EXPECT_EQ(EINVAL, ky_str_copy(dst, nullptr, sizeof dst));
    EXPECT_STREQ("", dst);
    ASSERT_EQ(1u, g_lines.size());
    // The position prints as 0 because ky_str_copy is given no position cell.
    EXPECT_NE(std::string::npos, g_lines[0].find(" 4 0 '(nil)'"));
    EXPECT_EQ(EINVAL, ky_str_copy(nullptr, "x", 4));
}

TEST_F(StrLog, WarningIsDroppedWhileLoggingIsDisabled)
{
    ky_log_set_enabled(0);
    char dst[2];
    EXPECT_EQ(EINVAL, ky_str_copy(dst, nullptr, sizeof dst));
    // Switched back on before the check, so the setting does not carry over into later tests.
    ky_log_set_enabled(1);
    EXPECT_TRUE(g_lines.empty());
}

TEST(StrCopy, PositionOneBelowSizeCopiesNothing)
{
    char dst[4] = "abc";
    // The last valid position: there is room for the NUL alone, so any text is cut to nothing,
    // while an empty one fits and returns 0.
    size_t pos = 3;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_copy_at(dst, "x", sizeof dst, &pos));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(3u, pos);
    EXPECT_EQ(0, ky_str_copy_at(dst, "", sizeof dst, &pos));
}

TEST(StrAppend, AppendsAndCutsOnlyTheAppendedPart)
{
    char dst[8] = "ab";
    EXPECT_EQ(0, ky_str_append(dst, "cd", sizeof dst));
    EXPECT_STREQ("abcd", dst);
    // Seven characters fit in all, so the first byte of the two-byte character would get in; it is
    // trimmed, leaving abcdef.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_append(dst, "ef\xC3\xA9", sizeof dst));
    EXPECT_STREQ("abcdef", dst);
    // The six characters already fill the stated size of 6, leaving no room for a NUL within it.
    // The text is left whole and the call reports lack of space, except when nothing is to be
    // added.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_append(dst, "zz", 6));
    EXPECT_STREQ("abcdef", dst);
    EXPECT_EQ(0, ky_str_append(dst, "", 6));
    EXPECT_EQ(EINVAL, ky_str_append(nullptr, "x", 5));
    EXPECT_EQ(EINVAL, ky_str_append(dst, nullptr, 5));
}

TEST(StrTrimmed, DropsOuterWhiteSpace)
{
    // Trimming looks at the source, not at the result: ab, two blanks and cdef cut to three bytes
    // keeps its trailing blank.
    const CopyCase cases[] = {
        {"both ends", "  abc \n", 4, "abc", 0},
        {"all white", " \t\n ", 4, "", 0},
        {"cut keeps inner blank", "ab  cdef", 4, "ab ", KY_E_BUFFER_SPACE},
        {"cut on boundary", " a\xC3\xA9 ", 3, "a", KY_E_BUFFER_SPACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dst(c.size, 'x');
        size_t pos = 0;
        EXPECT_EQ(c.rc, ky_trimmed_str_to(dst.data(), c.src, c.size, &pos));
        EXPECT_EQ(std::string(c.want), dst.c_str());
        EXPECT_EQ(std::strlen(c.want), pos);
    }
}

TEST_F(StrLog, TrimmedRefusalsAreLoggedAtErr)
{
    char dst[4] = "abc";
    EXPECT_EQ(EINVAL, ky_trimmed_str_to(dst, nullptr, sizeof dst, nullptr));
    EXPECT_STREQ("abc", dst); // missing source: nothing written
    size_t pos = 4;
    // Unlike a missing source, a bad position does empty the destination.
    EXPECT_EQ(EINVAL, ky_trimmed_str_to(dst, " x", sizeof dst, &pos));
    EXPECT_STREQ("", dst);
    ASSERT_EQ(2u, g_lines.size());
    // Searching backwards from index 0 can match only there, so this tests the prefix and skips
    // the pointer values after it.
    EXPECT_EQ(0u, g_lines[0].rfind("ERR ky_trimmed_str_to failure, args ", 0));
}

TEST(StrPrintf, ExactFitAndCuts)
{
    char buf[8];
    // Five characters and the NUL fill bytes 2 to 7 exactly, so this is the longest text that
    // still returns 0.
    size_t pos = 2;
    std::memcpy(buf, "ab", 3);
    EXPECT_EQ(0, ky_str_printf_at(buf, sizeof buf, &pos, "%s", "cdefg"));
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_EQ(7u, pos);

    pos = 0;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_printf_at(buf, sizeof buf, &pos, "%d", 12345678));
    EXPECT_STREQ("1234567", buf);
    EXPECT_EQ(7u, pos);

    pos = 0;
    // The text needs eight bytes and seven fit, so two bytes of the last character would remain;
    // they are dropped and the position steps back to 5.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_printf_at(buf, sizeof buf, &pos, "abcde%s", "\xE2\x82\xAC"));
    EXPECT_STREQ("abcde", buf);
    EXPECT_EQ(5u, pos);

    EXPECT_EQ(0, ky_str_printf_at(buf, sizeof buf, nullptr, "%c", 'z'));
    EXPECT_STREQ("z", buf);
}

TEST(StrPrintf, RefusesBadArguments)
{
    char buf[4] = "abc";
    size_t pos = 4;
    EXPECT_EQ(EINVAL, ky_str_printf_at(buf, sizeof buf, &pos, "x"));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(4u, pos);
    // The refusal above emptied buf, so it is refilled to show that a null format empties it too.
    std::strcpy(buf, "abc");
    EXPECT_EQ(EINVAL, ky_str_printf_at(buf, sizeof buf, nullptr, nullptr));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(EINVAL, ky_str_printf_at(nullptr, 4, nullptr, "x"));
}

TEST(StrGrow, DoublesUntilTheTextFits)
{
    const std::string text(3000, 'q');
    // A null block with size 0 is a valid start. Doubling stops at 4096, as 2048 cannot hold 3001
    // bytes; the second text needs 6001 and so ends at 8192. The caller owns the block and frees
    // it.
    char *buf = nullptr;
    size_t size = 0;
    size_t pos = 0;
    EXPECT_EQ(0, ky_str_printf_grow(&buf, &size, &pos, "%s", text.c_str()));
    EXPECT_EQ(4096u, size);
    EXPECT_EQ(3000u, pos);
    EXPECT_EQ(text, buf);

    // A second text goes after the first; the retry starts from that position.
    EXPECT_EQ(0, ky_str_copy_grow(&buf, text.c_str(), &size, &pos));
    EXPECT_EQ(8192u, size);
    EXPECT_EQ(6000u, pos);
    EXPECT_EQ(text + text, buf);
    std::free(buf);
}

TEST(StrGrow, KeepsAGivenBlockAndRefusesMissingCells)
{
    size_t size = 16;
    char *buf = static_cast<char *>(std::malloc(size));
    size_t pos = 0;
    EXPECT_EQ(0, ky_str_copy_grow(&buf, "short", &size, &pos));
    EXPECT_EQ(16u, size);
    EXPECT_STREQ("short", buf);
    // The growing calls need the position cell, whereas the fixed-size ones accept null for it.
    EXPECT_EQ(EINVAL, ky_str_copy_grow(&buf, "x", &size, nullptr));
    EXPECT_EQ(EINVAL, ky_str_printf_grow(&buf, nullptr, &pos, "x"));
    EXPECT_EQ(EINVAL, ky_str_printf_grow(nullptr, &size, &pos, "x"));
    std::free(buf);
}

TEST(StrNdup, EndsExactlyAtTheLimit)
{
    // The limit counts bytes and may split a character: no UTF-8 trimming takes place here. A
    // limit beyond the end stops at the NUL.
    char *copy = ky_str_ndup("a\xC3\xA9z", 2);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("a\xC3", copy);
    std::free(copy);
    copy = ky_str_ndup("ab", 10);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("ab", copy);
    std::free(copy);
    EXPECT_EQ(3u, ky_str_nlen("abc", 10));
    EXPECT_EQ(2u, ky_str_nlen("abc", 2));
}

TEST_F(StrLog, NdupOfNullIsLoggedAtErr)
{
    EXPECT_EQ(nullptr, ky_str_ndup(nullptr, 3));
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("ERR ky_str_ndup() called with null string", g_lines[0]);
}

} // namespace
