// Tests of the log's set-up and sinks on real files in a temporary directory: the
// exact file line, repeat counting, cuts, the echo to standard error, the path
// rules and their failures; the system log and its UDP fallback in private
// namespaces against real listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

#include <ky/log.h>

#include "log_state.h"
#include "log_test_support.h"

using kytest::read_file;
using logtest::run_child;
using logtest::starts_with;

namespace {

// An unsigned of 32 bits takes at most eight hex digits, so the buffer has room to spare. For
// 0x1a2b the padded form is "00001a2b" and the plain one "1a2b".
std::string hex(unsigned value, bool padded)
{
    char buf[16];
    snprintf(buf, sizeof buf, padded ? "%08x" : "%x", value);
    return buf;
}

// Keeps the low bits of the thread handle that fit an unsigned. It describes the calling thread,
// so a test must call it on the same thread that wrote the line.
unsigned thread_field()
{
    return static_cast<unsigned>(pthread_self());
}

// A final newline ends the last line and does not add an empty one: "a\nb\n" gives two entries. An
// unfinished tail still counts as a line, and empty lines in the middle are kept, so the size of
// the result can be compared with the expected number of log lines.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text of a file line after its header, or "" when the header is not of the
// exact form with this process's id and this thread's field.
std::string after_header(const std::string &line, bool padded_thread = true)
{
    // The process id is unpadded hex. The thread field is padded to eight digits unless the caller
    // expects the short form used after a count line.
    std::string fields = "[" + hex(static_cast<unsigned>(getpid()), false) + "-" + hex(thread_field(), padded_thread) + "] ";
    std::regex header("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    // The date, the time and their two spaces take 10 + 1 + 8 + 1 = 20 characters. The length test
    // comes first because compare() throws when its start lies past the end of the line.
    if (line.size() < 20 || !std::regex_match(line.substr(0, 20), header) || line.compare(20, fields.size(), fields) != 0)
        return "";
    return line.substr(20 + fields.size());
}

// The given name "app.log" is written as "app.0.log", which is why log_text() reads the numbered
// name unless told otherwise.
class LogFileTest : public logtest::LogDirTest {
protected:
    std::string path(const std::string &name) const { return tmp / name; }
    std::string log_text(const std::string &name = "app.0.log") const { return read_file(path(name)); }
};

TEST_F(LogFileTest, LineHasTheExactHeaderAndText)
{
    // The clock is read on both sides of the whole log session, so the stamp in the line can be
    // checked against a range instead of one exact second.
    time_t before = time(nullptr);
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    EXPECT_EQ(getpid(), g_log_pid);
    ky_log_msg("hello %d", 42);
    ky_log_close();
    time_t after = time(nullptr);

    std::string text = log_text();
    ASSERT_EQ(text, log_text("app.log")) << "the plain name must be a link to the numbered file";
    ASSERT_EQ('\n', text.back());
    auto lines = split_lines(text);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("LOG hello 42", after_header(lines[0])) << lines[0];

    struct tm tm;
    ASSERT_TRUE(strptime(lines[0].substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm));
    // The parsed text says nothing about daylight saving time; -1 makes mktime work it out for
    // that date, where a leftover value could shift the result by an hour.
    tm.tm_isdst = -1;
    time_t stamped = mktime(&tm);
    EXPECT_GE(stamped, before - 2);
    EXPECT_LE(stamped, after + 2);
}

// Eight calls give five lines. The first "same" is written and the next four are held back as a
// count, which comes out as its own line once a differing message arrives. The level is part of
// the comparison: "LOG different", "ERR different" and "LOG different" are three separate lines.
TEST_F(LogFileTest, EqualLinesAreCountedThenReported)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    for (int i = 0; i < 5; ++i)
        ky_log_msg("same");
    ky_log_msg("different");
    ky_log_err("different");
    ky_log_msg("different");
    ky_log_close();

    auto lines = split_lines(log_text());
    ASSERT_EQ(5u, lines.size()) << log_text();
    EXPECT_EQ("LOG same", after_header(lines[0]));
    // The count line carries no header, so it is compared whole and not through after_header().
    EXPECT_EQ("Last message repeated 4 times", lines[1]);
    // After a count line the thread field is not zero-padded.
    EXPECT_EQ("LOG different", after_header(lines[2], false)) << lines[2];
    EXPECT_EQ("ERR different", after_header(lines[3]));
    EXPECT_EQ("LOG different", after_header(lines[4]));
}

TEST_F(LogFileTest, RepeatCountSaturates)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    ky_log_msg("same");
    // Jumps close to the limit instead of logging two billion lines. It is done after the first
    // "same", so that a remembered line exists for the next two to match: one raises the count to
    // INT_MAX, the other must leave it there and not overflow the int.
    g_log_repeat_count = INT_MAX - 1;
    ky_log_msg("same");
    ky_log_msg("same");
    EXPECT_EQ(INT_MAX, g_log_repeat_count);
    ky_log_msg("next");
    ky_log_close();
    auto lines = split_lines(log_text());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Last message repeated " + std::to_string(INT_MAX) + " times", lines[1]);
}

