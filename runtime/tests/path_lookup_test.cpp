// Path look-ups against a controlled environment and a fresh directory tree:
// home, program path, existence, list and PATH searches; the in-place path
// texts and the path record as tables.
#include <ky/path_lookup.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old text is copied into old_ before setenv or unsetenv runs, because either call may
    // invalidate the pointer getenv returned. A null value unsets the variable.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An empty old_ means the variable was unset before, which is not the same as set to an
        // empty text, so it is unset again.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *name_;
    std::optional<std::string> old_;
};

// A fresh canonical temporary directory per test; the working directory is
// put back after tests that change it.
class PathLookupTree : public kytest::TempDirTest {
protected:
    void SetUp() override
    {
        // The base SetUp must come first, as tmp is read next. The root is made canonical so that
        // expected texts built from it still match when a look-up resolves links.
        kytest::TempDirTest::SetUp();
        root_ = fs::canonical(tmp.path());
        cwd_ = fs::current_path();
    }
    void TearDown() override { fs::current_path(cwd_); }
    // Makes the missing parents and a one-byte file. The temporary stream closes at the end of its
    // statement, so the file is complete when its absolute path is returned.
    std::string touch(const std::string &rel)
    {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }

    fs::path root_;
    fs::path cwd_;
};

// Adapts look-ups that return a length or a negative code. The buffer starts uninitialised, so it
// is read only when rc is not negative.
std::string call_out(int (*fn)(char *, size_t), int *rc)
{
    char out[KY_PATH_MAX];
    *rc = fn(out, sizeof out);
    return *rc >= 0 ? out : "";
}

TEST(Home, CanonicalFromTheEnvironment)
{
    int rc = 0;
    {
        // The ".." removes u and the last slash is dropped, which leaves "/home/v". The result is
        // its length, 7.
        ScopedEnv env("HOME", "/home/u/../v/");
        EXPECT_EQ("/home/v", call_out(ky_path_home, &rc));
        EXPECT_EQ(7, rc);
    }
    {
        ScopedEnv env("HOME", nullptr);
        call_out(ky_path_home, &rc);
        EXPECT_EQ(-1, rc);
    }
    {
        // A line feed in the value makes the look-up fail, the same rule path_test.cpp checks for
        // ky_path_canonicalize.
        ScopedEnv env("HOME", "/home/a\nb");
        call_out(ky_path_home, &rc);
        EXPECT_EQ(-1, rc);
    }
    EXPECT_EQ(-1, ky_path_home(nullptr, 10));
}

