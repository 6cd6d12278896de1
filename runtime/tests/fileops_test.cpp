// Owners, links, times, streams, path-text helpers and copies, each in a fresh temporary
// directory; glibc's dirname(3), realpath(3) and stat as references where they agree.
#include <ky/fileops.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// An id of -1 is what chown(2) takes as "leave unchanged". The owner records use the same marker
// for a part that was not requested.
constexpr uid_t no_uid = static_cast<uid_t>(-1);
constexpr gid_t no_gid = static_cast<gid_t>(-1);

// A file that cannot be opened gives an empty string, so the tests check existence separately
// where it matters.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path &p, const std::string &data)
{
    // The stream is a temporary that is destroyed at the end of the statement. This flushes and
    // closes the file, so the data is in place before the next call looks at it. Earlier content
    // is discarded.
    std::ofstream(p, std::ios::binary) << data;
}

using FileOps = kytest::TempDirTest;

// ---- owners -----------------------------------------------------------------------------

TEST(FileOwner, RecordsFromNames)
{
    passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // getpwnam returns a record in static storage that a later lookup may overwrite, so the two
    // ids are copied out now.
    uid_t root_uid = root->pw_uid;
    gid_t root_gid = root->pw_gid;
    // A user without a group brings that user's primary group. A group text starting with '-'
    // leaves the gid unset, and a null user leaves the uid unset. The ids in the two failing rows
    // are placeholders that are not compared.
    struct Case {
        const char *user;
        const char *group;
        int rc;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {"root", nullptr, 0, root_uid, root_gid},
        {"root", "-", 0, root_uid, no_gid},
        {"root", "-anything", 0, root_uid, no_gid},
        {nullptr, nullptr, 0, no_uid, no_gid},
        {nullptr, "root", 0, no_uid, 0},
        {"no-such-user-kyt", nullptr, KY_E_USER_NAME, 0, 0},
        {"root", "no-such-group-kyt", ENOENT, 0, 0},
    };
    for (const Case &c : cases) {
        // The pointer is deliberately not null and is not dereferenced. A failed call has to reset
        // it to null, so a caller cannot go on to use or free a stale record.
        ky_file_owner *owner = reinterpret_cast<ky_file_owner *>(0x1);
        // Building a std::string from a null pointer is undefined, so missing names are replaced
        // for the label.
        std::string label = std::string(c.user ? c.user : "(none)") + "/" + (c.group ? c.group : "(none)");
        ASSERT_EQ(ky_file_owner_new(c.user, c.group, &owner), c.rc) << label;
        if (c.rc != 0) {
            EXPECT_EQ(owner, nullptr) << label;
            continue;
        }
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->uid, c.uid) << label;
        EXPECT_EQ(owner->gid, c.gid) << label;
        // Freeing takes the address of the pointer, so it can clear the caller's copy as well.
        EXPECT_EQ(ky_file_owner_free(&owner), 0);
        EXPECT_EQ(owner, nullptr);
    }
    // The account may not exist on a system, so this part runs when the lookup finds it.
    if (passwd *nobody = getpwnam("nobody")) {
        ky_file_owner *owner = nullptr;
        ASSERT_EQ(ky_file_owner_new("nobody", "root", &owner), 0);
        EXPECT_EQ(owner->uid, nobody->pw_uid);
        EXPECT_EQ(owner->gid, 0u) << "the group name overrides the user's primary group";
        ky_file_owner_free(&owner);
    }
    EXPECT_EQ(ky_file_owner_new("root", nullptr, nullptr), EINVAL);
}

