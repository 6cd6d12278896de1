// Tests of the descriptor cells and file calls: flag translation observed on
// the real descriptor, the cell invariant, the three failure log lines, and the
// file-information record against stat(2).
#include "test_support.h"

#include <ky/file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using kytest::TempDirLogTest;
using kytest::log_lines;

// Plain system calls read the file, so the result does not depend on the calls under test. A file
// that cannot be opened gives an empty string, the same as an empty file, so a comparison with ""
// does not prove that the file exists.
std::string slurp(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return out;
}

// Existing content is replaced. The function returns void because the ASSERT macros leave it with
// a bare return, and such a failure ends this helper but not the test that called it.
void put(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

// Restores the process umask after a test that sets it.
class UmaskGuard {
public:
    // umask sets the new mask and returns the previous one, so a single call both saves and
    // replaces it.
    explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
    ~UmaskGuard() { umask(old_); }

private:
    mode_t old_;
};

class FileTest : public TempDirLogTest {};

TEST_F(FileTest, CellsStartClosed)
{
    // Starting from 5 shows that init writes the closed value -1 itself.
    ky_fd fd = 5;
    EXPECT_EQ(0, ky_fd_init(&fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(0, ky_fd_is_open(&fd));
    EXPECT_EQ(0, ky_fd_is_open(nullptr));
    EXPECT_EQ(-1, ky_fd_get(&fd));
    fd = 0;
    EXPECT_EQ(1, ky_fd_is_open(&fd)) << "descriptor 0 is an open descriptor";
}

// Bit 0x1 asks for reading, 0x2 for writing and 0x4 for appending. With neither access bit the
// file opens for reading, and 0x10 and 0x20 change nothing seen here. So 0x37 contains 0x3 and 0x4
// and gives O_RDWR with O_APPEND.
TEST_F(FileTest, FlagWordTranslation)
{
    put(at("f"), "data");
    struct Case {
        unsigned flags;
        int access;
        bool append;
    } cases[] = {
        {0x0, O_RDONLY, false},  {0x10, O_RDONLY, false}, {0x20, O_RDONLY, false},
        {0x1, O_RDONLY, false},  {0x2, O_WRONLY, false},  {0x3, O_RDWR, false},
        {0x4, O_RDONLY, true},   {0x6, O_WRONLY, true},   {0x37, O_RDWR, true},
    };
    for (const auto &c : cases) {
        ky_fd fd = -1;
        ASSERT_EQ(0, ky_file_open(at("f").c_str(), &fd, c.flags, 0)) << std::hex << c.flags;
        int fl = fcntl(fd, F_GETFL);
        // The access mode is a small number, not a set of bits, and O_RDONLY is 0, so it has to be
        // masked with O_ACCMODE and compared whole.
        EXPECT_EQ(c.access, fl & O_ACCMODE) << std::hex << c.flags;
        EXPECT_EQ(c.append, (fl & O_APPEND) != 0) << std::hex << c.flags;
        EXPECT_EQ(0, fl & O_NONBLOCK);
        // Close-on-exec is a flag of the descriptor, not of the open file, so it is read with
        // F_GETFD where the others came from F_GETFL.
        EXPECT_EQ(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << "no close-on-exec is added";
        EXPECT_EQ(0, ky_file_close(&fd));
    }
    EXPECT_EQ("data", slurp(at("f"))) << "no flag word without TRUNC may cut the file";
}

TEST_F(FileTest, OpenRwCreatesUnlessNoCreate)
{
    UmaskGuard mask(022);
    // A cell holding 3 shows that a failed open resets it to -1 and does not leave a stale number
    // behind.
    ky_fd fd = 3;
    // KY_FILE_NO_CREATE is passed in place of the permission bits, so a missing file gives ENOENT
    // and is not created.
    EXPECT_EQ(ENOENT, ky_file_open_rw(at("missing").c_str(), &fd, KY_FILE_NO_CREATE));
    EXPECT_EQ(-1, fd);
    EXPECT_FALSE(ky_file_exists(at("missing").c_str(), 0));

    // With the mask 022 set above, the requested 0666 becomes 0644.
    ASSERT_EQ(0, ky_file_open_rw(at("made").c_str(), &fd, 0666));
    EXPECT_EQ(O_RDWR, fcntl(fd, F_GETFL) & O_ACCMODE);
    ky_file_close(&fd);
    struct stat st;
    ASSERT_EQ(0, stat(at("made").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777) << "mode less the umask";

    put(at("old"), "keep");
    // On an existing file the same marker still gives a read-write descriptor, and the content
    // survives the open.
    ASSERT_EQ(0, ky_file_open_rw(at("old").c_str(), &fd, KY_FILE_NO_CREATE));
    EXPECT_EQ(O_RDWR, fcntl(fd, F_GETFL) & O_ACCMODE);
    ky_file_close(&fd);
    EXPECT_EQ("keep", slurp(at("old")));
}

TEST_F(FileTest, TruncAppendAndReadWrappers)
{
    put(at("f"), "0123456789");
    ky_fd fd = -1;
    uint64_t n = 0;

    ASSERT_EQ(0, ky_file_open_append(at("f").c_str(), &fd, 0644));
    // The position goes to the start on purpose: a descriptor in append mode moves to the end
    // before each write, so "ab" must land after the 9 and not over the 01.
    ASSERT_EQ(0, ky_file_seek(&fd, 0, SEEK_SET));
    ASSERT_EQ(0, ky_filewrite(&fd, "ab", 2, &n));
    EXPECT_EQ(2u, n);
    ky_file_close(&fd);
    EXPECT_EQ("0123456789ab", slurp(at("f"))) << "append never truncates and writes at the end";

    // Truncation happens in the open itself, since nothing is written before the file is found
    // empty.
    ASSERT_EQ(0, ky_file_open_trunc(at("f").c_str(), &fd, 0644));
    EXPECT_EQ(O_WRONLY, fcntl(fd, F_GETFL) & O_ACCMODE);
    ky_file_close(&fd);
    EXPECT_EQ("", slurp(at("f")));

    EXPECT_EQ(ENOENT, ky_file_open_read(at("none").c_str(), &fd));
    EXPECT_EQ(-1, fd);
    EXPECT_FALSE(ky_file_exists(at("none").c_str(), 0)) << "the read wrapper never creates";
}

TEST_F(FileTest, ReadToEndOfFile)
{
    put(at("f"), "xyz");
    ky_fd fd = -1;
    ASSERT_EQ(0, ky_file_open_read(at("f").c_str(), &fd));
    char buf[8];
    // The odd start value shows that the call stores the count. It must read 3 first, then 0 at
    // the end of the file, which is a success and leaves no log line.
    uint64_t n = 99;
    ASSERT_EQ(0, ky_fileread(&fd, buf, sizeof buf, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0, ky_fileread(&fd, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(log_lines().empty());
    ky_file_close(&fd);
}

TEST_F(FileTest, FailuresThatLog)
{
    ky_fd fd = -1;
    ASSERT_EQ(0, ky_file_open_trunc(at("w").c_str(), &fd, 0644));
    char buf[4];
    // The count is set to 7 before the calls so that the zero seen after a failure must have been
    // stored by the call.
    uint64_t n = 7;
    EXPECT_EQ(EBADF, ky_fileread(&fd, buf, sizeof buf, &n)) << "read on a write-only cell";
    EXPECT_EQ(0u, n);
    ky_file_close(&fd);

    ky_fd closed = -1;
    EXPECT_EQ(EBADF, ky_file_seek(&closed, 12345, SEEK_SET));
    n = 7;
    EXPECT_EQ(EBADF, ky_file_pwrite(&closed, "a", 1, 0, &n));
    EXPECT_EQ(0u, n);
    n = 7;
    EXPECT_EQ(EBADF, ky_filewrite(&closed, "a", 1, &n)) << "a plain write fails without a line";
    EXPECT_EQ(0u, n);

    // Four calls fail but three lines are expected, because the plain write reports its error
    // through the return value alone. Whole lines are compared in order, so an extra, missing or
    // reordered line fails the test. Error 9 is EBADF on Linux.
    std::vector<std::string> expected = {
        "ERR ky_fileread: read failed. error=9",
        "ERR ky_file_seek: seek to 12345 failed. error=9",
        "ERR ky_file_pwrite: pwrite64 failed. error=9",
    };
    EXPECT_EQ(expected, log_lines());
}

TEST_F(FileTest, PwriteKeepsThePosition)
{
    put(at("f"), "0123456789");
    ky_fd fd = -1;
    ASSERT_EQ(0, ky_file_open_rw(at("f").c_str(), &fd, KY_FILE_NO_CREATE));
    // The position is 2 while the pwrite goes to offset 6, so the next read must return the '2' at
    // offset 2. Had the write moved the position, the read would return the '8' at offset 8.
    ASSERT_EQ(0, ky_file_seek(&fd, 2, SEEK_SET));
    uint64_t n = 0;
    ASSERT_EQ(0, ky_file_pwrite(&fd, "XY", 2, 6, &n));
    EXPECT_EQ(2u, n);
    char c = 0;
    ASSERT_EQ(0, ky_fileread(&fd, &c, 1, &n));
    EXPECT_EQ('2', c) << "pwrite must not move the position";
    // One byte before the end is the '9' at offset 9, which also shows that the file still has ten
    // bytes.
    ASSERT_EQ(0, ky_file_seek(&fd, -1, SEEK_END));
    ASSERT_EQ(0, ky_fileread(&fd, &c, 1, &n));
    EXPECT_EQ('9', c);
    // Cutting to four bytes drops the overwritten part as well, which leaves "0123".
    ASSERT_EQ(0, ky_file_truncate(&fd, 4));
    ASSERT_EQ(0, ky_file_sync(&fd));
    ky_file_close(&fd);
    EXPECT_EQ("0123", slurp(at("f")));
}

TEST_F(FileTest, CloseAndSyncRules)
{
    ky_fd fd = -1;
    ASSERT_EQ(0, ky_file_open_trunc(at("f").c_str(), &fd, 0644));
    EXPECT_EQ(0, ky_file_close(&fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(0, ky_file_close(&fd)) << "a closed cell is nothing to do";
    EXPECT_EQ(EINVAL, ky_file_close(nullptr));
    // The same closed cell gives EINVAL from sync but EBADF from truncate below, so callers cannot
    // test for one common code.
    EXPECT_EQ(EINVAL, ky_file_sync(&fd)) << "EINVAL, not EBADF, for a closed cell";
    EXPECT_EQ(EINVAL, ky_file_sync(nullptr));
    EXPECT_EQ(EBADF, ky_file_truncate(&fd, 0));
}

TEST_F(FileTest, FailedCloseStillEmptiesTheCell)
{
    // A descriptor number that is not open makes close fail; the cell must not
    // keep it, or a retry could close whatever reuses that number later.
    int spare = open("/dev/null", O_RDONLY);
    ASSERT_GE(spare, 0);
    // Opening and closing at once yields a number that was valid a moment ago and is free now, so
    // the close through the cell must fail with EBADF.
    close(spare);
    ky_fd fd = spare;
    EXPECT_EQ(EBADF, ky_file_close(&fd));
    EXPECT_EQ(-1, fd);
}

TEST_F(FileTest, StatFollowsLinksUnlessAsked)
{
    ASSERT_EQ(0, mkdir(at("d").c_str(), 0755));
    ASSERT_EQ(0, symlink(at("d").c_str(), at("ld").c_str()));
    // The target "gone" is never created, so following this link fails while looking at the link
    // itself works.
    ASSERT_EQ(0, symlink(at("gone").c_str(), at("dangling").c_str()));

    ky_file_info info;
    ASSERT_EQ(0, ky_file_stat(at("ld").c_str(), &info, 0));
    EXPECT_EQ(KY_FILE_TYPE_DIR, info.type);
    ASSERT_EQ(0, ky_file_stat(at("ld").c_str(), &info, KY_STAT_NOFOLLOW));
    EXPECT_EQ(KY_FILE_TYPE_LNK, info.type);
    EXPECT_EQ(ENOENT, ky_file_stat(at("dangling").c_str(), &info, 0));
    // The additional bit 0x10 must not disturb the no-follow request.
    EXPECT_EQ(0, ky_file_stat(at("dangling").c_str(), &info, KY_STAT_NOFOLLOW | 0x10));

    // The existence check follows links too, so a dangling link counts as missing unless
    // KY_STAT_NOFOLLOW is given.
    EXPECT_EQ(0, ky_file_exists(at("dangling").c_str(), 0));
    EXPECT_EQ(1, ky_file_exists(at("dangling").c_str(), KY_STAT_NOFOLLOW));
    EXPECT_EQ(1, ky_file_exists(at("ld").c_str(), 0));
}

TEST_F(FileTest, FifoSocketAndFailedQuery)
{
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock = at("sock");
    // sun_path is a short fixed array. The strict comparison leaves room for the terminator, which
    // the copy below includes with its size + 1.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(0, bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr));
    // bind created the socket's directory entry, and it stays after the descriptor is closed, so
    // the path can still be queried.
    close(s);

    ky_file_info info;
    ASSERT_EQ(0, ky_file_stat(at("fifo").c_str(), &info, 0));
    EXPECT_EQ(KY_FILE_TYPE_FIFO, info.type);
    ASSERT_EQ(0, ky_file_stat(sock.c_str(), &info, 0));
    EXPECT_EQ(KY_FILE_TYPE_SOCK, info.type);
    ASSERT_EQ(0, ky_file_stat("/dev/null", &info, 0));
    EXPECT_EQ(KY_FILE_TYPE_CHR, info.type);

    ky_file_info before;
    // The fill pattern makes a write by the failing calls visible when the two records are
    // compared byte by byte.
    memset(&before, 0xA5, sizeof before);
    info = before;
    EXPECT_EQ(ENOENT, ky_file_stat(at("none").c_str(), &info, 0));
    EXPECT_EQ(0, memcmp(&before, &info, sizeof info)) << "a failed query leaves the record";
    ky_fd closed = -1;
    EXPECT_EQ(EBADF, ky_file_fstat(&closed, &info));
    EXPECT_EQ(0, memcmp(&before, &info, sizeof info));
}

// Times are compared in whole seconds, against the tv_sec part of the system's values. The text in
// what names the path in a failure message.
void expect_matches_stat(const ky_file_info &info, const struct stat &st, const std::string &what)
{
    EXPECT_EQ(static_cast<uint64_t>(st.st_ino), info.inode) << what;
    EXPECT_EQ(st.st_size, info.size) << what;
    EXPECT_EQ(st.st_mode, info.mode) << what;
    EXPECT_EQ(st.st_uid, info.uid) << what;
    EXPECT_EQ(st.st_gid, info.gid) << what;
    EXPECT_EQ(st.st_ctim.tv_sec, info.ctime) << what;
    EXPECT_EQ(st.st_mtim.tv_sec, info.mtime) << what;
    EXPECT_EQ(st.st_atim.tv_sec, info.atime) << what;
    EXPECT_EQ(st.st_nlink, info.nlink) << what;
}

TEST_F(FileTest, RecordMatchesStat)
{
    put(at("f"), "twelve bytes");
    // The second name raises the link count to 2, which is checked at the end of the test, so the
    // field is seen with a value other than 1.
    ASSERT_EQ(0, link(at("f").c_str(), at("hard").c_str()));
    // The leading 4 is the set-user-ID bit. It shows that the mode is carried whole and not
    // reduced to the nine permission bits.
    ASSERT_EQ(0, chmod(at("f").c_str(), 04751));
    ASSERT_EQ(0, mkdir(at("d").c_str(), 0700));
    for (const std::string &p : {at("f"), at("d"), tmp.path(), std::string("/dev/null")}) {
        struct stat st;
        ASSERT_EQ(0, stat(p.c_str(), &st));
        ky_file_info info;
        // With the record filled with 0xFF, a field the call leaves unwritten would not match the
        // system's value.
        memset(&info, 0xFF, sizeof info);
        ASSERT_EQ(0, ky_file_stat(p.c_str(), &info, 0));
        expect_matches_stat(info, st, p);
    }
    ky_fd fd = -1;
    ASSERT_EQ(0, ky_file_open_read(at("f").c_str(), &fd));
    struct stat st;
    // The reference comes from the same open descriptor, so both records describe the same file
    // regardless of its path.
    ASSERT_EQ(0, fstat(fd, &st));
    ky_file_info info;
    ASSERT_EQ(0, ky_file_fstat(&fd, &info));
    expect_matches_stat(info, st, "fstat");
    EXPECT_EQ(2u, info.nlink);
    EXPECT_EQ(KY_FILE_TYPE_REG, info.type);
    ky_file_close(&fd);
}

TEST_F(FileTest, RenameDeleteAndUmask)
{
    put(at("a"), "new");
    put(at("b"), "old");
    // The target already exists, and the rename replaces it without an error.
    EXPECT_EQ(0, ky_file_rename(at("a").c_str(), at("b").c_str()));
    EXPECT_EQ("new", slurp(at("b")));
    EXPECT_FALSE(ky_file_exists(at("a").c_str(), 0));
    EXPECT_EQ(ENOENT, ky_file_rename(at("a").c_str(), at("c").c_str()));

    EXPECT_EQ(0, ky_file_delete(at("b").c_str()));
    EXPECT_EQ(ENOENT, ky_file_delete(at("b").c_str()));
    ASSERT_EQ(0, mkdir(at("d").c_str(), 0755));
    EXPECT_NE(0, ky_file_delete(at("d").c_str())) << "not for directories";

    // The guard gives the test a known mask of 022 to start from and puts the process's own mask
    // back at the end.
    UmaskGuard keep(022);
    unsigned old = 0;
    EXPECT_EQ(0, ky_file_umask(077, &old));
    EXPECT_EQ(022u, old);
    EXPECT_EQ(0, ky_file_umask(027, nullptr));
    // This call returns the mask it replaces, 027, which proves that the call before it took
    // effect although it had nowhere to store the old one.
    EXPECT_EQ(0, ky_file_umask(022, &old));
    EXPECT_EQ(027u, old) << "the mask is set even without an out";
}

} // namespace