TEST(Home, OfANamedUser)
{
    // The buffer starts with text so that the unknown user shows a rule: the failed look-up leaves
    // an empty string. Errors here are errno values, where ky_path_home gives -1.
    char out[KY_PATH_MAX] = "junk";
    EXPECT_EQ(ENOENT, ky_path_user_home("no-such-user-kyq", out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(EINVAL, ky_path_user_home(nullptr, out, sizeof out));
    EXPECT_EQ(EINVAL, ky_path_user_home("root", out, 0));

    const passwd *pw = getpwnam("root");
    ASSERT_NE(nullptr, pw);
    ASSERT_EQ(0, ky_path_user_home("root", out, sizeof out));
    EXPECT_EQ(fs::path(pw->pw_dir).lexically_normal().string(), out);
}

TEST(Exe, PathAndDirectoryOfThisProgram)
{
    // readlink writes no terminator. The zero fill and the byte held back by sizeof want - 1 keep
    // want a proper string.
    char want[KY_PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", want, sizeof want - 1), 0);
    char out[KY_PATH_MAX];
    EXPECT_EQ(static_cast<int>(std::strlen(want)), ky_path_exe(out, sizeof out));
    EXPECT_STREQ(want, out);
    const std::string dir = fs::path(want).parent_path().string();
    EXPECT_EQ(static_cast<int>(dir.size()), ky_path_exe_dir(out, sizeof out));
    EXPECT_EQ(dir, out);
    EXPECT_EQ(-1, ky_path_exe(out, 0));

    char cwd[KY_PATH_MAX];
    // ky_path_cwd returns its own buffer on success, and null with errno set on failure. One byte
    // cannot hold even "/" and its NUL, hence ERANGE.
    EXPECT_EQ(cwd, ky_path_cwd(cwd, sizeof cwd));
    EXPECT_EQ(fs::current_path().string(), cwd);
    EXPECT_EQ(nullptr, ky_path_cwd(cwd, 1));
    EXPECT_EQ(ERANGE, errno);
}

// A buffer too small for the program's path gives no cut path as the result: the
// call fails, logs the buffer code, and the directory call fails with it.
TEST(Exe, PathThatDoesNotFitFailsAndIsLogged)
{
    char want[KY_PATH_MAX] = {};
    const ssize_t len = readlink("/proc/self/exe", want, sizeof want - 1);
    ASSERT_GT(len, 5);
    const std::string line = "ERR Unable to generate executable path, rc = " + std::to_string(KY_E_BUFFER_SPACE);
    for (size_t size : {size_t{2}, size_t{5}, static_cast<size_t>(len)}) {
        SCOPED_TRACE(size);
        kytest::LogCapture capture;
        ASSERT_EQ(0, capture.result());
        char out[KY_PATH_MAX];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(-1, ky_path_exe(out, size));
        EXPECT_STREQ("", out) << "no cut path is left behind";
        EXPECT_TRUE(kytest::logged(line));
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(-1, ky_path_exe_dir(out, size));
        EXPECT_STREQ("", out);
    }
    // One byte more than the path holds the path and its NUL.
    char out[KY_PATH_MAX];
    EXPECT_EQ(static_cast<int>(len), ky_path_exe(out, static_cast<size_t>(len) + 1));
    EXPECT_STREQ(want, out);
}

TEST_F(PathLookupTree, ExistsAndIsDirFollowLinks)
{
    const std::string file = touch("f");
    fs::create_directory(root_ / "d");
    fs::create_directory_symlink(root_ / "d", root_ / "dl");
    // The link itself is there but its target is not. Both tests follow links, so the expected
    // answer is 0; a check of the link alone would give 1.
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    const struct {
        std::string path;
        int exists, is_dir;
    } cases[] = {
        {file, 1, 0},
        {(root_ / "d").string(), 1, 1},
        {(root_ / "dl").string(), 1, 1},
        {(root_ / "dangling").string(), 0, 0},
        {(root_ / "missing").string(), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.exists, ky_path_exists(c.path.c_str()));
        EXPECT_EQ(c.is_dir, ky_path_is_dir(c.path.c_str()));
    }
    EXPECT_EQ(0, ky_path_exists(nullptr));
}

TEST_F(PathLookupTree, SearchListTakesTheFirstElementThatHoldsTheName)
{
    touch("b1/tool");
    touch("b2/tool");
    const std::string b1 = (root_ / "b1").string(), b2 = (root_ / "b2").string();
    char out[KY_PATH_MAX];
    // Both directories hold tool, and b2 stands before b1, so the result shows that list order
    // decides. The missing first directory is passed over.
    const std::string list = "/nonexistent:" + b2 + ":" + b1;
    EXPECT_EQ(0, ky_path_search_list("tool", list.c_str(), out, sizeof out));
    EXPECT_EQ(b2 + "/tool", out);

    // An empty element looks in "/" itself.
    EXPECT_EQ(0, ky_path_search_list("tmp", "/nonexistent::/nonexistent2", out, sizeof out));
    EXPECT_STREQ("/tmp", out);
    // A lone ":" is two empty elements. These look-ups rely on the host having a /tmp.
    EXPECT_EQ(0, ky_path_search_list("tmp", ":", out, sizeof out));
    EXPECT_STREQ("/tmp", out);

    // A first element too long for out ends the search.
    const std::string long_first = std::string(100, 'x') + ":" + b1;
    // The first candidate, 100 x's and "/tool", needs 106 bytes with its NUL. In 64 bytes the
    // search fails there and never reaches b1; in the full buffer that candidate is merely missing
    // and b1 is tried next.
    EXPECT_EQ(-1, ky_path_search_list("tool", long_first.c_str(), out, 64));
    EXPECT_EQ(0, ky_path_search_list("tool", long_first.c_str(), out, sizeof out));

    EXPECT_EQ(-1, ky_path_search_list("nothing", list.c_str(), out, sizeof out));
    EXPECT_EQ(-1, ky_path_search_list("", list.c_str(), out, sizeof out));
    EXPECT_EQ(-1, ky_path_search_list("tool", nullptr, out, sizeof out));
}

TEST_F(PathLookupTree, WhichOverAControlledPath)
{
    // touch makes a plain file without an execute bit, so finding prog shows that the look-up asks
    // for presence, not for permission to run.
    const std::string prog = touch("bin/prog");
    touch("other/unrelated");
    fs::create_symlink(prog, root_ / "link");
    const std::string path = (root_ / "other").string() + ":" + (root_ / "bin").string();
    ScopedEnv env("PATH", path.c_str());
    char out[KY_PATH_MAX];

    EXPECT_EQ(static_cast<int>(prog.size()), ky_path_which("prog", out, sizeof out));
    EXPECT_EQ(prog, out);
    // Results are the length on success, -2 when no PATH directory has the name, -3 when a name
    // with a slash leads nowhere, and -1 when the path does not fit.
    EXPECT_EQ(-2, ky_path_which("not-there", out, sizeof out));

    // A name with a slash is taken from the working directory and not searched in PATH. TearDown
    // moves back out of the tree.
    fs::current_path(root_);
    EXPECT_EQ(static_cast<int>(prog.size()), ky_path_which("./link", out, sizeof out));
    EXPECT_EQ(prog, out); // the link is resolved
    EXPECT_EQ(static_cast<int>(prog.size()), ky_path_which("other/../bin/prog", out, sizeof out));
    EXPECT_EQ(-3, ky_path_which("./missing", out, sizeof out));
    EXPECT_EQ(-3, ky_path_which((root_ / "missing").c_str(), out, sizeof out));
    EXPECT_EQ(-1, ky_path_which(prog.c_str(), out, 8));

    // Destroyed before env, so it first restores the controlled PATH and env then restores the
    // real one.
    ScopedEnv no_path("PATH", nullptr);
    EXPECT_EQ(-2, ky_path_which("prog", out, sizeof out));
}

TEST(MakeRooted, Table)
{
    // size is the whole buffer with its NUL. "abc" needs a '/', three characters and a NUL, so 4
    // is refused and 5 fits. A drive without a slash after the colon is invalid. A null want
    // leaves the text unchecked after a failure.
    const struct {
        const char *in;
        size_t size;
        int rc;
        const char *want;
    } cases[] = {
        {"  a\\b", 16, 0, "/a/b"},
        {"C:x", 16, EINVAL, nullptr},
        {"C:/x", 16, 0, "C:/x"},
        {" C:\\x", 16, 0, "C:/x"},
        {"//srv/share", 16, 0, "//srv/share"},
        {"\t/abs", 16, 0, "/abs"},
        {"abc", 4, ENAMETOOLONG, nullptr},
        {"abc", 5, 0, "/abc"},
        {"", 2, 0, "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The zero fill supplies the terminator that memcpy leaves out, as each text is shorter
        // than its size.
        std::string buf(c.size, '\0');
        std::memcpy(buf.data(), c.in, std::strlen(c.in));
        EXPECT_EQ(c.rc, ky_path_make_rooted(buf.data(), c.size));
        if (c.want != nullptr) {
            EXPECT_STREQ(c.want, buf.c_str());
        }
    }
}

TEST(CollapseSlashes, Table)
{
    const struct {
        const char *in;
        size_t length;
        const char *want;
    } cases[] = {
        {"//a///b", SIZE_MAX, "//a/b"},
        {"a//b/", SIZE_MAX, "a/b/"},
        {"a//b//c", 4, "a/b"}, // examination ends after four characters
        {"a/./../b", SIZE_MAX, "a/./../b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        // SIZE_MAX only marks "whole text" in the table; the real length is passed instead.
        ky_path_collapse_slashes(text.data(), c.length == SIZE_MAX ? text.size() : c.length);
        EXPECT_STREQ(c.want, text.c_str());
    }
    // Passes by returning: a null text must be accepted even with a length of 3.
    ky_path_collapse_slashes(nullptr, 3);
}

TEST(CopyTrimmed, Table)
{
    // Room for seven characters. "/a/b//" loses both last slashes and gives 4, "/" trims away to
    // nothing and gives 0, and the ten characters of "/very/long" are refused.
    char out[8];
    EXPECT_EQ(4, ky_path_copy_trimmed("/a/b//", out, sizeof out));
    EXPECT_STREQ("/a/b", out);
    EXPECT_EQ(0, ky_path_copy_trimmed("/", out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(-1, ky_path_copy_trimmed("/very/long", out, sizeof out));
    EXPECT_EQ(-1, ky_path_copy_trimmed(nullptr, out, sizeof out));
}

// The record is large: keep it on the heap.
std::unique_ptr<ky_path_parts> new_parts(const char *root)
{
    auto parts = std::make_unique<ky_path_parts>();
    ky_path_parts_clear(parts.get());
    // Set after the clear because clearing drops the root too: a cleared record joins to ".".
    std::strcpy(parts->root, root);
    return parts;
}

TEST(PathParts, SplitAndJoin)
{
    // With root "/", the text "/a/./b/../c" pushes a, skips ".", pushes b, pops it at ".." and
    // pushes c. At the top a ".." is dropped when there is a root and kept when there is none, so
    // "a/../.." gives "..".
    const struct {
        const char *root, *text, *want;
    } cases[] = {
        {"/", "/a/./b/../c", "/a/c"},
        {"", "../../x", "../../x"},
        {"/", "..", "/"},
        {"", "", "."},
        {"", "a/..", "."},
        {"", "a/../..", ".."},
        {"/", "//a//b///", "/a/b"},
        {"", "..x/..", "..x/.."}, // ..x counts as ".." when a pop is weighed
        {"C:/", "w/./v", "C:/w/v"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.text);
        auto parts = new_parts(c.root);
        ky_path_parts_split(parts.get(), c.text);
        char out[64];
        ASSERT_EQ(0, ky_path_parts_join(parts.get(), out, sizeof out));
        EXPECT_STREQ(c.want, out);
        // The entry after the last name must have a null text, so the table is terminated as well
        // as counted.
        EXPECT_EQ(nullptr, parts->entries[parts->count].text);
    }
}

TEST(PathParts, JoinRefusesASmallBuffer)
{
    auto parts = new_parts("/");
    ky_path_parts_split(parts.get(), "abc/def");
    char out[16];
    // "/abc/def" has eight characters, so nine bytes are just enough. An empty record still joins
    // to ".", which takes two.
    EXPECT_EQ(0, ky_path_parts_join(parts.get(), out, 9));
    EXPECT_STREQ("/abc/def", out);
    EXPECT_EQ(-1, ky_path_parts_join(parts.get(), out, 8));
    auto empty = new_parts("");
    EXPECT_EQ(-1, ky_path_parts_join(empty.get(), out, 1));
    EXPECT_EQ(0, ky_path_parts_join(empty.get(), out, 2));
    EXPECT_STREQ(".", out);
    ky_path_parts_split(empty.get(), nullptr);
    EXPECT_EQ(0, empty->count);
}

TEST(PathParts, PushBeyondCapacityIsRefusedAndJoinFails)
{
    auto parts = new_parts("/");
    const char *name = "n";
    for (int i = 0; i < KY_PATH_PARTS_MAX; ++i)
        ky_path_parts_push(parts.get(), name, 1);
    EXPECT_EQ(KY_PATH_PARTS_MAX, parts->count);
    // The full record joins to two characters a name, so this leaves room to spare and the later
    // failure cannot come from the buffer size.
    std::string out(2 * KY_PATH_PARTS_MAX + 2, '\0');
    EXPECT_EQ(0, ky_path_parts_join(parts.get(), out.data(), out.size()));
    // The refused push leaves count alone, yet join fails from then on: the record remembers that
    // a name was lost until it is cleared.
    ky_path_parts_push(parts.get(), name, 1);
    EXPECT_EQ(KY_PATH_PARTS_MAX, parts->count);
    EXPECT_EQ(-1, ky_path_parts_join(parts.get(), out.data(), out.size()));
    ky_path_parts_clear(parts.get());
    EXPECT_EQ(0, ky_path_parts_join(parts.get(), out.data(), out.size()));
    EXPECT_STREQ(".", out.c_str());
}

TEST(PathParts, AllNamesOfALongPathFit)
{
    std::string text;
    // One-letter names give the most names a path can hold. The loop stops while the text and its
    // NUL still fit in KY_PATH_MAX.
    while (text.size() + 2 < KY_PATH_MAX)
        text += "/a";
    auto parts = new_parts("/");
    ky_path_parts_split(parts.get(), text.c_str());
    std::string out(KY_PATH_MAX, '\0');
    ASSERT_EQ(0, ky_path_parts_join(parts.get(), out.data(), out.size()));
    EXPECT_EQ(text, out.c_str());
}

} // namespace
