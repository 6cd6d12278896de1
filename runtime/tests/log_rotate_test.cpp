// Tests of the file log's rotation ring on real directories: the position found from
// the files present, the moves on a full file, the plain name kept as a link to the
// current file, and whole, unique lines while several threads write across rotations.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <ky/log.h>

#include "log_state.h"
#include "log_test_support.h"

using kytest::read_file;

namespace {

ino_t inode_of(const std::string &path)
{
    struct stat st;
    // stat follows links, so a plain name linked to a numbered file gives that file's inode. Zero
    // stands for a missing file, which lets callers test existence and identity with one function.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

class LogRotateTest : public logtest::LogDirTest {
protected:
    std::string numbered(int n, const std::string &base = "app", const std::string &ext = ".log") const
    {
        return tmp / (base + "." + std::to_string(n) + ext);
    }
    void touch(const std::string &name, size_t size = 1) const
    {
        int fd = ::open((tmp / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data, so a file of several megabytes costs
        // almost nothing.
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        ::close(fd);
    }
    void init(const std::string &name = "app.log") const
    {
        ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, (tmp / name).c_str()));
        ASSERT_GE(g_log_fd, 0);
    }
    // The digit of the numbered file the log writes to, or -1.
    int current(const std::string &base = "app", const std::string &ext = ".log") const
    {
        struct stat st;
        // Asks the open descriptor rather than a name, because the question is where the log
        // really writes. The inode is then matched against the ten possible names.
        if (g_log_fd < 0 || fstat(g_log_fd, &st) != 0)
            return -1;
        for (int n = 0; n < 10; ++n) {
            if (inode_of(numbered(n, base, ext)) == st.st_ino)
                return n;
        }
        return -1;
    }
    std::set<int> present() const
    {
        std::set<int> digits;
        for (int n = 0; n < 10; ++n) {
            if (inode_of(numbered(n)) != 0)
                digits.insert(n);
        }
        return digits;
    }
    // Makes the size check find the open file full (it must hold a byte), then
    // restores the limit.
    static void rotate_now()
    {
        uint64_t limit = g_log_max_size;
        // With a limit of 1 a file holding any byte is full, while an empty one is not. Tests
        // therefore write a message before they call this.
        g_log_max_size = 1;
        EXPECT_EQ(0, ky_log_check_size());
        g_log_max_size = limit;
    }
};

TEST_F(LogRotateTest, EmptyDirectoryStartsAtZeroAndMovesToOne)
{
    init();
    EXPECT_EQ(0, current());
    EXPECT_EQ(inode_of(numbered(0)), inode_of(tmp / "app.log"));
    // Created after init, so it had no influence on the start position. It lies just past the next
    // position and must be deleted to keep a gap after the current file.
    touch("app.2.log");
    ky_log_msg("first");
    rotate_now();
    EXPECT_EQ(1, current());
    EXPECT_EQ(0u, inode_of(numbered(2))) << "the file after the new position must go";
    EXPECT_EQ(inode_of(numbered(1)), inode_of(tmp / "app.log"));
    ky_log_msg("second");
    ky_log_close();
    EXPECT_NE(std::string::npos, read_file(numbered(0)).find("LOG first"));
    EXPECT_NE(std::string::npos, read_file(numbered(1)).find("LOG second"));
}

TEST_F(LogRotateTest, PositionIsFoundFromTheFilesPresent)
{
    // The current file is the one whose successor, counted modulo 10, is missing. For 0, 1, 7, 8,
    // 9 that is 1, since 2 is absent while 9 is followed by 0; for 1 to 9 it is 9, since 0 is
    // absent.
    struct Case {
        std::vector<int> files;
        int expected;
    };
    const Case cases[] = {
        {{0, 1, 2}, 2},
        {{3, 4}, 4},
        {{0, 1, 7, 8, 9}, 1}, // wrapped
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
        {{0, 1, 2, 3, 4, 6, 7, 8, 9}, 4},
        {{6}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.files));
        // Each case needs its own directory, as files left from the previous one would change the
        // gap.
        kytest::TempDir dir;
        for (int n : c.files)
            close(::open((dir / ("app." + std::to_string(n) + ".log")).c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, (dir / "app.log").c_str()));
        // current() looks in the fixture's directory, so the inode is compared by hand here.
        struct stat st;
        ASSERT_EQ(0, fstat(g_log_fd, &st));
        EXPECT_EQ(st.st_ino, inode_of(dir / ("app." + std::to_string(c.expected) + ".log")));
        // A current file with room is taken as it is: the plain name is not made.
        EXPECT_EQ(0u, inode_of(dir / "app.log"));
        ky_log_close();
    }
}

TEST_F(LogRotateTest, OnlyExactNumberedNamesCount)
{
    for (const char *noise : {"app.x.log", "app.10.log", "app.0.log.bak", "xapp.0.log", "app.0.logx", "app.5", "app.log.3"})
        touch(noise);
    init();
    EXPECT_EQ(0, current());
    ky_log_close();

    // For a name without an extension the digit comes last: app.3 belongs to the ring, but
    // app.3.log does not.
    kytest::TempDir plain;
    for (const char *name : {"app.x", "app.10", "app.3", "app.3.log"})
        close(::open((plain / name).c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, (plain / "app").c_str()));
    struct stat st;
    ASSERT_EQ(0, fstat(g_log_fd, &st));
    EXPECT_EQ(st.st_ino, inode_of(plain / "app.3"));
}

TEST_F(LogRotateTest, FullCurrentFileAtSetUpMovesOn)
{
    // Two MiB exceed the limit set by the :1 suffix on the name. The gap at 4 makes 3 the current
    // file, so set-up moves to 4 and removes 5 to open the next gap.
    touch("app.3.log", 2 * 1048576);
    touch("app.5.log");
    ASSERT_EQ(0, ky_log_init(KY_LOG_TYPE_FILE, (tmp / "app.log:1").c_str()));
    EXPECT_EQ(4, current());
    EXPECT_EQ(0u, inode_of(numbered(5)));
    EXPECT_EQ(inode_of(numbered(4)), inode_of(tmp / "app.log"));
}

TEST_F(LogRotateTest, RingWrapsKeepingNineFilesAndTheLink)
{
    init();
    // Twenty-five moves pass the end of the ring twice. At i = 8 the log moves to 9 and 0 is
    // deleted; at i = 9 it moves to 0 and 1 is deleted. One digit is always free, hence at most
    // nine files.
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        ky_log_msg("line %d", i);
        rotate_now();
        ASSERT_EQ((i + 1) % 10, current());
        EXPECT_LE(present().size(), 9u);
        EXPECT_EQ(0u, present().count((i + 2) % 10));
        EXPECT_EQ(inode_of(numbered(current())), inode_of(tmp / "app.log"));
        // Nothing but the ring and the plain name: no side names left behind.
        for (const auto &name : dir_names(tmp.path()))
            EXPECT_TRUE(std::regex_match(name, std::regex("app(\\.[0-9])?\\.log"))) << name;
    }
}

