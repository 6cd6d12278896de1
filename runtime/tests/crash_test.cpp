// Tests of the signal-name table, the backtrace calls and the crash handler. Crashes
// happen in child processes: each must end by SIGABRT with its report in the log.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/uio.h>
#include <thread>
#include <vector>

#include <ky/crash.h>
#include <ky/hash.h>
#include <ky/log.h>

#include "log_state.h"
#include "log_test_support.h"

using logtest::run_child;

namespace {

// Refers to the vector returned by kytest::log_lines(). Tests that install kytest::capture_line
// clear it first and read it only after ky_log_close().
std::vector<std::string> &g_lines = kytest::log_lines();
// Set in the child before its log is opened, because the callback's one parameter is the text and
// leaves no room to pass a descriptor.
int g_report_fd = -1;

// Callback of a crashing child: every line goes straight to the parent.
int forward(const char *text)
{
    // Runs inside the crash handler: plain writes, nothing allocated.
    struct iovec parts[2] = {{const_cast<char *>(text), std::strlen(text)}, {const_cast<char *>("\n"), 1}};
    // One writev hands over the text and its newline in a single call, without joining them in a
    // buffer first.
    ssize_t ignored = writev(g_report_fd, parts, 2);
    (void)ignored;
    return 0;
}

// getline drops each newline and adds no empty element after a final one, so "a\nb\n" gives two
// lines and an empty text gives none. The line counts in the tests rely on this.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SignalNames, AgreeWithTheCLibrary)
{
    for (int signo = 1; signo <= 31; ++signo) {
        SCOPED_TRACE(signo);
        // The C library has abbreviations for these two numbers, but the table is expected not to,
        // so they must skip the comparison below.
        if (signo == 16 || signo == 30) {
            EXPECT_STREQ("UNKNOWN SIGNAL", ky_signal_name(signo));
            continue;
        }
        // The C library calls 29 "IO"; the table names it SIGPOLL.
        std::string expected = signo == SIGPOLL ? "SIGPOLL" : std::string("SIG") + sigabbrev_np(signo);
        EXPECT_EQ(expected, ky_signal_name(signo));
        // The name has to lead back to the same number, which ties the two look-ups together.
        EXPECT_EQ(signo, ky_signal_number(ky_signal_name(signo)));
    }
    // 0 and 32 are the direct neighbours of the tested range 1 to 31; -1 and 64 lie further out on
    // either side.
    for (int signo : {0, -1, 32, 64})
        EXPECT_STREQ("UNKNOWN SIGNAL", ky_signal_name(signo));
}

TEST(SignalNames, NumberLookUp)
{
    struct Case {
        const char *name;
        int number;
    };
    // The prefix "SIG" is optional and letter case is ignored. IOT is a second name for 6. "SIG"
    // alone leaves no name, "SIGSIGSEGV" shows that just one prefix is dropped, and "STKFLT" is
    // unknown here just as number 16 is above.
    const Case cases[] = {
        {"SIGSEGV", 11}, {"sigsegv", 11}, {"SEGV", 11},  {"segv", 11},    {"IOT", 6},    {"SIGIOT", 6},
        {"abrt", 6},     {"io", 29},      {"SIGPOLL", 29}, {"poll", 29},  {"HUP", 1},    {"SigSys", 31},
        {"SIG", -1},     {"SIGSEGVX", -1}, {"SEGVX", -1}, {"", -1},       {"STKFLT", -1}, {"SIGSIGSEGV", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, ky_signal_number(c.name));
    }
}

TEST(SignalNames, UnknownNameIsLogged)
{
    // Closing and clearing first means that the count of one below covers this look-up alone,
    // whatever earlier tests logged.
    ky_log_close();
    g_lines.clear();
    ASSERT_EQ(0, ky_log_init_callback(kytest::capture_line));
    EXPECT_EQ(-1, ky_signal_number("SIGNOPE"));
    ky_log_close();
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("ERR unrecognized signame SIGNOPE", g_lines[0]);
}

TEST(SignalNames, ExceptionsAreUnknownHere)
{
    EXPECT_STREQ("UNKNOWN EXCEPTION", ky_exception_name());
    EXPECT_EQ(-1, ky_exception_number());
}

TEST(Backtrace, HashIsTheLow32BitsOverTheFrameBytes)
{
    void *frames[32];
    uint32_t hash = 0;
    int count = ky_crash_backtrace(frames, 32, &hash);
    ASSERT_GT(count, 0);
    // Only the filled entries are hashed, not the whole array: 10 frames of 8-byte pointers make
    // 80 bytes. The cast keeps the low 32 bits of the result.
    EXPECT_EQ(static_cast<uint32_t>(ky_hash_fnv1a(frames, static_cast<size_t>(count) * sizeof(void *))), hash);

    void *again[32];
    // Zeroed so that a non-null first entry can only come from the call, which here also has to
    // accept a null hash pointer.
    std::memset(again, 0, sizeof again);
    EXPECT_GT(ky_crash_backtrace(again, 32, nullptr), 0);
    EXPECT_NE(nullptr, again[0]);
    // The stack is deeper than two frames, so the count must stop at the capacity given.
    EXPECT_EQ(2, ky_crash_backtrace(again, 2, nullptr));
}

TEST(Backtrace, TextKeepsWhatStandsBeforeThePosition)
{
    char buf[16384];
    std::memset(buf, 'p', 100);
    // This marker sits exactly at the start position. If the call began one byte late, the 'z'
    // would survive and the match of the first line below would fail.
    buf[100] = 'z';
    size_t pos = 100;
    ASSERT_EQ(0, ky_crash_backtrace_text(buf, sizeof buf, &pos));
    std::string text(buf);
    EXPECT_EQ(std::string(100, 'p'), text.substr(0, 100));
    // The position must end on the terminator, so that a further append would continue right
    // behind the last newline.
    EXPECT_EQ(text.size(), pos);
    ASSERT_EQ('\n', text.back());

    auto lines = split_lines(text.substr(100));
    ASSERT_GE(lines.size(), 2u);
    std::smatch m;
    // Group 1 takes in the whole run of addresses. Each one is "0x", 16 digits and a blank, 19
    // characters in all.
    std::regex hash_line("Backtrace hash:0x[0-9a-f]+ ((0x[0-9a-f]{16} )+)");
    ASSERT_TRUE(std::regex_match(lines[0], m, hash_line)) << lines[0];
    // A run of 190 characters means 10 addresses, so 10 frame lines must follow the hash line.
    size_t addresses = m[1].str().size() / 19;
    ASSERT_EQ(addresses, lines.size() - 1);
    // Frame numbers are padded to two columns, " 0" up to "10" and beyond; std::stoi skips the
    // leading blank.
    std::regex frame_line("([ 0-9]{2}):0x([0-9a-f]{16})( .*)?");
    bool named = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_TRUE(std::regex_match(lines[i], m, frame_line));
        EXPECT_EQ(static_cast<int>(i - 1), std::stoi(m[1].str()));
        // The frame's address is the one the hash line listed at the same place.
        size_t first = lines[0].find(' ', std::strlen("Backtrace hash:")) + 1;
        // The search for the blank starts behind "Backtrace hash:", since that label contains a
        // blank itself. For i = 3 the address starts 38 characters after the first one, and 18
        // characters leave out its trailing blank.
        EXPECT_EQ(lines[0].substr(first + (i - 1) * 19, 18), "0x" + m[2].str());
        // Looks for two words at the end of the line, the second with a signed offset. One such
        // frame is enough, as not every address has to resolve to a symbol.
        if (std::regex_search(lines[i], std::regex(" \\S+ \\S+\\+-?[0-9]+$")))
            named = true;
    }
    EXPECT_TRUE(named) << "no frame was resolved to a symbol with an offset";
}