// The text after the header is cut to 4093 characters: "LOG " takes 4, leaving 4089 of the 5000
// x's. The newline survives the cut, or "after" would run on in the same line instead of being the
// second one.
TEST_F(LogFileTest, LongMessageIsCut)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    std::string big(5000, 'x');
    ky_log_msg("%s", big.c_str());
    ky_log_msg("after");
    ky_log_close();
    auto lines = split_lines(log_text());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("LOG " + std::string(4089, 'x'), after_header(lines[0]));
    EXPECT_EQ("LOG after", after_header(lines[1]));
}

// The echo has its own threshold, apart from the file: 0 lets ERR through but not LOG, -1 turns it
// off, and 2 admits DBG. The file receives all four messages whatever the threshold, and the
// echoed lines have no header.
TEST_F(LogFileTest, EchoToStandardErrorFollowsTheLevel)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    std::string echoed;
    {
        logtest::StderrCapture capture(path("stderr.txt"));
        ky_log_set_stderr_level(0);
        ky_log_err("to both");
        ky_log_msg("file only");
        ky_log_set_stderr_level(-1);
        ky_log_err("no echo");
        ky_log_set_stderr_level(2);
        // The debug switch is needed as well as the echo level, since it decides whether a DBG
        // line is produced at all.
        ky_log_set_debug(1);
        ky_log_dbg("debug echo");
        // text() puts the real standard error back before it reads the file, so it has to come
        // after the last message meant for the capture.
        echoed = capture.text();
    }
    ky_log_close();
    EXPECT_EQ("ERR to both\nDBG debug echo\n", echoed);
    EXPECT_EQ(4u, split_lines(log_text()).size());
}

// With "-" as the path there is no file descriptor, and lines go out without a header. The second
// "again" equals the line before and is held back, while "hidden" is dropped because debug is off.
TEST_F(LogFileTest, DashWritesStandardErrorOnly)
{
    std::string echoed;
    {
        logtest::StderrCapture capture(path("stderr.txt"));
        ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, "-"));
        ky_log_msg("plain %s", "text");
        ky_log_err("again");
        ky_log_err("again");
        ky_log_dbg("hidden");
        // The text is taken before ky_log_close(), so the comparison below covers just what the
        // four messages themselves wrote.
        echoed = capture.text();
    }
    EXPECT_EQ(-1, g_log_fd);
    EXPECT_EQ(1, g_log_stderr_only);
    ky_log_close();
    EXPECT_EQ(0, g_log_stderr_only);
    EXPECT_EQ("LOG plain text\nERR again\n", echoed);
}

