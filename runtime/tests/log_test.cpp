// Tests of the log's front: the switches and their gates, the entry points' results
// and errno, the refusal of unknown levels, and the callback mode that other suites
// use to capture lines.
#include <gtest/gtest.h>

#include "test_support.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <string>
#include <vector>

#include <ky/log.h>

#include "log_state.h"

namespace {

// Shared with the capture callback from the test support, so lines from an earlier test or case
// stay here until cleared.
std::vector<std::string> &g_lines = kytest::log_lines();

// Writes to the same list as the usual capture but with a prefix, so a test can tell which of the
// two callbacks received a line.
int other_capture(const char *text)
{
    g_lines.emplace_back(std::string("other:") + text);
    return 0;
}

// Exposes the result of ky_log_vwrite(). The ordinary entry points return 0 even for a dropped or
// refused line, so error codes have to be checked through this one.
int vwrite(ky_log_level level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = ky_log_vwrite(level, fmt, ap);
    va_end(ap);
    return rc;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A log left open by an earlier test would turn the next set-up into a call without
        // effect, so it is closed first.
        ky_log_close();
        ky_log_set_enabled(1);
        ky_log_set_debug(0);
        g_lines.clear();
    }
    void TearDown() override
    {
        ky_log_close();
        ky_log_set_enabled(1);
        ky_log_set_debug(0);
    }
    void open_capture() { ASSERT_EQ(0, ky_log_init_callback(kytest::capture_line)); }
};

// Early lines are lost and not kept for later: the list is still empty once a callback is in
// place. ky_log_err() hides this behind 0, while the direct call gives EINVAL.
TEST_F(LogTest, NothingIsWrittenBeforeSetUp)
{
    EXPECT_EQ(0, ky_log_err("lost %d", 1));
    EXPECT_EQ(EINVAL, vwrite(KY_LOG_LEVEL_ERR, "lost"));
    open_capture();
    EXPECT_TRUE(g_lines.empty());
}

enum class Entry { Err, Msg, Dbg, AtErr, AtLog, AtDbg };

struct GateCase {
    int enabled;
    int debug;
    Entry entry;
    const char *expected; // null: nothing written
};

// Each branch expects 0 whether or not the switches let the line through; the caller finds out
// from the captured lines. The argument 1 turns "m%d" into "m1".
void emit(Entry entry)
{
    switch (entry) {
    case Entry::Err: EXPECT_EQ(0, ky_log_err("m%d", 1)); break;
    case Entry::Msg: EXPECT_EQ(0, ky_log_msg("m%d", 1)); break;
    case Entry::Dbg: EXPECT_EQ(0, ky_log_dbg("m%d", 1)); break;
    case Entry::AtErr: EXPECT_EQ(0, ky_log_at_level(KY_LOG_LEVEL_ERR, "m%d", 1)); break;
    case Entry::AtLog: EXPECT_EQ(0, ky_log_at_level(KY_LOG_LEVEL_LOG, "m%d", 1)); break;
    case Entry::AtDbg: EXPECT_EQ(0, ky_log_at_level(KY_LOG_LEVEL_DBG, "m%d", 1)); break;
    }
}

// The main switch outranks debug: with enabled 0 and debug 1 even DBG stays silent. Debug affects
// DBG lines alone, both through ky_log_dbg() and through ky_log_at_level().
TEST_F(LogTest, SwitchesGateEveryEntryPoint)
{
    const GateCase cases[] = {
        {1, 0, Entry::Err, "ERR m1"},   {1, 0, Entry::Msg, "LOG m1"},   {1, 0, Entry::Dbg, nullptr},
        {1, 0, Entry::AtErr, "ERR m1"}, {1, 0, Entry::AtLog, "LOG m1"}, {1, 0, Entry::AtDbg, nullptr},
        {1, 1, Entry::Dbg, "DBG m1"},   {1, 1, Entry::AtDbg, "DBG m1"}, {1, 1, Entry::Err, "ERR m1"},
        {0, 1, Entry::Err, nullptr},    {0, 1, Entry::Msg, nullptr},    {0, 1, Entry::Dbg, nullptr},
        {0, 1, Entry::AtErr, nullptr},  {0, 1, Entry::AtDbg, nullptr},
    };
    open_capture();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " debug " << c.debug << " entry "
                                        << static_cast<int>(c.entry));
        g_lines.clear();
        ky_log_set_enabled(c.enabled);
        ky_log_set_debug(c.debug);
        emit(c.entry);
        if (c.expected) {
            // Stops here when nothing was captured, because the next line reads the first element.
            ASSERT_EQ(1u, g_lines.size());
            EXPECT_EQ(c.expected, g_lines[0]);
        } else {
            EXPECT_TRUE(g_lines.empty());
        }
    }
}

TEST_F(LogTest, SwitchGettersAndSettersRoundTrip)
{
    ky_log_set_enabled(0);
    EXPECT_EQ(0, ky_log_get_enabled());
    ky_log_set_debug(1);
    EXPECT_EQ(1, ky_log_get_debug());
    ky_log_set_debug_level(7);
    EXPECT_EQ(7, g_dbg_level);
    // The fixture resets the two switches but not this level, so the test puts it back itself.
    ky_log_set_debug_level(0);
}

