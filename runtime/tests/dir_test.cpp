// Tests of the directory calls: making with parents (callback order, the
// length check, concurrent makers), reading, the walk against nftw on random
// trees, removal that stays inside the tree, entry paths and mode texts.
#include "test_support.h"

#include <ky/dir.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kytest::TempDirLogTest;

// Creates the file or empties an existing one. A failed ASSERT returns from this helper only; the
// calling test goes on.
void touch(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// stat follows links, so a link to a directory counts as one.
bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the name itself, so a link counts as existing even when its target is gone.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Leaves out "." and "..". A directory that cannot be opened gives an empty set, the same as an
// empty one.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    }
    if (d != nullptr)
        closedir(d);
    return names;
}

class DirTest : public TempDirLogTest {};

TEST_F(DirTest, MakeOverExistingNames)
{
    ASSERT_EQ(0, mkdir(at("d").c_str(), 0755));
    touch(at("f"));
    ASSERT_EQ(0, symlink(at("d").c_str(), at("ld").c_str()));
    ASSERT_EQ(0, symlink(at("f").c_str(), at("lf").c_str()));
    ASSERT_EQ(0, symlink(at("gone").c_str(), at("dangling").c_str()));

    // A directory that is already there counts as success. For a link the target decides: a
    // directory is accepted, a file gives ENOTDIR.
    EXPECT_EQ(0, ky_dir_make(at("d").c_str(), 0755, 0));
    EXPECT_EQ(ENOTDIR, ky_dir_make(at("f").c_str(), 0755, 0));
    EXPECT_EQ(0, ky_dir_make(at("ld").c_str(), 0755, 0));
    EXPECT_EQ(ENOTDIR, ky_dir_make(at("lf").c_str(), 0755, 0));
    // The name is taken, by the link, but there is no directory behind it, so the result is ENOENT
    // rather than success.
    EXPECT_EQ(ENOENT, ky_dir_make(at("dangling").c_str(), 0755, 0));
    EXPECT_EQ(ENOTDIR, ky_dir_make(at("f/sub").c_str(), 0755, 1)) << "a prefix that is a file";
}