// A colon followed by digits sets the size limit in MiB and is removed from the name, even when
// other text follows, as in "app:5.log". Without digits straight after it the colon stays part of
// the name. Zero and 536870912 leave the limit at its earlier value of 10 MiB, while 536870911 is
// still accepted.
TEST_F(LogFileTest, SizeSuffixIsTakenOffThePath)
{
    struct Case {
        const char *given;
        const char *file; // the numbered file that must appear
        uint64_t size;
    };
    const uint64_t mib = 1048576;
    const Case cases[] = {
        {"app.log:20", "app.0.log", 20 * mib},
        {"app.log:0", "app.0.log", 10 * mib},
        {"app.log:536870911", "app.0.log", 536870911ull * mib},
        {"app.log:536870912", "app.0.log", 10 * mib},
        {"app.log:4294967297", "app.0.log", 1 * mib}, // only the low 32 bits count
        {"app:5.log", "app.0.log", 5 * mib},
        {"app.log:", "app.0.log:", 10 * mib},
        {"app.log:x1", "app.0.log:x1", 10 * mib},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        // Several cases expect the same "app.0.log", so each one needs its own directory; a file
        // left by the case before would satisfy the stat() below.
        kytest::TempDir dir;
        // Refused sizes leave the limit untouched, so it is put back to the default first;
        // otherwise 536870911 MiB would carry over into the next case.
        g_log_max_size = 10 * mib;
        ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, (dir / c.given).c_str()));
        EXPECT_EQ(c.size, g_log_max_size);
        ky_log_close();
        struct stat st;
        EXPECT_EQ(0, stat((dir / c.file).c_str(), &st));
    }
}

// These failures happen before the log takes on a mode, so the mode stays NONE and another set-up
// can follow without a close. That differs from a file that cannot be opened, where the mode is
// kept.
TEST_F(LogFileTest, EarlyFailuresLeaveNoLogSetUp)
{
    struct Case {
        std::string path;
        bool missing;
        int code;
    };
    // The path is 1 + 8188 + 2 = 8191 characters, one below the length that is refused outright;
    // adding the number to the file name is what makes it too long.
    std::string long_dir = "/" + std::string(8188, 'd') + "/x";
    const Case cases[] = {
        {"", true, EINVAL},
        {"/" + std::string(8192, 'p'), false, ENAMETOOLONG}, // longer than 8192
        {"/" + std::string(8191, 'p'), false, ENAMETOOLONG}, // 8192 exactly: the copy cuts
        {long_dir, false, ENAMETOOLONG},                     // fits, its numbered name does not
    };
    for (const auto &c : cases) {
        // Traces the length, as the paths themselves run to thousands of characters.
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(c.code, ky_log_init(KY_LOG_TYPE_FILE, c.missing ? nullptr : c.path.c_str()));
        EXPECT_EQ(KY_LOG_TYPE_NONE, g_log_mode);
    }
    // The log is still free for a set-up that works.
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    EXPECT_EQ(KY_LOG_TYPE_FILE, g_log_mode);
    EXPECT_GE(g_log_fd, 0);
}

// A numbered name that is no regular file of the log's own is refused, never
// followed or opened for good: a symbolic link, and a FIFO with or without a reader
// (without one, a blocking open would hang the set-up for ever).
TEST_F(LogFileTest, UnopenableFileKeepsTheModeAndDropsLines)
{
    enum class Planted { link, fifo, fifo_with_reader };
    const struct {
        const char *name;
        Planted planted;
    } cases[] = {
        {"symbolic link", Planted::link},
        {"FIFO with a reader", Planted::fifo_with_reader},
        {"FIFO", Planted::fifo},
    };
    const std::string target = path("elsewhere.txt");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ky_log_close();
        reset_state();
        ::unlink(path("app.0.log").c_str());
        int reader = -1;
        if (c.planted == Planted::link) {
            ASSERT_EQ(0, symlink(target.c_str(), path("app.0.log").c_str()));
        } else {
            ASSERT_EQ(0, mkfifo(path("app.0.log").c_str(), 0600));
        }
        if (c.planted == Planted::fifo_with_reader) {
            reader = ::open(path("app.0.log").c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        std::string said;
        int rc;
        {
            logtest::StderrCapture capture(path("stderr.txt"));
            rc = ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str());
            ky_log_err("dropped");
            said = capture.text();
        }
        EXPECT_EQ(EINVAL, rc);
        EXPECT_EQ("Cannot open log file: " + path("app.0.log") + "\n", said);
        EXPECT_EQ(KY_LOG_TYPE_FILE, g_log_mode);
        EXPECT_EQ(-1, g_log_fd);
        EXPECT_EQ(getpid(), g_log_pid);
        struct stat st;
        EXPECT_NE(0, stat(target.c_str(), &st)) << "the link's target was created";
        if (reader >= 0) {
            char byte;
            // End of file at once: nothing reached the FIFO and no writer holds it.
            EXPECT_EQ(0, ::read(reader, &byte, 1));
            ::close(reader);
        }
    }
    // Later set-ups are without effect until the log is closed.
    struct stat st;
    EXPECT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("other.log").c_str()));
    EXPECT_NE(0, stat(path("other.0.log").c_str(), &st));
    ky_log_close();
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("other.log").c_str()));
    EXPECT_EQ(0, stat(path("other.0.log").c_str(), &st));
}