TEST(Backtrace, TextWithoutPositionStartsAtTheBuffer)
{
    char buf[8192];
    // If a null position meant appending, this text would still stand at the front.
    std::strcpy(buf, "old text");
    ASSERT_EQ(0, ky_crash_backtrace_text(buf, sizeof buf, nullptr));
    EXPECT_TRUE(logtest::starts_with(buf, "Backtrace hash:0x"));
    EXPECT_EQ(EINVAL, ky_crash_backtrace_text(nullptr, 10, nullptr));
}

TEST(Backtrace, SmallBufferIsCutNotOverrun)
{
    // The sanitizer build catches any write past the end.
    for (size_t size : {1u, 20u, 64u, 300u}) {
        SCOPED_TRACE(size);
        // The heap block is exactly as long as the size passed, so even one byte too many falls
        // outside it.
        std::vector<char> buf(size, 'q');
        size_t pos = 0;
        // Cutting the text is no error. The position stays below the size because the terminator
        // needs a byte: with size 1 it can only be 0.
        EXPECT_EQ(0, ky_crash_backtrace_text(buf.data(), size, &pos));
        EXPECT_LT(pos, size);
        EXPECT_EQ('\0', buf[pos]);
    }
}

TEST(Backtrace, LogLinesAreErrLines)
{
    ky_log_close();
    g_lines.clear();
    ASSERT_EQ(0, ky_log_init_callback(kytest::capture_line));
    ky_log_backtrace();
    ky_log_close();
    ASSERT_GE(g_lines.size(), 2u);
    EXPECT_TRUE(logtest::starts_with(g_lines[0], "ERR Backtrace hash:0x")) << g_lines[0];
    // The hash line of the log's 1024-byte buffer holds at most 52 whole addresses.
    EXPECT_LE(g_lines[0].size(), 4u + 1023u);
    EXPECT_TRUE(logtest::starts_with(g_lines[1], "ERR  0:0x")) << g_lines[1];
}