TEST_F(DirTest, MakeWithAndWithoutParents)
{
    std::string z = at("x/y/z");
    ASSERT_EQ(0, mkdir(at("x").c_str(), 0755));
    // Without the parents flag the missing x/y is an error, and it must not be left behind half
    // made.
    EXPECT_EQ(ENOENT, ky_dir_make(z.c_str(), 0775, 0));
    EXPECT_FALSE(exists(at("x/y")));

    // A fixed umask makes the expected mode certain: 0775 less 022 is 0755. It applies to the
    // whole process, so the old value is put back straight after the call.
    mode_t old = umask(022);
    EXPECT_EQ(0, ky_dir_make(z.c_str(), 0775, 1));
    umask(old);
    EXPECT_TRUE(is_dir(z));
    struct stat st;
    ASSERT_EQ(0, stat(at("x/y").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777) << "mode less the umask, prefixes too";

    // Runs of separators and a relative path.
    EXPECT_EQ(0, ky_dir_make(at("p//q///r").c_str(), 0755, 1));
    EXPECT_TRUE(is_dir(at("p/q/r")));
    EXPECT_EQ(0, ky_dir_make(at("t/u/").c_str(), 0755, 1)) << "a trailing '/' finds its last name made";
    EXPECT_TRUE(is_dir(at("t/u")));
}

// One call of the callback: the path it was given, whether that level was newly made, and the
// caller's word as it arrived.
struct Call {
    std::string path;
    unsigned long made;
    unsigned long word;
};
std::vector<Call> g_calls;
// The path at which record_call answers 5 in order to end the make. Tests set it before each call
// under test.
std::string g_stop_at;

int record_call(const char *path, unsigned long made, unsigned long word)
{
    g_calls.push_back({path, made, word});
    // 5 is an arbitrary non-zero value that the tests expect back unchanged as the result of the
    // make.
    return g_stop_at == path ? 5 : 0;
}

TEST_F(DirTest, CallbackSeesEveryLevel)
{
    ASSERT_EQ(0, mkdir(at("x").c_str(), 0755));
    g_calls.clear();
    g_stop_at.clear();
    ASSERT_EQ(0, ky_dir_make_ex(at("x/y").c_str(), 0755, 1, record_call, 42));
    // The temporary root's own prefixes come first; look at the last two.
    ASSERT_GE(g_calls.size(), 2u);
    const Call &px = g_calls[g_calls.size() - 2];
    const Call &py = g_calls.back();
    EXPECT_EQ(at("x"), px.path);
    EXPECT_EQ(0u, px.made);
    EXPECT_EQ(at("x/y"), py.path);
    EXPECT_EQ(1u, py.made);
    for (const Call &c : g_calls) {
        EXPECT_EQ(42u, c.word);
        // Only x/y was missing, so it alone is reported as made; the levels above it are reported
        // too, but with 0.
        EXPECT_EQ(c.path == at("x/y") ? 1u : 0u, c.made) << c.path;
    }

    g_calls.clear();
    g_stop_at = at("x");
    // The stop comes at x, a parent that already exists, so the target below it is never tried and
    // x is the last path recorded.
    EXPECT_EQ(5, ky_dir_make_ex(at("x/w").c_str(), 0755, 1, record_call, 1));
    EXPECT_FALSE(exists(at("x/w"))) << "a non-zero callback ends the make";
    EXPECT_EQ(at("x"), g_calls.back().path);

    g_calls.clear();
    g_stop_at = at("x/y");
    // Without the parents flag and with nothing to create, the callback is still asked and its
    // answer still returned.
    EXPECT_EQ(5, ky_dir_make_ex(at("x/y").c_str(), 0755, 0, record_call, 0)) << "also for an existing target";
}

TEST_F(DirTest, TooLongPrefixTouchesNothing)
{
    // A prefix of 8192 characters before a '/', made of names short enough
    // that the first of them could be created.
    std::string path = tmp.path();
    while (path.size() < KY_PATH_MAX)
        path += "/" + std::string(200, 'n');
    // The loop overshoots in steps of 201 characters, so the path is cut to exactly KY_PATH_MAX.
    // The '/' added next then ends a prefix of just that length.
    path.resize(KY_PATH_MAX);
    path += "/last";
    EXPECT_EQ(ERANGE, ky_dir_make(path.c_str(), 0755, 1));
    EXPECT_TRUE(names_in(tmp.path()).empty()) << "nothing may be created before the length check";

    std::string fits = tmp.path();
    // The counterpart: a long path of many missing levels, 101 characters a step, that stays well
    // inside the limit and must be made.
    while (fits.size() < 900)
        fits += "/" + std::string(100, 'k');
    EXPECT_EQ(0, ky_dir_make(fits.c_str(), 0755, 1));
    EXPECT_TRUE(is_dir(fits));
}

TEST_F(DirTest, ConcurrentMakersInOneMissingTree)
{
    // Lock files taken at once in the same missing tree: each maker must
    // succeed even when the other creates a shared parent between its
    // test and its mkdir.
    constexpr int kThreads = 4;
    // A race may not show in one try. Each round uses a new base name, so the whole tree is
    // missing again.
    for (int round = 0; round < 50; ++round) {
        std::string base = at("r" + std::to_string(round));
        // Lets all threads go at the same moment, so that they compete for the base and for a, b,
        // c and d; only the last name differs between them.
        std::barrier start(kThreads);
        int results[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is copied because the loop goes on changing it. The other captures
            // are references, which stay valid because the threads are joined within the same
            // round.
            threads.emplace_back([&, t] {
                std::string target = base + "/a/b/c/d/t" + std::to_string(t);
                start.arrive_and_wait();
                results[t] = ky_dir_make(target.c_str(), 0775, 1);
            });
        }
        for (auto &th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(0, results[t]) << "round " << round << " thread " << t;
            ASSERT_TRUE(is_dir(base + "/a/b/c/d/t" + std::to_string(t)));
        }
    }
}

TEST_F(DirTest, CellsReadAndClose)
{
    touch(at("f"));
    // Starts as a non-null junk value, so the null check below proves that ky_dir_init() writes
    // the cell.
    ky_dir d = reinterpret_cast<ky_dir>(1);
    EXPECT_EQ(0, ky_dir_init(&d));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(EINVAL, ky_dir_init(nullptr));
    EXPECT_EQ(0, ky_dir_is_open(&d));
    EXPECT_EQ(EINVAL, ky_dir_is_open(nullptr));
    EXPECT_EQ(EINVAL, ky_dir_close(&d)) << "closing an empty cell";

    // A failed open must leave the cell null, which lets the same cell serve the next attempts.
    EXPECT_EQ(ENOENT, ky_dir_open(at("none").c_str(), &d));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(ENOTDIR, ky_dir_open(at("f").c_str(), &d));
    ASSERT_EQ(0, ky_dir_open(tmp.path().c_str(), &d));
    EXPECT_EQ(1, ky_dir_is_open(&d));

    // A multiset, so that a name delivered twice would be noticed.
    std::multiset<std::string> seen;
    char name[KY_PATH_MAX];
    int rc;
    while ((rc = ky_dir_read(&d, name)) == 0)
        seen.insert(name);
    // The loop ends on any non-zero result; this tells the regular end from a read error.
    EXPECT_EQ(KY_E_END_OF_DIR, rc);
    EXPECT_EQ((std::multiset<std::string>{".", "..", "f"}), seen);
    EXPECT_EQ(KY_E_END_OF_DIR, ky_dir_read(&d, name)) << "stays at the end";
    EXPECT_EQ(EINVAL, ky_dir_read(&d, nullptr));
    EXPECT_EQ(EINVAL, ky_dir_read(nullptr, name));
    // The close also sets the cell back to null, the state ky_dir_init() gives it.
    EXPECT_EQ(0, ky_dir_close(&d));
    EXPECT_EQ(nullptr, d);
}

TEST(DirArgumentChecks, CountedWhileTheSwitchIsOff)
{
    using Check = int (*)();
    // Each entry makes one call with an argument that must be refused. Lambdas without captures
    // convert to plain function pointers, so they fit in one array.
    const Check checks[] = {
        [] { return ky_dir_init(nullptr); },
        [] { return ky_dir_is_open(nullptr); },
        [] { return ky_dir_close(nullptr); },
        [] { return ky_dir_read(nullptr, nullptr); },
        [] { return ky_dir_walk_next(nullptr, nullptr, 0, nullptr); },
        [] { return ky_dir_walk_close(nullptr); },
        [] {
            // A zeroed walk has no open level, so there is nothing to pop.
            ky_dir_walk empty = {};
            return ky_dir_walk_pop(&empty);
        },
    };
    // The switch is a global that other tests share, so its value is saved here and put back after
    // the loop.
    int saved = g_ky_asserts_active;
    g_ky_asserts_active = 0;
    for (size_t i = 0; i < std::size(checks); ++i) {
        // Reading the counter anew for each check makes the test independent of what was counted
        // before, and shows that each refusal counts exactly once.
        int before = __atomic_load_n(&g_ky_asserts_skipped, __ATOMIC_SEQ_CST);
        EXPECT_EQ(EINVAL, checks[i]()) << "check " << i;
        EXPECT_EQ(before + 1, __atomic_load_n(&g_ky_asserts_skipped, __ATOMIC_SEQ_CST)) << "check " << i;
    }
    g_ky_asserts_active = saved;
}

// One result of a walk. The kinds that appear as numbers in the tests are 1 for a file, 2 for a
// directory, 3 for the ".." on leaving a directory, and 6 for a FIFO.
struct Step {
    std::string path;
    int kind;
    bool operator==(const Step &) const = default;
};

// googletest finds this by argument type and uses it to print steps in failure messages, instead
// of raw bytes.
void PrintTo(const Step &s, std::ostream *os) { *os << "{" << s.path << ", " << s.kind << "}"; }

// Collects every step up to the first non-zero result, which goes to last_rc. KY_E_END_OF_DIR
// there means a complete walk. If the open fails, the list is empty and last_rc holds that error.
std::vector<Step> walk_all(const std::string &root, int *last_rc)
{
    std::vector<Step> steps;
    ky_dir_walk *walk = nullptr;
    *last_rc = ky_dir_walk_open(&walk, root.c_str());
    if (*last_rc != 0)
        return steps;
    char out[KY_PATH_MAX];
    int kind = 0;
    while ((*last_rc = ky_dir_walk_next(walk, out, sizeof out, &kind)) == 0) {
        steps.push_back({out, kind});
        // Stops a walk that never ends. last_rc is then still 0, so the caller's check for
        // KY_E_END_OF_DIR fails.
        if (steps.size() > 100000)
            break;
    }
    EXPECT_EQ(0, ky_dir_walk_close(&walk));
    EXPECT_EQ(nullptr, walk);
    return steps;
}

TEST_F(DirTest, WalkOfFileAndEmptyDirectory)
{
    std::string r = at("R");
    ASSERT_EQ(0, mkdir(r.c_str(), 0755));
    touch(r + "/f");
    ASSERT_EQ(0, mkdir((r + "/d").c_str(), 0755));
    int rc = 0;
    std::vector<Step> steps = walk_all(r, &rc);
    EXPECT_EQ(KY_E_END_OF_DIR, rc);
    // The order of entries is up to the file system, so both are accepted. Each directory closes
    // with a "..", the empty d as well as the root, which is itself never listed on entry.
    std::vector<Step> f_first = {{r + "/f", 1}, {r + "/d", 2}, {"..", 3}, {"..", 3}};
    std::vector<Step> d_first = {{r + "/d", 2}, {"..", 3}, {r + "/f", 1}, {"..", 3}};
    EXPECT_TRUE(steps == f_first || steps == d_first) << testing::PrintToString(steps);
}

TEST_F(DirTest, WalkRoots)
{
    touch(at("f"));
    int rc = 0;
    // A root that is a file gives just that one step, without a "..", since no directory was
    // entered.
    std::vector<Step> steps = walk_all(at("f"), &rc);
    EXPECT_EQ(KY_E_END_OF_DIR, rc);
    EXPECT_EQ((std::vector<Step>{{at("f"), KY_DIR_WALK_FILE}}), steps);

    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    // A junk value again: the failed open has to replace it with null, so that a later close
    // answers EINVAL instead of using it.
    ky_dir_walk *walk = reinterpret_cast<ky_dir_walk *>(8);
    EXPECT_EQ(ENOTDIR, ky_dir_walk_open(&walk, at("fifo").c_str()));
    EXPECT_EQ(nullptr, walk);
    EXPECT_EQ(ENOENT, ky_dir_walk_open(&walk, at("none").c_str()));
    EXPECT_EQ(nullptr, walk);
    EXPECT_EQ(EINVAL, ky_dir_walk_close(&walk));
    EXPECT_EQ(EINVAL, ky_dir_walk_next(nullptr, nullptr, 0, nullptr));
}

TEST_F(DirTest, WalkStepFailuresKeepTheWalkUsable)
{
    std::string r = at("R");
    ASSERT_EQ(0, mkdir(r.c_str(), 0755));
    touch(r + "/" + std::string(40, 'a'));
    ASSERT_EQ(0, mkfifo((r + "/p").c_str(), 0600));
    ASSERT_EQ(0, symlink(at("gone").c_str(), (r + "/dangling").c_str()));
    ASSERT_EQ(0, mkdir(at("outside").c_str(), 0755));
    touch(at("outside/inner"));
    ASSERT_EQ(0, symlink(at("outside").c_str(), (r + "/link").c_str()));

    ky_dir_walk *walk = nullptr;
    ASSERT_EQ(0, ky_dir_walk_open(&walk, r.c_str()));
    char out[KY_PATH_MAX];
    // "/link/inner" has 11 characters and the terminator takes the twelfth. The name of 40 letters
    // needs 42 bytes after the root and cannot fit.
    size_t small = r.size() + 12; // room for "/link/inner" and the other short names only
    std::multiset<int> results;
    std::multiset<std::string> paths;
    // Seven steps and the end are expected; 20 bounds the loop should a failing step repeat
    // forever. The kind starts at -1, so a step that does not set it would show as "#-1".
    for (int i = 0; i < 20; ++i) {
        int kind = -1;
        int rc = ky_dir_walk_next(walk, out, small, &kind);
        if (rc == KY_E_END_OF_DIR)
            break;
        // A failed step does not end the loop: the walk must carry on with the next entry.
        results.insert(rc);
        if (rc == 0)
            paths.insert(std::string(out) + "#" + std::to_string(kind));
    }
    EXPECT_EQ(0, ky_dir_walk_close(&walk));
    EXPECT_EQ(1u, results.count(KY_E_BUFFER_SPACE)) << "the long name is skipped";
    EXPECT_EQ(1u, results.count(ENOENT)) << "the dangling link";
    // The link is reported as a directory and then entered, so there are two "..": one for leaving
    // it, one for the root. A multiset is used because the order is open and ".." occurs twice.
    std::multiset<std::string> expected = {r + "/p#6", r + "/link#2", r + "/link/inner#1", "..#3", "..#3"};
    EXPECT_EQ(expected, paths) << "links are followed into directories";
}

TEST_F(DirTest, WalkCanBeClosedAnywhere)
{
    ASSERT_EQ(0, ky_dir_make(at("a/b/c/d").c_str(), 0755, 1));
    // Counted before the walk opens anything, so that equality at the end means every level's
    // descriptor was given back.
    int fds = kytest::open_fd_count();
    ky_dir_walk *walk = nullptr;
    ASSERT_EQ(0, ky_dir_walk_open(&walk, at("a").c_str()));
    char out[KY_PATH_MAX];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, ky_dir_walk_next(walk, out, sizeof out, nullptr));
    // Each level holds a single directory, so the third step is certain to be d. The null kind
    // pointer in the loop is accepted.
    EXPECT_EQ(at("a/b/c/d"), out);
    // Drops the deepest level by hand; the close then has to deal with the ones that remain.
    EXPECT_EQ(0, ky_dir_walk_pop(walk));
    EXPECT_EQ(0, ky_dir_walk_close(&walk)) << "closes the levels still open";
    EXPECT_EQ(fds, kytest::open_fd_count());
}