// The checks that work for an ordinary user come first. Those that change owners need root and
// follow the skip, so a run without root still covers the first half.
TEST_F(FileOps, ChownChangesOnlyWhatDiffers)
{
    std::string file = at("f");
    spit(file, "x");
    // With both ids left unset there is nothing to change on an existing file, and the call
    // succeeds.
    ky_file_owner keep{no_uid, no_gid};
    EXPECT_EQ(ky_file_chown(&keep, file.c_str()), 0);
    EXPECT_EQ(ky_file_chown(nullptr, file.c_str()), EINVAL);
    EXPECT_EQ(ky_file_chown(&keep, nullptr), EINVAL);
    // A failed status query does not stop the change: the system's error comes back.
    EXPECT_EQ(ky_file_chown(&keep, at("missing").c_str()), ENOENT);

    // A file whose owner the system never lets change, not even for root: asking for what it
    // already has must succeed without the change being tried.
    const char *fixed = "/proc/sys/kernel/hostname";
    struct stat st;
    // The block is passed over where this path cannot be queried, for instance without /proc
    // mounted.
    if (stat(fixed, &st) == 0) {
        ky_file_owner same{st.st_uid, st.st_gid};
        EXPECT_EQ(ky_file_chown(&same, fixed), 0);
        // One more than the current uid is certain to differ, so here the change is attempted and
        // the system's refusal must come back.
        ky_file_owner other{st.st_uid + 1, no_gid};
        EXPECT_NE(ky_file_chown(&other, fixed), 0);
    }

    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Naming just the user also moves the file to that user's primary group.
    EXPECT_EQ(ky_file_chown_names(file.c_str(), "nobody", nullptr), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    // Naming just the group leaves the uid from the previous step alone, so the owner is still
    // nobody.
    EXPECT_EQ(ky_file_chown_names(file.c_str(), nullptr, "root"), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(ky_file_chown_names(file.c_str(), "no-such-user-kyt", nullptr), KY_E_USER_NAME);

    // lchown acts on the link itself and leaves the target alone.
    std::string link = at("l");
    ASSERT_EQ(ky_file_symlink(file.c_str(), link.c_str()), 0);
    ky_file_owner to_root{0, 0};
    EXPECT_EQ(ky_file_lchown(&to_root, link.c_str()), 0);
    // stat follows the link and so reports the target, which must still belong to nobody after the
    // link itself went to root.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    ky_file_owner to_nobody{nobody->pw_uid, no_gid};
    EXPECT_EQ(ky_file_lchown(&to_nobody, link.c_str()), 0);
    // lstat is needed here because stat would show the target, which belongs to nobody already and
    // would prove nothing.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    // A dangling link: lchown still works, chown fails on the missing target.
    std::string dangling = at("dangling");
    // The target does not exist, which separates the two calls: one acts on the link, the other
    // has to find what it points to.
    ASSERT_EQ(ky_file_symlink(at("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(ky_file_lchown(&to_nobody, dangling.c_str()), 0);
    EXPECT_EQ(ky_file_chown(&to_nobody, dangling.c_str()), ENOENT);
}

// ---- links ----------------------------------------------------------------------------

TEST_F(FileOps, LinksAndReadlink)
{
    std::string file = at("f");
    spit(file, "data");
    EXPECT_EQ(ky_file_link(file.c_str(), at("hard").c_str()), 0);
    EXPECT_EQ(slurp(at("hard")), "data");
    EXPECT_EQ(ky_file_link(file.c_str(), at("hard").c_str()), EEXIST);
    EXPECT_EQ(ky_file_link(at("missing").c_str(), at("h2").c_str()), ENOENT);

    ASSERT_EQ(ky_file_symlink("/a/b/c", at("abc").c_str()), 0);
    EXPECT_EQ(ky_file_symlink("/a/b/c", at("abc").c_str()), EEXIST);
    char buf[64];
    EXPECT_EQ(ky_file_readlink(at("abc").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/a/b/c");
    // The target has six bytes, and the terminator makes seven, so this is the smallest size that
    // succeeds.
    EXPECT_EQ(ky_file_readlink(at("abc").c_str(), buf, 7), 0) << "exactly fits";
    EXPECT_STREQ(buf, "/a/b/c");
    // Four bytes hold three characters and the terminator. The caller gets the cut text "/a/"
    // together with an error, so the buffer is usable but known to be incomplete.
    EXPECT_EQ(ky_file_readlink(at("abc").c_str(), buf, 4), KY_E_BUFFER_SPACE) << "a cut is never silent";
    EXPECT_STREQ(buf, "/a/");
    EXPECT_EQ(ky_file_readlink(at("abc").c_str(), buf, 0), KY_E_BUFFER_SPACE);
    // The path exists but is not a link, which gives the EINVAL of readlink(2) and not ENOENT.
    EXPECT_EQ(ky_file_readlink(file.c_str(), buf, sizeof buf), EINVAL);
    EXPECT_EQ(ky_file_readlink(at("missing").c_str(), buf, sizeof buf), ENOENT);

    // The last character takes two bytes, C3 A9. A size of 4 leaves room for three bytes, which
    // would split it, so the result must drop back to "ab".
    ASSERT_EQ(ky_file_symlink("ab\xC3\xA9", at("utf").c_str()), 0);
    EXPECT_EQ(ky_file_readlink(at("utf").c_str(), buf, 4), KY_E_BUFFER_SPACE);
    EXPECT_STREQ(buf, "ab") << "the cut steps back to a character boundary";
}

TEST_F(FileOps, Realpath)
{
    fs::create_directories(dir() / "d" / "e");
    ASSERT_EQ(ky_file_symlink((dir() / "d").c_str(), at("ld").c_str()), 0);
    // The path goes through a link and contains both "." and "..", so resolving links and tidying
    // the text are both needed to match the system's answer.
    std::string through = at("ld") + "/./e/../e";
    char buf[4096];
    ASSERT_EQ(ky_file_realpath(through.c_str(), buf, sizeof buf), 0);
    // Given a null buffer, realpath allocates the result, so it has to be freed after the
    // comparison.
    char *sys = realpath(through.c_str(), nullptr);
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(buf, sys);
    free(sys);
    // Five bytes leave four for text. The cut result is still terminated, which the length check
    // relies on.
    EXPECT_EQ(ky_file_realpath(through.c_str(), buf, 5), KY_E_BUFFER_SPACE);
    EXPECT_EQ(std::strlen(buf), 4u);
    EXPECT_EQ(ky_file_realpath(at("missing").c_str(), buf, sizeof buf), ENOENT);
}

class ResolveLinks : public FileOps {
protected:
    void SetUp() override
    {
        FileOps::SetUp();
        old_cwd = fs::current_path();
        // Moving into the temporary directory lets the tests use bare relative names for links and
        // targets. The working directory belongs to the whole process, so the old one is saved
        // first.
        fs::current_path(dir());
    }
    void TearDown() override
    {
        // The old working directory comes back before the base teardown, so that step does not run
        // from inside the test's own directory.
        fs::current_path(old_cwd);
        FileOps::TearDown();
    }
    // name0 -> name1 -> ... -> name<n-1> -> last
    void chain(const std::string &name, int n, const std::string &last)
    {
        for (int i = 0; i < n; ++i) {
            // The last link points at the given end and the others at their successor. With n = 3,
            // name0 leads to name1, name1 to name2, and name2 to last.
            std::string target = i + 1 < n ? name + std::to_string(i + 1) : last;
            ASSERT_EQ(symlink(target.c_str(), (name + std::to_string(i)).c_str()), 0);
        }
    }
    fs::path old_cwd;
};

TEST_F(ResolveLinks, ChainsInTheCurrentDirectory)
{
    spit("c", "file");
    ASSERT_EQ(symlink("b", "a"), 0);
    ASSERT_EQ(symlink("c", "b"), 0);
    char buf[256];
    // Both links are followed, from a to b to c, and the result is the final name and not the
    // first target.
    EXPECT_EQ(ky_file_resolve_links("a", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "c");

    // Twenty links are still followed and twenty-one are refused, so these two chains pin the
    // limit from both sides.
    chain("twenty", 20, "c");
    EXPECT_EQ(ky_file_resolve_links("twenty0", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "c");
    chain("long", 21, "c");
    EXPECT_EQ(ky_file_resolve_links("long0", buf, sizeof buf), ENAMETOOLONG);
    // A link to itself ends with the same code as a chain that is too long, so callers cannot tell
    // the two apart.
    ASSERT_EQ(symlink("loop", "loop"), 0);
    EXPECT_EQ(ky_file_resolve_links("loop", buf, sizeof buf), ENAMETOOLONG);

    // The end of the chain does not have to exist: a missing target is returned as the answer.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    EXPECT_EQ(ky_file_resolve_links("dangling", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "nowhere");
    // A path that is not a link at all is an error here, not an answer equal to the input.
    EXPECT_EQ(ky_file_resolve_links("c", buf, sizeof buf), EINVAL);
    // One byte holds the terminator alone, while the answer "c" needs two.
    EXPECT_EQ(ky_file_resolve_links("a", buf, 1), KY_E_BUFFER_SPACE);
    // The length equals KY_PATH_MAX, so the text with its terminator would need one byte more than
    // that.
    std::string too_long(8192, 'x');
    EXPECT_EQ(ky_file_resolve_links(too_long.c_str(), buf, sizeof buf), ENAMETOOLONG);
}

TEST_F(ResolveLinks, RelativeTargetsFollowTheLinksDirectory)
{
    fs::create_directories("sub/deeper");
    spit("sub/deeper/file", "x");
    // The target "y" is relative to the directory of the link, so it means sub/y. That link leads
    // to deeper/file, again below sub, which gives sub/deeper/file.
    ASSERT_EQ(symlink("y", "sub/x"), 0);
    ASSERT_EQ(symlink("deeper/file", "sub/y"), 0);
    // Looking up "y" from the current directory would find this plain file and stop there, so the
    // wrong rule gives a wrong answer and not merely an error.
    spit("y", "a decoy in the current directory");
    char buf[512];
    ASSERT_EQ(ky_file_resolve_links("sub/x", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sub/deeper/file");
    std::string abs_link = (dir() / "sub" / "x").string();
    ASSERT_EQ(ky_file_resolve_links(abs_link.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), (dir() / "sub" / "deeper" / "file").string());
    // An absolute target replaces the link's directory entirely, and nothing is joined in front of
    // it. The target is not created, which is no obstacle.
    ASSERT_EQ(symlink("/abs/target", "sub/absolute"), 0);
    ASSERT_EQ(ky_file_resolve_links("sub/absolute", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/abs/target");
}

// ---- times ----------------------------------------------------------------------------

timespec stat_time(const std::string &path, bool modification)
{
    struct stat st;
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return modification ? st.st_mtim : st.st_atim;
}

TEST_F(FileOps, SetTimes)
{
    std::string file = at("f");
    spit(file, "x");
    const timespec precise[2] = {{5000, 123456789}, {6000, 987654321}}; // atime, mtime
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), precise, 0), 0);

    // The modification time comes first in this call and the access time second, the reverse of
    // the array passed to utimensat above.
    ASSERT_EQ(ky_file_set_times(file.c_str(), 1000, KY_TIME_KEEP), 0);
    EXPECT_EQ(stat_time(file, true).tv_sec, 1000);
    EXPECT_EQ(stat_time(file, true).tv_nsec, 0);
    EXPECT_EQ(stat_time(file, false).tv_sec, 5000);
    EXPECT_EQ(stat_time(file, false).tv_nsec, 123456789) << "a kept time keeps its nanoseconds";

    // The first case changed the modification time, so both precise values are restored before the
    // opposite case is tried.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), precise, 0), 0);
    ASSERT_EQ(ky_file_set_times(file.c_str(), KY_TIME_KEEP, 2000), 0);
    EXPECT_EQ(stat_time(file, false).tv_sec, 2000);
    EXPECT_EQ(stat_time(file, true).tv_sec, 6000);
    EXPECT_EQ(stat_time(file, true).tv_nsec, 987654321);

    ASSERT_EQ(ky_file_set_times(file.c_str(), 3000, 4000), 0);
    EXPECT_EQ(stat_time(file, true).tv_sec, 3000);
    EXPECT_EQ(stat_time(file, false).tv_sec, 4000);
    // The single-value form sets both times.
    ASSERT_EQ(ky_file_set_time(file.c_str(), 7000), 0);
    EXPECT_EQ(stat_time(file, true).tv_sec, 7000);
    EXPECT_EQ(stat_time(file, false).tv_sec, 7000);

    // Taken before the calls, this is the lower bound for a time that was set to now.
    time_t before = time(nullptr);
    // Now in either place sets both times, even when the other argument asks to keep its time or
    // gives 100. The last pair spells out its type because 100 is a plain int and the list needs
    // elements of one type.
    for (auto [m, a] : {std::pair{KY_TIME_NOW, KY_TIME_KEEP}, std::pair{KY_TIME_KEEP, KY_TIME_NOW},
                        std::pair<int64_t, int64_t>{KY_TIME_NOW, 100}}) {
        // Both times go back to 100 first, so a time that was kept or set to 100 fails the check
        // below.
        ASSERT_EQ(ky_file_set_time(file.c_str(), 100), 0);
        ASSERT_EQ(ky_file_set_times(file.c_str(), m, a), 0);
        // The second of slack allows for a small difference between time() and the clock the
        // system uses for file times.
        EXPECT_GE(stat_time(file, true).tv_sec, before - 1) << m << "/" << a << ": both are set to now";
        EXPECT_GE(stat_time(file, false).tv_sec, before - 1) << m << "/" << a;
    }

    // Keeping both times leaves nothing to do, so even a missing file gives success. A request
    // that changes something reports ENOENT, as the next two lines show.
    EXPECT_EQ(ky_file_set_times(at("missing").c_str(), KY_TIME_KEEP, KY_TIME_KEEP), 0);
    EXPECT_EQ(ky_file_set_times(at("missing").c_str(), 10, KY_TIME_KEEP), ENOENT);
    EXPECT_EQ(ky_file_set_times(at("missing").c_str(), KY_TIME_NOW, KY_TIME_NOW), ENOENT);
}

// ---- streams --------------------------------------------------------------------------

TEST_F(FileOps, ReadStreams)
{
    std::string file = at("f");
    spit(file, "line one\n");
    // The pointer starts as junk so that the null after the failed open must have been stored by
    // the call.
    FILE *s = reinterpret_cast<FILE *>(0x1);
    EXPECT_EQ(ky_file_fopen_read(at("missing").c_str(), &s), ENOENT);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(ky_file_fopen_read(file.c_str(), &s), 0);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "line one\n");
    EXPECT_EQ(ky_file_fclose(&s), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ky_file_fclose(&s), EBADF) << "second close of the same cell";
    EXPECT_EQ(ky_file_fclose(nullptr), EINVAL);
    EXPECT_EQ(ky_file_fopen_read(file.c_str(), nullptr), EINVAL);
}

// ---- path texts -----------------------------------------------------------------------

TEST(PathDirname, TableAndGlibc)
{
    // Three rows differ from dirname(3): "./a" and "./" keep the slash after the dot, and "//a/b/"
    // loses just its trailing slash. The flag excludes them from the glibc comparison but still
    // pins their results.
    struct Case {
        const char *in;
        const char *out;
        bool same_as_glibc;
    } cases[] = {
        {"/a/b", "/a", true},     {"/a", "/", true},      {"/", "/", true},           {"a/b/", "a", true},
        {"a//b", "a", true},      {"a", ".", true},       {"a/", ".", true},          {"./a", "./", false},
        {"//a/b", "//a", true},   {"//a/b/", "//a/b", false}, {"x/./y", "x/.", true}, {"/a/b//", "/a", true},
        {"///", "/", true},       {"a/b/c", "a/b", true}, {"/usr/lib/", "/usr", true}, {"..", ".", true},
        {"../x", "..", true},     {"./", "./", false},
    };
    for (const Case &c : cases) {
        char buf[64];
        // The function shortens the text in place, so it needs a writable copy and not the
        // literal.
        std::strcpy(buf, c.in);
        EXPECT_EQ(ky_path_dirname(buf), 0);
        EXPECT_STREQ(buf, c.out) << c.in;
        if (c.same_as_glibc) {
            // dirname may modify its argument as well, so it gets a fresh copy of the input and
            // not the text already shortened.
            char ref[64];
            std::strcpy(ref, c.in);
            EXPECT_STREQ(buf, dirname(ref)) << c.in << " differs from dirname(3)";
        }
    }
    // An empty text stays empty, where dirname(3) would answer ".". A null pointer is accepted as
    // nothing to do.
    char empty[4] = "";
    EXPECT_EQ(ky_path_dirname(empty), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(ky_path_dirname(nullptr), 0);
}

TEST(PathBasename, PointsIntoTheText)
{
    const char *base = nullptr;
    const char *path = "/usr/bin";
    EXPECT_EQ(ky_path_basename(path, &base), 0);
    // The result points into the caller's own text, so it is compared as an address. The name in
    // "/usr/bin" starts at offset 5, and it stays valid as long as that text does.
    EXPECT_EQ(base, path + 5);
    const char *name = "name";
    EXPECT_EQ(ky_path_basename(name, &base), 0);
    EXPECT_EQ(base, name);
    // A text that is empty or ends in a slash has no last name.
    for (const char *bad : {"/usr/bin/", "", "/"}) {
        // The preset pointer shows that a failure clears the output and does not leave the
        // previous answer in it.
        base = "x";
        EXPECT_EQ(ky_path_basename(bad, &base), KY_E_BASENAME) << bad;
        EXPECT_EQ(base, nullptr);
    }
}

// The match has to end at a component border, so "/a" covers "/a/b" but not "/ab". Nothing is
// normalised: "/a/./b/c" does not match "/a/b", and "/a/" does not match "/a". An empty directory
// matches just an empty path.
TEST(PathCheckPrefix, ByteComparison)
{
    struct Case {
        const char *dir;
        const char *path;
        int rc;
    } cases[] = {
        {"/a", "/a/b", 0},
        {"/a/", "/a/b", 0},
        {"/a", "/a", 0},
        {"/a", "/ab", KY_E_PATH_MISMATCH},
        {"/a/b", "/a", KY_E_PATH_MISMATCH},
        {"/a/b", "/a/./b/c", KY_E_PATH_MISMATCH},
        {"/a/b", "/a/c", KY_E_PATH_MISMATCH},
        {"/a/", "/a", KY_E_PATH_MISMATCH},
        {"", "", 0},
        {"", "/a", KY_E_PATH_MISMATCH},
        {"", "a", KY_E_PATH_MISMATCH},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ky_path_check_prefix(c.dir, c.path), c.rc) << "'" << c.dir << "' / '" << c.path << "'";
}

// ---- copies ---------------------------------------------------------------------------

TEST_F(FileOps, CopyBytes)
{
    // The size is 12411 bytes, not a multiple of 4096, so a copy that works in such blocks has to
    // handle a short last one.
    std::string data(3 * 4096 + 123, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char &ch : data)
        ch = static_cast<char>(rng());
    std::string src = at("src");
    spit(src, data);
    std::string dst = at("dst");
    spit(dst, std::string(50000, 'z')); // longer than the source: must end up exactly equal
    EXPECT_EQ(ky_file_copy(src.c_str(), dst.c_str(), 0600), 0);
    EXPECT_EQ(slurp(dst), data);

    std::string empty = at("empty");
    spit(empty, "");
    // An empty source still has to produce a destination file, although there is no data to write.
    EXPECT_EQ(ky_file_copy(empty.c_str(), at("new").c_str(), 0640), 0);
    EXPECT_TRUE(fs::exists(at("new")));
    EXPECT_EQ(fs::file_size(at("new")), 0u);
}

TEST_F(FileOps, CopyNeverDestroysData)
{
    std::string src = at("src");
    spit(src, "precious");
    std::string dst = at("dst");
    spit(dst, "keep me");

    // The source is missing, so the existing destination must keep its content. A copy that
    // emptied the destination first would lose it.
    EXPECT_EQ(ky_file_copy(at("missing").c_str(), dst.c_str(), 0600), ENOENT);
    EXPECT_EQ(slurp(dst), "keep me");

    // On Linux a directory can be opened for reading, and the error appears at the first read. The
    // copy therefore has to find out what the source is before it touches the destination.
    fs::create_directory(dir() / "adir");
    EXPECT_EQ(ky_file_copy(at("adir").c_str(), dst.c_str(), 0600), EISDIR);
    EXPECT_EQ(slurp(dst), "keep me");
    EXPECT_EQ(ky_file_copy(at("adir").c_str(), at("fresh").c_str(), 0600), EISDIR);
    EXPECT_FALSE(fs::exists(at("fresh"))) << "the destination is not even created";

    // Truncating the destination would empty the source here, so copying a file onto itself has to
    // be refused before anything is opened for writing.
    EXPECT_EQ(ky_file_copy(src.c_str(), src.c_str(), 0600), EINVAL);
    EXPECT_EQ(slurp(src), "precious");
    // A hard link is another name for the same file, and the path through "." is another spelling
    // of it. Comparing the path texts would miss both, so the test demands a refusal by identity.
    ASSERT_EQ(link(src.c_str(), at("alias").c_str()), 0);
    EXPECT_EQ(ky_file_copy(src.c_str(), at("alias").c_str(), 0600), EINVAL);
    EXPECT_EQ(ky_file_copy(at("alias").c_str(), (dir() / "." / "src").c_str(), 0600), EINVAL);
    EXPECT_EQ(slurp(src), "precious");

    // A directory is refused as the destination too; the file is not placed inside it.
    EXPECT_EQ(ky_file_copy(src.c_str(), at("adir").c_str(), 0600), EISDIR);
}

} // namespace