// For "/app.log" the directory part before the last slash is empty, which explains the message
// that ends in a space and the ENOENT: opening an empty path fails that way for root too.
TEST_F(LogFileTest, DirectoryThatCannotBeOpenedIsReported)
{
    std::string said;
    int rc;
    {
        logtest::StderrCapture capture(path("stderr.txt"));
        rc = ky_log_init(KY_LOG_TYPE_FILE, "/app.log");
        said = capture.text();
    }
    EXPECT_EQ(ENOENT, rc);
    EXPECT_EQ("Error opening log directory \n", said);
    EXPECT_EQ(KY_LOG_TYPE_FILE, g_log_mode);
}

// While a log is set up, further set-ups return 0 and change nothing, whichever type they ask for.
// "first" therefore lands in one.log, and two.log gets its line only after the close.
TEST_F(LogFileTest, SecondSetUpKeepsTheFirst)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("one.log").c_str()));
    EXPECT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("two.log").c_str()));
    EXPECT_EQ(0, ky_log_init(KY_LOG_TYPE_SYSLOG, nullptr));
    ky_log_msg("first");
    ky_log_close();
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("two.log").c_str()));
    ky_log_msg("second");
    ky_log_close();
    EXPECT_EQ("LOG first", after_header(split_lines(log_text("one.log")).at(0)));
    EXPECT_EQ("LOG second", after_header(split_lines(log_text("two.log")).at(0)));
}

// Close-on-exec matters when the process starts another program; a plain fork still shares the
// descriptor, as the next test relies on.
TEST_F(LogFileTest, DescriptorIsNotInherited)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    EXPECT_TRUE(fcntl(g_log_fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(LogFileTest, ForkedChildWritesTheParentsId)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    // The child ends through _exit() without closing the log, so the line must have reached the
    // file by the time ky_log_msg() returns.
    auto r = run_child([](int) { ky_log_msg("from the child"); });
    ASSERT_TRUE(logtest::exited_cleanly(r));
    ky_log_close();
    auto lines = split_lines(log_text());
    ASSERT_EQ(1u, lines.size());
    // The thread field differs in the child; the id is the parent's.
    std::string fields = "[" + hex(static_cast<unsigned>(getpid()), false) + "-";
    // The bracket starts at offset 20, right after the date and time. The compared text stops at
    // the dash, so the thread field is left out; after_header() would insist on it.
    EXPECT_EQ(20u, lines[0].find(fields)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("] LOG from the child"));
}

// Closing forgets both the descriptor and the mode. A message after it is dropped without opening
// the file again, so the file still has one line.
TEST_F(LogFileTest, CloseFlushesAndForgetsTheFile)
{
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, path("app.log").c_str()));
    ky_log_msg("kept");
    ky_log_flush();
    ky_log_close();
    EXPECT_EQ(-1, g_log_fd);
    EXPECT_EQ(KY_LOG_TYPE_NONE, g_log_mode);
    ky_log_msg("after close");
    EXPECT_EQ(1u, split_lines(log_text()).size());
}

// What a child in private namespaces found; "SKIP ..." when it could not enter them.
void expect_namespace_report(const logtest::ChildResult &r)
{
    // GTEST_SKIP returns from this helper and not from the test, so callers make it their last
    // statement. An empty report means that no check failed.
    if (starts_with(r.report, "SKIP "))
        GTEST_SKIP() << "private namespaces unavailable: " << r.report.substr(5);
    EXPECT_TRUE(logtest::exited_cleanly(r));
    EXPECT_EQ("", r.report);
}