// --- walk against nftw on random link-free trees ---

std::vector<Step> *g_nftw_steps;
// The level at which entries of the directory entered last would appear. An entry at a lower level
// means that directories were left in between.
int g_nftw_depth;

// nftw does not tell when a directory is left, so the ".." steps are worked out from the levels.
// After a directory at level 1 the depth is 2; if the next entry is at level 1 again, one ".."
// goes in before it.
int nftw_visit(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    // The root itself is skipped, because the library's walk does not list it either.
    if (ftw->level == 0)
        return 0;
    while (g_nftw_depth > ftw->level) {
        g_nftw_steps->push_back({"..", KY_DIR_WALK_UP});
        --g_nftw_depth;
    }
    int kind = S_ISDIR(st->st_mode) ? KY_DIR_WALK_DIR : S_ISREG(st->st_mode) ? KY_DIR_WALK_FILE : KY_DIR_WALK_OTHER;
    g_nftw_steps->push_back({path, kind});
    // Set for an empty directory too, so that it also gets its "..".
    if (flag == FTW_D)
        g_nftw_depth = ftw->level + 1;
    return 0;
}

std::vector<Step> nftw_steps(const std::string &root)
{
    std::vector<Step> steps;
    g_nftw_steps = &steps;
    // 1 stands for being inside the root, whose entries are at level 1.
    g_nftw_depth = 1;
    EXPECT_EQ(0, nftw(root.c_str(), nftw_visit, 64, FTW_PHYS));
    // No further entry comes to trigger the last "..", so the open levels are closed here, the
    // root included. If the last entry was at level 2, two are added.
    while (g_nftw_depth > 0) {
        steps.push_back({"..", KY_DIR_WALK_UP});
        --g_nftw_depth;
    }
    return steps;
}