// Covers three ways through the log: no set-up, a delivered line and a line stopped by the debug
// gate. Each uses a different errno value, so a leftover from the step before cannot pass the
// check.
TEST_F(LogTest, ErrnoSurvivesWrittenAndDroppedLines)
{
    errno = EDOM;
    ky_log_err("before set-up");
    EXPECT_EQ(EDOM, errno);
    open_capture();
    // Set after open_capture(), so that whatever the set-up does to errno cannot disturb the
    // check.
    errno = ERANGE;
    ky_log_msg("written");
    EXPECT_EQ(ERANGE, errno);
    ASSERT_EQ(1u, g_lines.size());
    errno = ENOENT;
    ky_log_dbg("dropped");
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(LogTest, UnknownLevelsAreRefusedAfterTheGates)
{
    open_capture();
    // With debug off, level 3 would be stopped by the gate and give 0, so debug is turned on to
    // reach the check of the level itself.
    ky_log_set_debug(1);
    for (int level : {3, 7, -1, 1000}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(EINVAL, vwrite(static_cast<ky_log_level>(level), "x"));
        EXPECT_EQ(0, ky_log_at_level(static_cast<ky_log_level>(level), "x"));
    }
    EXPECT_TRUE(g_lines.empty());
    // Above LOG without debug the gate answers first, as for DBG.
    ky_log_set_debug(0);
    EXPECT_EQ(0, vwrite(static_cast<ky_log_level>(3), "x"));
    // With the main switch off, even -1 gives 0, although the loop above got EINVAL for it.
    ky_log_set_enabled(0);
    EXPECT_EQ(0, vwrite(static_cast<ky_log_level>(-1), "x"));
}

// 4095 MiB is 4293918720 bytes, which still fits in 32 bits; 4096 MiB would be exactly 2^32.
// Values outside the range leave the limit as it was.
TEST_F(LogTest, MaxSizeAcceptsOneTo4095Megabytes)
{
    struct Case {
        int mb;
        uint64_t expected;
    };
    const uint64_t start = 10485760;
    const Case cases[] = {
        {4095, 4293918720ull}, {0, start}, {4096, start}, {-1, start}, {1, 1048576}, {20, 20971520},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mb);
        // Restored for each case, so a refused value is seen to keep the start value and not the
        // result of the case before.
        g_log_max_size = start;
        ky_log_set_max_size_mb(c.mb);
        EXPECT_EQ(c.expected, g_log_max_size);
    }
    g_log_max_size = start;
}

// A missing callback gives EINVAL through ky_log_init() but ERANGE through ky_log_init_callback();
// both leave the log free for a later set-up. The final two lines show that the callback changes
// only after a close, and that "closed" reached neither one.
TEST_F(LogTest, CallbackSetUpRules)
{
    EXPECT_EQ(EINVAL, ky_log_init(KY_LOG_TYPE_CALLBACK, nullptr));
    EXPECT_EQ(KY_LOG_TYPE_NONE, g_log_mode);
    EXPECT_EQ(ERANGE, ky_log_init_callback(nullptr));
    EXPECT_EQ(KY_LOG_TYPE_NONE, g_log_mode);

    open_capture();
    // A second set-up succeeds without effect.
    EXPECT_EQ(0, ky_log_init_callback(other_capture));
    EXPECT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, "-"));
    ky_log_err("first");
    ky_log_close();
    ky_log_err("closed");
    ASSERT_EQ(0, ky_log_init_callback(other_capture));
    ky_log_err("second");
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ("ERR first", g_lines[0]);
    EXPECT_EQ("other:ERR second", g_lines[1]);
}

// The callback gets at most 4095 characters: "LOG " and 4091 x's, two more than a file line holds.
// Equal lines are delivered each time.
TEST_F(LogTest, CallbackLinesAreCutAndNotCounted)
{
    open_capture();
    std::string big(5000, 'x');
    ky_log_msg("%s", big.c_str());
    ky_log_msg("same");
    ky_log_msg("same");
    ASSERT_EQ(3u, g_lines.size());
    EXPECT_EQ("LOG " + std::string(4091, 'x'), g_lines[0]);
    EXPECT_EQ("LOG same", g_lines[2]);
}

TEST_F(LogTest, UnformattableCallbackLineIsReported)
{
    open_capture();
    const char *old = setlocale(LC_CTYPE, nullptr);
    // Copied at once, because the next setlocale() call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    setlocale(LC_CTYPE, "C");
    // A wide character that the C locale cannot encode makes the formatter fail.
    EXPECT_EQ(KY_E_LOG_MESSAGE, vwrite(KY_LOG_LEVEL_ERR, "%lc", static_cast<wint_t>(0x263A)));
    setlocale(LC_CTYPE, saved.c_str());
    EXPECT_TRUE(g_lines.empty());
}

// The debug switch outlives the close, while the echo level goes back to -1, which means no echo.
// The fixture's TearDown() turns debug off again.
TEST_F(LogTest, CloseResetsTheEchoLevelOnly)
{
    ky_log_set_stderr_level(2);
    ky_log_set_debug(1);
    open_capture();
    ky_log_close();
    EXPECT_EQ(-1, g_log_stderr_level);
    EXPECT_EQ(1, ky_log_get_debug());
    EXPECT_EQ(KY_LOG_TYPE_NONE, g_log_mode);
}

} // namespace