// A failure comes back as text that equals no expected message, so the reason shows up in the
// report. The buffer is larger than the 4095-byte cut, which lets an overlong datagram be seen as
// such.
std::string receive(int socket)
{
    char buf[8192];
    ssize_t n = recv(socket, buf, sizeof buf, 0);
    return n < 0 ? std::string("<recv failed: ") + strerror(errno) + ">" : std::string(buf, static_cast<size_t>(n));
}

// Thirty seconds is below the 60-second bound of run_child(), so a single missing datagram ends as
// a reported failure and not as a killed child.
void set_receive_timeout(int socket)
{
    struct timeval bound = {30, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

// Assertions made in a forked child would not reach the parent's test result, so failures are
// collected as text and sent through the report descriptor. The body goes on after a failed check.
void check(std::string &out, bool ok, const std::string &what)
{
    if (!ok)
        out += what + "\n";
}

// The private /dev is empty, so there is no /dev/log and the log falls back to UDP on the loopback
// address. The number in front is facility times 8 plus severity: local2 is 18, so errors are 18 *
// 8 + 3 = 147, information 150 and debug 151.
TEST(LogSyslogTest, UdpFallbackSendsExactDatagrams)
{
    auto r = logtest::run_in_namespaces([](int report) {
        std::string out;
        int rx = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(514);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The listener is bound before anything is logged, because a datagram sent to a port
        // without a receiver is lost.
        check(out, bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind 514");
        set_receive_timeout(rx);

        check(out, ky_log_init(KY_LOG_TYPE_SYSLOG, nullptr) == 0, "set-up");
        check(out, g_log_udp_mode == 1 && g_log_udp_ready == 1, "UDP mode not taken");
        ky_log_err("hello %d", 5);
        std::string got = receive(rx);
        check(out, got == "<147>ERR hello 5", "ERR datagram: " + got);
        ky_log_msg("info");
        got = receive(rx);
        check(out, got == "<150>LOG info", "LOG datagram: " + got);
        ky_log_set_debug(1);
        ky_log_dbg("detail");
        got = receive(rx);
        check(out, got == "<151>DBG detail", "DBG datagram: " + got);
        // Unlike the file, the system log gets equal messages one by one, with no count line.
        ky_log_msg("same");
        ky_log_msg("same");
        check(out, receive(rx) == "<150>LOG same" && receive(rx) == "<150>LOG same", "repeats are sent");

        std::string big(5000, 'y');
        ky_log_err("%s", big.c_str());
        got = receive(rx);
        // The whole datagram is limited to 4095 bytes: "<147>" takes 5 and "ERR " takes 4, leaving
        // 4086 of the 5000 y's.
        check(out, got.size() == 4095 && got == "<147>ERR " + std::string(4086, 'y'),
              "long datagram of " + std::to_string(got.size()) + " bytes");

        // A failed send is reported on standard error; the next line opens a new
        // socket. A pipe put in the socket's place makes the send fail for sure.
        int pipe_fds[2];
        // dup2() closes the socket and puts the pipe under the same number, so the log's own state
        // still says ready until it tries to send.
        check(out, pipe(pipe_fds) == 0 && dup2(pipe_fds[0], g_log_udp_socket) == g_log_udp_socket, "pipe");
        {
            logtest::StderrCapture capture("/tmp/kylog-udp-stderr.txt");
            ky_log_err("lost");
            std::string said = capture.text();
            check(out, starts_with(said, "Error writing to syslog UDP port, errno="), "send failure: " + said);
        }
        // Only /dev is replaced in the private namespace, so this file lies in the machine's real
        // /tmp and has to be removed.
        unlink("/tmp/kylog-udp-stderr.txt");
        check(out, g_log_udp_socket == -1 && g_log_udp_ready == 0, "socket kept after a failed send");
        // Receiving "back" next shows two things: the socket was opened anew, and "lost" was not
        // kept for a later attempt.
        ky_log_err("back");
        got = receive(rx);
        check(out, got == "<147>ERR back", "after reopening: " + got);
        ky_log_close();
        check(out, g_log_udp_socket == -1, "close keeps the socket");
        logtest::write_report(report, out);
    });
    expect_namespace_report(r);
}

TEST(LogSyslogTest, SystemLoggerGetsFacilityLocal2AndPid)
{
    auto r = logtest::run_in_namespaces([](int report) {
        std::string out;
        int rx = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        // The socket must exist before the log is opened, since a missing /dev/log is what selects
        // UDP.
        check(out, bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind /dev/log");
        set_receive_timeout(rx);

        // Zero is no process's own id, so the checks can tell that ky_log_open_syslog() leaves the
        // field alone while ky_log_init() fills it in.
        g_log_pid = 0;
        check(out, ky_log_open_syslog("kytest") == 0, "open");
        check(out, g_log_udp_mode == 0, "UDP mode with /dev/log present");
        check(out, g_log_pid == 0, "open_syslog recorded the process id");
        ky_log_msg("hi %s", "there");
        std::string got = receive(rx);
        std::string tail = "kytest[" + std::to_string(getpid()) + "]: LOG hi there";
        // The system logger puts a time stamp between the priority and the name, so just the two
        // ends are compared. The size test comes before the subtraction, which would wrap around
        // for a message shorter than the tail.
        check(out, starts_with(got, "<150>") && got.size() >= tail.size() &&
                       got.compare(got.size() - tail.size(), tail.size(), tail) == 0,
              "LOG message: " + got);
        // Without this close the following ky_log_init() would return 0 without effect, and the
        // process id would stay 0.
        ky_log_close();

        check(out, ky_log_init(KY_LOG_TYPE_SYSLOG, nullptr) == 0, "init");
        check(out, g_log_pid == getpid(), "init did not record the process id");
        ky_log_err("failure");
        got = receive(rx);
        check(out, starts_with(got, "<147>") && got.find("ERR failure") != std::string::npos, "ERR message: " + got);
        ky_log_close();
        logtest::write_report(report, out);
    });
    expect_namespace_report(r);
}

TEST(LogDefaultDirTest, BareNameGoesUnderTheInstallationDirectory)
{
    auto r = logtest::run_in_namespaces([](int report) {
        // Covers /opt with an empty tmpfs inside the private mount namespace, so the machine's own
        // /opt is not touched. A refused mount is reported as a skip, which
        // expect_namespace_report() understands.
        if (mount("tmpfs", "/opt", "tmpfs", MS_RDONLY, "mode=0755") != 0) {
            logtest::write_report(report, std::string("SKIP tmpfs on /opt: ") + strerror(errno));
            return;
        }
        std::string out;
        // A directory that cannot be made leaves no log set up (root is refused
        // by a read-only mount, not by permissions).
        int rc = ky_log_init(KY_LOG_TYPE_FILE, "app.log:5");
        check(out, rc == EROFS, "read-only set-up: " + std::to_string(rc));
        check(out, g_log_mode == KY_LOG_TYPE_NONE, "mode kept after an unusable directory");
        // Leaving out MS_RDONLY makes the same mount writable. As it is still empty, the second
        // set-up has to create the directories down to var/log itself.
        check(out, mount(nullptr, "/opt", nullptr, MS_REMOUNT, "mode=0755") == 0, "remount");
        rc = ky_log_init(KY_LOG_TYPE_FILE, "app.log:5");
        check(out, rc == 0, "set-up: " + std::to_string(rc));
        // The stored path has lost its ":5" and is the plain name, while the lines go to the
        // numbered file read below.
        check(out, std::string(g_log_path) == "/opt/kelvory/var/log/app.log", std::string("path ") + g_log_path);
        check(out, g_log_max_size == 5ull * 1048576, "size");
        ky_log_msg("placed");
        ky_log_close();
        std::string text = read_file("/opt/kelvory/var/log/app.0.log");
        check(out, text.find("] LOG placed\n") != std::string::npos, "file: " + text);
        check(out, read_file("/opt/kelvory/var/log/app.log") == text, "plain name");
        logtest::write_report(report, out);
    });
    expect_namespace_report(r);
}

} // namespace