// Adds 0 to 4 entries, each a file, a FIFO or a directory by chance. Directories are filled down
// to depth 4, so names reach at most five levels below the root.
void grow_tree(const std::string &dir, int depth, std::mt19937 &rng)
{
    int entries = static_cast<int>(rng() % 5);
    for (int i = 0; i < entries; ++i) {
        std::string child = dir + "/e" + std::to_string(i);
        switch (rng() % 3) {
        case 0:
            touch(child);
            break;
        case 1:
            ASSERT_EQ(0, mkfifo(child.c_str(), 0600));
            break;
        default:
            ASSERT_EQ(0, mkdir(child.c_str(), 0755));
            if (depth < 4)
                grow_tree(child, depth + 1, rng);
        }
    }
}

TEST_F(DirTest, WalkMatchesNftw)
{
    // The fixed seed gives the same trees on each run, as the standard defines the output of
    // mt19937. The remainders taken from it avoid the distributions, whose results differ between
    // libraries.
    std::mt19937 rng(1221);
    for (int round = 0; round < 30; ++round) {
        std::string root = at("t" + std::to_string(round));
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        grow_tree(root, 0, rng);
        int rc = 0;
        std::vector<Step> got = walk_all(root, &rc);
        EXPECT_EQ(KY_E_END_OF_DIR, rc);
        // Compares order as well as content, so both walks must take the entries of a directory in
        // the same sequence.
        ASSERT_EQ(nftw_steps(root), got) << "round " << round;
    }
}