// Judges by form: SA_SIGINFO set and a non-null action. After signal(signo, SIG_DFL) the flag is
// gone and the answer is false.
bool handler_is_ours(int signo)
{
    struct sigaction current;
    sigaction(signo, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction != nullptr;
}

TEST(CrashHandler, InstallsOnceUntilReset)
{
    // Signal dispositions belong to the whole process, so they are changed in a child. Findings
    // are collected as text, because a failed expectation there would not count in the parent.
    auto r = run_child([](int report) {
        std::string out;
        ky_crash_handler_reset();
        ky_crash_handler_install();
        for (int signo : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT}) {
            if (!handler_is_ours(signo))
                out += "not installed for " + std::to_string(signo) + "\n";
        }
        struct sigaction current;
        sigaction(SIGSEGV, nullptr, &current);
        // The C library adds its own restorer flag to what it reports.
        constexpr int kRestorer = 0x04000000;
        if ((current.sa_flags & ~kRestorer) != SA_SIGINFO)
            out += "flags other than SA_SIGINFO\n";
        // Two signals that the handler does not serve stand in for the full mask.
        if (!sigismember(&current.sa_mask, SIGTERM) || !sigismember(&current.sa_mask, SIGUSR1))
            out += "mask not full\n";
        // Puts the default action back without telling the library. An install that remembers its
        // first run must leave it there; only the reset further down lets the handler return.
        signal(SIGSEGV, SIG_DFL);
        ky_crash_handler_install();
        if (handler_is_ours(SIGSEGV))
            out += "second install ran again\n";
        ky_crash_handler_reset();
        ky_crash_handler_install();
        if (!handler_is_ours(SIGSEGV))
            out += "install after reset did nothing\n";
        logtest::write_report(report, out);
    });
    ASSERT_TRUE(logtest::exited_cleanly(r));
    EXPECT_EQ("", r.report);
}

// The parameter is the number of the signal the child raises.
class CrashSignal : public ::testing::TestWithParam<int> {};

TEST_P(CrashSignal, ReportGoesToTheLogAndTheProcessAborts)
{
    int signo = GetParam();
    auto r = run_child([signo](int report) {
        // The descriptor must be in place before the callback is, or a line would be written to
        // -1. The child never calls ky_crash_handler_install() itself; opening the log is its only
        // library call before the signal.
        g_report_fd = report;
        ky_log_init_callback(forward);
        raise(signo);
        // Reached only if raise() returns; the text then shows up in the failure message of the
        // parent.
        logtest::write_report(report, "survived the signal\n");
    });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT)) << r.report;
    auto lines = split_lines(r.report);
    ASSERT_GE(lines.size(), 3u) << r.report;
    EXPECT_EQ(std::string("ERR Process received signal ") + ky_signal_name(signo) + "(" + std::to_string(signo) + ")",
              lines[0]);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("ERR Backtrace hash:0x[0-9a-f]+ (0x[0-9a-f]{16} )+")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("ERR  0:0x[0-9a-f]{16}.*"))) << lines[2];
}

// The suffix function gives readable test names such as SEGV in place of an index.
INSTANTIATE_TEST_SUITE_P(HandledSignals, CrashSignal, ::testing::Values(SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST(CrashHandler, RealFaultIsReported)
{
    // The store in this child is volatile, as the compiler could otherwise drop a write that
    // nobody reads, and no fault would occur.
    auto r = run_child([](int report) {
        g_report_fd = report;
        ky_log_init_callback(forward);
        // A page without access: a real fault that no sanitizer intercepts first.
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int *>(page) = 1;
    });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT)) << r.report;
    EXPECT_TRUE(logtest::starts_with(r.report, "ERR Process received signal SIGSEGV(11)\nERR Backtrace hash:0x"))
        << r.report;
}

