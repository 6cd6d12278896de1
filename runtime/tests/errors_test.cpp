// Error table, texts of library and system codes, and the argument-check
// switch with its counter.
#include <ky/errors.h>
#include <ky/str.h>
#include <ky/unicode.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The buffer starts full of 'x', so text the call failed to terminate would come back with
// trailing x's. Returning c_str() cuts the result at the first terminator, so comparisons see the
// text alone.
std::string text_of(int code, size_t size = 256)
{
    std::string buf(size, 'x');
    EXPECT_EQ(0, ky_err_text(code, buf.data(), size));
    return buf.c_str();
}

// A relaxed load is enough because the tests compare the number alone and order no other memory by
// it.
int skipped()
{
    return __atomic_load_n(&g_ky_asserts_skipped, __ATOMIC_RELAXED);
}

// Restores the process-wide switch so tests do not leak their mode.
class AssertSwitch : public ::testing::Test {
protected:
    void TearDown() override
    {
        g_ky_asserts_active = 1;
        g_ky_assert_mode = 3;
        // Resume returns nonzero once no suspend is outstanding, so the loop drains whatever
        // nesting a test left behind when it stopped early.
        while (ky_assert_resume() == 0) {
        }
    }
};

TEST(ErrText, EveryLibraryCodeHasItsText)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {KY_E_DOC_ROOT, "Invalid doc root path"},
        {KY_E_TOKEN_SEPARATOR, "Invalid command or token separator mismatch"},
        {KY_E_BASENAME, "Base file/directory name not found in path"},
        {KY_E_PATH_MISMATCH, "File/directory path mismatch"},
        {KY_E_ILLEGAL_UTF, "Illegal UTF string"},
        {KY_E_BUFFER_SPACE, "Insufficient buffer space"},
        {KY_E_END_OF_DIR, "End or directory reached"},
        {KY_E_LIBRARY_OPEN, "Library open/close failed"},
        {KY_E_MODULE_LOAD, "Library module loading failed"},
        {KY_E_UUID_STRING, "Could not create UUID string"},
        {KY_E_CONFIG_XML, "Could not parse xml file for configs"},
        {KY_E_LOCALE, "Could not read locale info"},
        {KY_E_MD5, "Could not compute md5sum"},
        {KY_E_SHA, "Could not compute SHA hash"},
        {KY_E_LOG_MESSAGE, "Could not log message"},
        {KY_E_USER_NAME, "Invalid user name"},
        {KY_E_UAC_PARSE, "Parse error inside UAC"},
        {KY_E_NO_XFER, "No transmitting xfer found"},
        {KY_E_UNIMPLEMENTED, "Unimplemented function"},
        {KY_E_INTERNAL, "Internal error"},
        {KY_E_REACHED_END, "Reached end"},
        {KY_E_STORAGE, "Storage inaccessible"},
        {KY_E_BAD_PATHNAME, "Bad pathname"},
        {KY_E_INSECURE, "Connection insecure"},
        {KY_E_FILE_NOT_VALID, "File not valid"},
    };
    // The 25 rows above and the two empty slots 0x7017 and 0x7018 make 27, which spans 0x7000 to
    // 0x701A.
    EXPECT_EQ(27, g_ky_err_count);
    // Two codes are pinned by number, so an entry inserted before them cannot silently shift the
    // values.
    EXPECT_EQ(0x7005, KY_E_BUFFER_SPACE);
    EXPECT_EQ(0x701A, KY_E_FILE_NOT_VALID);
    EXPECT_EQ(8192, KY_PATH_MAX);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.text, text_of(c.code));
        // The table is indexed by the distance from KY_E_BASE, so 0x701A reads slot 26, the last
        // one.
        EXPECT_STREQ(c.text, g_ky_err_table[c.code - KY_E_BASE]);
    }
}

TEST(ErrText, UnusedSlotsGiveATerminatedEmptyText)
{
    for (int code : {0x7017, 0x7018}) {
        char buf[16];
        // With the buffer full of 'x', a terminator in the first byte proves that the call wrote
        // it.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(0, ky_err_text(code, buf, sizeof buf));
        EXPECT_EQ('\0', buf[0]) << std::hex << code;
    }
}

TEST(ErrText, CodesOutsideTheTableGiveTheSystemText)
{
    // 0x701B and 0x6FFF lie one step past either end of the table, where an off-by-one in the
    // range check would show.
    for (int code : {0x701B, 0x6FFF, ENOENT, EINVAL, -1, 0}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(std::string(strerror(code)), text_of(code));
    }
}

TEST(ErrText, LongTextIsCutAndStillSucceeds)
{
    // The size includes the terminator: 10 leaves nine bytes of text, and 1 leaves room for the
    // terminator alone.
    EXPECT_EQ("Insuffici", text_of(KY_E_BUFFER_SPACE, 10));
    EXPECT_EQ("", text_of(KY_E_BUFFER_SPACE, 1));
    EXPECT_EQ(std::string(strerror(0x6FFF)).substr(0, 7), text_of(0x6FFF, 8));
}

// True when text is whole UTF-8: no character cut at the end.
bool ends_on_boundary(const std::string &text)
{
    // The trim works through a mutable pointer and length, so it gets a copy. An unchanged length
    // means that no partial character was found at the end.
    std::string copy = text;
    size_t len = copy.size();
    return ky_utf8_trim_tail(copy.data(), &len) == 0 && len == text.size();
}