TEST_F(DirTest, RemoveTrees)
{
    ASSERT_EQ(0, ky_dir_make(at("t/a/b").c_str(), 0755, 1));
    touch(at("t/a/f"));
    ASSERT_EQ(0, mkfifo(at("t/p").c_str(), 0600));
    ASSERT_EQ(0, mkdir(at("outside").c_str(), 0755));
    touch(at("outside/keep"));
    ASSERT_EQ(0, symlink(at("outside").c_str(), at("t/a/b/link").c_str()));

    // Without the recursive flag a filled directory is refused, and the tree stays for the next
    // call.
    EXPECT_EQ(ENOTEMPTY, ky_dir_remove(at("t").c_str(), 0));
    EXPECT_EQ(0, ky_dir_remove(at("t").c_str(), 1));
    EXPECT_FALSE(exists(at("t")));
    EXPECT_TRUE(exists(at("outside/keep"))) << "a link is deleted, never followed";

    ASSERT_EQ(0, mkdir(at("e").c_str(), 0755));
    EXPECT_EQ(0, ky_dir_remove(at("e").c_str(), 0));
    // A missing root is an error even with the recursive flag.
    EXPECT_EQ(ENOENT, ky_dir_remove(at("e").c_str(), 1));
}

TEST_F(DirTest, RemoveRefusesARootThatIsALink)
{
    ASSERT_EQ(0, mkdir(at("outside").c_str(), 0755));
    touch(at("outside/keep"));
    ASSERT_EQ(0, symlink(at("outside").c_str(), at("root").c_str()));
    // Following the link would empty the directory outside. The call must fail and leave both the
    // link and its target in place.
    EXPECT_EQ(ENOTDIR, ky_dir_remove(at("root").c_str(), 1));
    EXPECT_TRUE(exists(at("outside/keep")));
    EXPECT_TRUE(exists(at("root")));
}