TEST_F(LogRotateTest, SizeIsCheckedAfter64KiBWritten)
{
    init();
    g_log_max_size = 100000;
    std::string pad(80, 'z');
    int i = 0;
    // The count bounds the loop: 10000 lines with 80 bytes of padding are far beyond the limit, so
    // a log that never rotates fails the check below instead of hanging.
    while (current() == 0 && i < 10000)
        ky_log_msg("%06d %s", i++, pad.c_str());
    ASSERT_EQ(1, current());
    struct stat st;
    ASSERT_EQ(0, stat(numbered(0).c_str(), &st));
    // The size is not checked on every line, so the file may pass the limit by what is written
    // between two checks, 65536 bytes, plus a margin for the last write.
    EXPECT_GE(st.st_size, 100000);
    EXPECT_LE(st.st_size, 100000 + 65536 + 4352);
}

TEST_F(LogRotateTest, SecondWriterFollowsTheRingWithoutRelinking)
{
    init();
    ky_log_msg("mine");
    // Another process moved the ring on to 1 meanwhile.
    touch("app.1.log", 0);
    // The line already written is longer than 10 bytes, so the check finds app.0.log full and goes
    // to the existing app.1.log.
    g_log_max_size = 10;
    EXPECT_EQ(0, ky_log_check_size());
    EXPECT_EQ(1, current());
    // The plain name still leads to file 0: a writer that finds the next file already there leaves
    // the link to whoever made that file.
    EXPECT_EQ(inode_of(numbered(0)), inode_of(tmp / "app.log"));
}

TEST_F(LogRotateTest, PlainFileOfItsOwnIsKeptAsOld)
{
    {
        std::FILE *f = std::fopen((tmp / "app.log").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("older log\n", f);
        std::fclose(f);
    }
    init();
    // A regular file under the plain name is not part of the ring, so it is moved aside before the
    // link takes its place.
    EXPECT_EQ("older log\n", read_file(tmp / "app.log.old"));
    EXPECT_EQ(inode_of(numbered(0)), inode_of(tmp / "app.log"));
    ky_log_msg("new");
    rotate_now();
    // A plain name that links into the ring is replaced, never kept.
    EXPECT_EQ("older log\n", read_file(tmp / "app.log.old"));
    EXPECT_EQ(inode_of(numbered(1)), inode_of(tmp / "app.log"));
}

TEST_F(LogRotateTest, ThreadsWritingAcrossRotationsLoseNoLine)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    init();
    // Small enough to force several rotations, yet large enough for the ring: 12000 lines of
    // roughly 80 bytes are about 1 MB, or some seven files. If ten were needed, the oldest would
    // be deleted and its lines would count as lost.
    g_log_max_size = 150000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads already run.
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ky_log_msg("t%d n%05d %s", t, i, "payload-payload-payload-payload");
        });
    }
    for (auto &w : writers)
        w.join();
    ky_log_close();

    std::set<int> files = present();
    ASSERT_GT(files.size(), 2u) << "the test must cross rotations";
    // Pairs of thread and line number. A repeated pair fails at once, so a final size of 8 * 1500
    // proves that no line is missing.
    std::set<std::pair<int, int>> seen;
    std::regex line("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[[0-9a-f]+-[0-9a-f]{8}\\] LOG t(\\d) n(\\d{5}) "
                    "payload-payload-payload-payload");
    for (int n : files) {
        std::string text = read_file(numbered(n));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            ASSERT_NE(std::string::npos, end) << "torn last line in file " << n;
            std::string one = text.substr(start, end - start);
            std::smatch m;
            // The whole line has to match, so two messages mixed together or a line cut at a
            // rotation would be noticed.
            ASSERT_TRUE(std::regex_match(one, m, line)) << one;
            EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << "twice: " << one;
            start = end + 1;
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

} // namespace