TEST(ErrText, TranslatedSystemTextIsCutOnACharacterBoundary)
{
    const char *old = std::getenv("LANGUAGE");
    // The value is copied because changing the environment may invalidate the pointer getenv
    // returned. After that, old serves just to tell unset from set.
    const std::string saved = old != nullptr ? old : "";
    setenv("LANGUAGE", "ru", 1);
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    char full[256];
    // The GNU strerror_r may return a pointer to its own text instead of filling the buffer, so
    // the returned pointer is the one to read.
    const std::string whole = strerror_r(0x6FFF, full, sizeof full);
    const bool translated = static_cast<unsigned char>(whole[0]) >= 0x80;
    // The nine cuts, for sizes 2 to 10, are gathered while the locale is active and checked after
    // it is restored, so neither a skip nor a failure there can leave it changed.
    std::string cuts[9];
    for (size_t size = 2; size < 11; ++size)
        cuts[size - 2] = text_of(0x6FFF, size);
    std::setlocale(LC_ALL, "C");
    if (old != nullptr)
        setenv("LANGUAGE", saved.c_str(), 1);
    else
        unsetenv("LANGUAGE");
    if (!translated)
        GTEST_SKIP() << "no translated system messages here (Debian package libc-l10n)";
    for (size_t size = 2; size < 11; ++size) {
        const std::string &cut = cuts[size - 2];
        SCOPED_TRACE(size);
        // The cut and its terminator must fit in size bytes. With two-byte characters and size 4,
        // three bytes are free and one whole character of two bytes remains.
        EXPECT_LT(cut.size(), size);
        EXPECT_GE(cut.size() + 2, size - 1); // at most one character dropped
        EXPECT_EQ(whole.substr(0, cut.size()), cut);
        EXPECT_TRUE(ends_on_boundary(cut));
    }
}

TEST(ErrText, MissingBufferOrNoRoomIsRefused)
{
    // The text shows whether a refused call touched the buffer.
    char buf[8] = "keep";
    EXPECT_EQ(EINVAL, ky_err_text(KY_E_BUFFER_SPACE, nullptr, 8));
    EXPECT_EQ(EINVAL, ky_err_text(KY_E_BUFFER_SPACE, buf, 0));
    EXPECT_STREQ("keep", buf);
    EXPECT_STREQ("Could not retrieve error message", ky_err_text_or_default(KY_E_BUFFER_SPACE, buf, 0));
    EXPECT_STREQ("Could not retrieve error message", ky_err_text_or_default(2, nullptr, 8));
    // On success the caller's own buffer comes back, hence the pointer comparison. Eight bytes
    // hold seven characters of "Internal error".
    EXPECT_EQ(buf, ky_err_text_or_default(KY_E_INTERNAL, buf, sizeof buf));
    EXPECT_STREQ("Interna", buf);
}

// Suspends nest, so two of them need two resumes. A surplus resume is refused and leaves the count
// at 0 instead of taking it below.
TEST_F(AssertSwitch, ResumeNeedsAMatchingSuspend)
{
    EXPECT_EQ(0, g_ky_asserts_suspended);
    EXPECT_EQ(EINVAL, ky_assert_resume());
    EXPECT_EQ(0, ky_assert_suspend());
    EXPECT_EQ(0, ky_assert_suspend());
    EXPECT_EQ(0, ky_assert_resume());
    EXPECT_EQ(0, ky_assert_resume());
    EXPECT_EQ(EINVAL, ky_assert_resume());
    EXPECT_EQ(0, g_ky_asserts_suspended);
}

TEST_F(AssertSwitch, SetModeTakesZeroToThree)
{
    EXPECT_EQ(EINVAL, ky_assert_set_mode(4));
    // A refused mode must leave the current one in place.
    EXPECT_EQ(3, g_ky_assert_mode);
    for (unsigned mode = 0; mode <= 3; ++mode) {
        EXPECT_EQ(0, ky_assert_set_mode(mode));
        EXPECT_EQ(static_cast<int>(mode), g_ky_assert_mode);
        EXPECT_EQ(0, ky_assert_hook_current_mode("f", 1));
    }
    ky_assert_hook();
    EXPECT_EQ(0, ky_assert_mode_hook("f", 1, 2));
}

// The macro leaves the enclosing function with its second argument when the condition is false, so
// a null argument gives EINVAL.
int guarded(const char *arg)
{
    KY_ASSERT_RETURN(arg != nullptr, EINVAL);
    return 0;
}

TEST_F(AssertSwitch, FailedChecksAreCountedOnlyWhileTheSwitchIsOff)
{
    // The counter belongs to the whole process, so the test measures growth from here, not an
    // absolute value.
    const int before = skipped();
    EXPECT_EQ(EINVAL, guarded(nullptr));
    EXPECT_EQ(nullptr, ky_str_ndup(nullptr, 4));
    EXPECT_EQ(before, skipped());

    // Turning the switch off does not turn the checks off: failed ones still return their error,
    // and are now counted too.
    g_ky_asserts_active = 0;
    EXPECT_EQ(EINVAL, guarded(nullptr));
    EXPECT_EQ(0, guarded("x"));
    EXPECT_EQ(nullptr, ky_str_ndup(nullptr, 4));
    EXPECT_EQ(0, KY_ASSERT(false));
    EXPECT_EQ(1, KY_ASSERT(true));
    // The three are guarded(nullptr), the null ky_str_ndup and KY_ASSERT(false). The two checks
    // that pass add nothing.
    EXPECT_EQ(before + 3, skipped());
}

} // namespace