// Builds root/<250 x 'd'>/... levels deep through descriptors, with a file at
// the bottom, so the tree may be deeper than the system's path limit.
void deep_tree(const std::string &root, int levels)
{
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    int cur = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(cur, 0);
    std::string name(250, 'd');
    for (int i = 0; i < levels; ++i) {
        // Each step names one component of 250 characters relative to the open parent, so no call
        // sees the long path. The parent is closed as soon as the child is open, which keeps the
        // number of descriptors constant.
        ASSERT_EQ(0, mkdirat(cur, name.c_str(), 0755));
        int next = openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(cur);
        cur = next;
        ASSERT_GE(cur, 0);
    }
    int f = openat(cur, "leaf", O_WRONLY | O_CREAT, 0644);
    close(f);
    close(cur);
}

TEST_F(DirTest, RemoveWorksBelowThePathLimitOfTheSystem)
{
    // About 6000 characters deep: more than the kernel takes in one path, less
    // than the library's buffers. Removal relative to each level's descriptor
    // gets there; removal by path text would fail.
    deep_tree(at("deep"), 24);
    // 24 levels of 251 characters, the separator included, make 6024.
    EXPECT_EQ(0, ky_dir_remove(at("deep").c_str(), 1));
    EXPECT_FALSE(exists(at("deep")));
}