TEST(CrashHandler, StaysInstalledAfterClose)
{
    auto r = run_child([](int report) {
        g_report_fd = report;
        ky_log_init_callback(forward);
        // With the log closed the handler must still end the process by SIGABRT, but no line may
        // reach the callback any more, hence the empty report.
        ky_log_close();
        raise(SIGSEGV);
    });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT));
    EXPECT_EQ("", r.report);
}

} // namespace

namespace {

// Crashes of a process whose log is a file: the report reaches the file, also when
// the fault strikes while a line holds the log's lock.
class CrashFileTest : public logtest::LogDirTest {
protected:
    std::string log_path() const { return tmp / "crash.log"; }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        // The log is opened as crash.log, yet its lines are read from crash.0.log: the file name
        // gets a number before the extension.
        for (const auto &line : split_lines(kytest::read_file(tmp / "crash.0.log"))) {
            // Cuts everything up to and including the first "] ", so that comparisons do not
            // depend on the line's prefix. A line without that mark is kept whole.
            size_t end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }
    // Opens the log in a child, runs the given step there and then raises SIGSEGV. Locks, threads
    // and environment changes made by the step stay out of the parent. Exit code 3 means that the
    // log could not be opened.
    logtest::ChildResult crash_with(const std::function<void()> &before)
    {
        std::string path = log_path();
        return run_child([path, before](int) {
            if (ky_log_init(KY_LOG_TYPE_FILE, path.c_str()) != 0)
                _exit(3);
            before();
            raise(SIGSEGV);
        });
    }
    // The index names the line where the report must start: 1 after one ordinary line, 0 when
    // nothing was logged before.
    void expect_report(const std::vector<std::string> &lines, size_t at)
    {
        ASSERT_GE(lines.size(), at + 3);
        EXPECT_EQ("ERR Process received signal SIGSEGV(11)", lines[at]);
        EXPECT_TRUE(logtest::starts_with(lines[at + 1], "ERR Backtrace hash:0x")) << lines[at + 1];
        EXPECT_TRUE(logtest::starts_with(lines[at + 2], "ERR  0:0x")) << lines[at + 2];
    }
};

TEST_F(CrashFileTest, ReportIsWrittenAndFlushed)
{
    auto r = crash_with([] { ky_log_msg("before the fault"); });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT));
    auto lines = texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("LOG before the fault", lines[0]);
    expect_report(lines, 1);
}

TEST_F(CrashFileTest, FaultWhileTheSameThreadHoldsTheLineLock)
{
    // The lock is never released, so a handler that waited for it without limit would hang the
    // child.
    auto r = crash_with([] { pthread_mutex_lock(&ky::log::g_line_lock); });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT)) << "the handler hung or did not abort";
    expect_report(texts(), 0);
}

TEST_F(CrashFileTest, FaultWhileAnotherThreadHoldsTheLineLock)
{
    auto r = crash_with([] {
        int taken[2];
        if (pipe(taken) != 0)
            _exit(4);
        // The thread must be detached, since destroying a joinable std::thread ends the process.
        // It then sleeps in pause() with the lock still held.
        std::thread([done = taken[1]] {
            pthread_mutex_lock(&ky::log::g_line_lock);
            char one = 1;
            ssize_t ignored = write(done, &one, 1);
            (void)ignored;
            pause();
        }).detach();
        // Wait until the other thread holds the lock.
        char got;
        if (read(taken[0], &got, 1) != 1)
            _exit(5);
    });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT)) << "the handler hung or did not abort";
    expect_report(texts(), 0);
}

TEST_F(CrashFileTest, CrashLinesKeepTheLocalTimeOfNormalLines)
{
    auto r = crash_with([] {
        // Three hours east of UTC, so a UTC stamp would stand out.
        setenv("TZ", "<+03>-3", 1);
        // Makes the new zone known to the time functions before the first line is stamped; not all
        // of them need to read TZ again by themselves.
        tzset();
        ky_log_msg("local");
    });
    ASSERT_TRUE(logtest::killed_by(r, SIGABRT));
    auto raw = split_lines(kytest::read_file(tmp / "crash.0.log"));
    ASSERT_GE(raw.size(), 2u);
    // Reads the first 19 characters, date and time. timegm treats both stamps as UTC, which is
    // fine because only their difference is used.
    auto stamp = [](const std::string &line) {
        struct tm tm = {};
        strptime(line.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        return timegm(&tm);
    };
    // A crash line stamped in UTC would differ by 3 hours, 10800 seconds, far beyond the 60
    // allowed for a slow run.
    EXPECT_LE(std::llabs(static_cast<long long>(stamp(raw[1]) - stamp(raw[0]))), 60) << raw[0] << "\n" << raw[1];
}

} // namespace