TEST_F(DirTest, RemoveStopsAtPathsTooLongForTheBuffer)
{
    // 40 levels make 10040 characters, more than the 8192 of the library's path buffers.
    deep_tree(at("deep"), 40);
    // Taken after the tree is built, so only descriptors left open by the removal can change the
    // count.
    int fds = kytest::open_fd_count();
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_dir_remove(at("deep").c_str(), 1));
    EXPECT_TRUE(exists(at("deep")));
    EXPECT_EQ(fds, kytest::open_fd_count()) << "every level's stream is closed on the way out";
}

TEST(DirEntryPath, Joins)
{
    // The size includes the terminator, so "/a/b" needs 5. A '/' is added when the directory does
    // not end in one, even before a name that starts with one, which gives "a//b". An empty
    // directory with such a name gets no second '/'.
    struct Case {
        const char *dir;
        const char *name;
        size_t size;
        int rc;
        const char *expected;
    } cases[] = {
        {"/a/", "b", 5, 0, "/a/b"},
        {"/a/", "b", 4, KY_E_BUFFER_SPACE, nullptr},
        {"/a", "b", 5, 0, "/a/b"},
        {"/a", "b", 4, KY_E_BUFFER_SPACE, nullptr},
        {"", "b", 3, 0, "/b"},
        {"", "/b", 3, 0, "/b"},
        {"a", "/b", 5, 0, "a//b"},
        {"/a/", "b", 0, KY_E_BUFFER_SPACE, nullptr},
    };
    for (const auto &c : cases) {
        char out[16];
        // The fill letter shows whether a refused call left the output untouched.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(c.rc, ky_dir_entry_path(c.dir, c.name, out, c.size)) << c.dir << " + " << c.name << " in " << c.size;
        if (c.expected != nullptr)
            EXPECT_STREQ(c.expected, out);
        else
            EXPECT_EQ('Z', out[0]) << "nothing written";
    }
    char buf[16] = "/base";
    // Input and output are the same buffer here, so the directory text must not be destroyed
    // before it has been used.
    EXPECT_EQ(0, ky_dir_entry_path(buf, "x", buf, sizeof buf));
    EXPECT_STREQ("/base/x", buf) << "append in place";
}

TEST(FileModeText, Letters)
{
    // The first letter follows the type field, with 'f' for a FIFO and '-' for other types. Mode
    // 07000 gives no letters at all: the set-id and sticky bits are not shown.
    struct Case {
        ky_file_type type;
        uint32_t mode;
        const char *expected;
    } cases[] = {
        {KY_FILE_TYPE_FIFO, S_IFIFO | 0640, "frw-r-----"}, {KY_FILE_TYPE_REG, S_IFREG | 0755, "-rwxr-xr-x"},
        {KY_FILE_TYPE_DIR, S_IFDIR | 0700, "drwx------"},  {KY_FILE_TYPE_LNK, S_IFLNK | 0777, "lrwxrwxrwx"},
        {KY_FILE_TYPE_CHR, S_IFCHR | 0666, "crw-rw-rw-"},  {KY_FILE_TYPE_BLK, S_IFBLK | 0660, "brw-rw----"},
        {KY_FILE_TYPE_SOCK, S_IFSOCK | 0755, "srwxr-xr-x"}, {KY_FILE_TYPE_REG, S_IFREG | 07000, "----------"},
        {KY_FILE_TYPE_OTHER, 0001, "---------x"},
    };
    for (const auto &c : cases) {
        ky_file_info info = {};
        info.type = c.type;
        info.mode = c.mode;
        // Ten letters and the terminator fill this exactly, so a size of 10 has to be refused
        // below.
        char out[11];
        ASSERT_EQ(0, ky_file_mode_string(&info, out, sizeof out));
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(KY_E_BUFFER_SPACE, ky_file_mode_string(&info, out, 10));
    }
}

TEST_F(DirTest, ModeTextMatchesStatCommand)
{
    touch(at("f"));
    ASSERT_EQ(0, mkdir(at("d").c_str(), 0750));
    ASSERT_EQ(0, symlink("f", at("l").c_str()));
    ASSERT_EQ(0, mkfifo(at("p").c_str(), 0604));
    // chmod is not subject to the umask. 0421 gives each class a different letter, r for the
    // owner, w for the group and x for others, so mixed-up classes would show.
    ASSERT_EQ(0, chmod(at("f").c_str(), 0421));
    for (const char *name : {"f", "d", "l", "p"}) {
        // Without -L the command describes a link itself, which matches the KY_STAT_NOFOLLOW used
        // for the library's side.
        std::string cmd = "stat -c %A '" + at(name) + "'";
        FILE *pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        char line[64] = {};
        ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
        pclose(pipe);
        // Keeps the ten mode letters and drops the newline that fgets left in the line.
        std::string expected(line, 10);
        if (expected[0] == 'p')
            expected[0] = 'f'; // this library's letter for a FIFO
        ky_file_info info;
        ASSERT_EQ(0, ky_file_stat(at(name).c_str(), &info, KY_STAT_NOFOLLOW));
        char out[16];
        ASSERT_EQ(0, ky_file_mode_string(&info, out, sizeof out));
        EXPECT_EQ(expected, out) << name;
    }
}

TEST(FileModePredicates, OneTypeEach)
{
    using Pred = int (*)(unsigned);
    struct Case {
        Pred pred;
        unsigned type;
    } cases[] = {
        {ky_file_mode_is_dir, S_IFDIR}, {ky_file_mode_is_reg, S_IFREG},   {ky_file_mode_is_lnk, S_IFLNK},
        {ky_file_mode_is_chr, S_IFCHR}, {ky_file_mode_is_blk, S_IFBLK},   {ky_file_mode_is_fifo, S_IFIFO},
        {ky_file_mode_is_sock, S_IFSOCK},
    };
    for (const auto &c : cases) {
        // Checks each predicate against its own type and the six others. The type values share
        // bits: S_IFBLK contains those of S_IFDIR and S_IFCHR, so testing single bits instead of
        // the whole field would fail. The added 0755 must not matter.
        for (const auto &other : cases)
            EXPECT_EQ(c.type == other.type ? 1 : 0, c.pred(other.type | 0755)) << std::oct << c.type << " vs " << other.type;
    }
    ky_file_nop_a("/x");
    EXPECT_EQ(1, ky_file_nop_b());
}

} // namespace
