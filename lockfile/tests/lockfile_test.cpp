/* Engine tests, in process: acquisition, the age test, take-over (with scripted
 * races through the fault hook), the refresh worker and the release, and the log
 * lines of the failure table, captured through the library's callback log.
 */
#include <lockfile/lockfile.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ky/log.h>

#include "lockfile_hook.h"
#include "tool_runner.h"

namespace {

using tool_runner::age_file;
using tool_runner::file_exists;
using tool_runner::names_in;
using tool_runner::read_file;
using tool_runner::wait_until;
using tool_runner::write_file;
namespace fs = std::filesystem;

// The refresh worker logs from its own thread while a test searches the lines, so both sides take
// this mutex around g_log_lines.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

// Receives each formatted log line and stores its own copy, so nothing depends on how long the
// text pointer stays valid.
int capture_line(const char *text)
{
    std::lock_guard<std::mutex> hold(g_log_mutex);
    g_log_lines.emplace_back(text);
    return 0;
}

// Runs once before the first test. Debug output is switched on here for the whole process, while
// the debug level is a separate setting that SetUp of the fixture puts back to 0 and single tests
// raise.
class LogCapture : public ::testing::Environment {
public:
    void SetUp() override
    {
        ky_log_init_callback(capture_line);
        ky_log_set_enabled(1);
        ky_log_set_debug(1);
    }
};
// Registration happens during static initialization, before the tests are run. The framework takes
// ownership of the object, so it must not be deleted here; the variable exists only to have an
// initializer.
const auto *const g_log_env = ::testing::AddGlobalTestEnvironment(new LogCapture);

// Follows symbolic links and has whole-second resolution. A failed stat gives -1, which compares
// as older than any recent time, so a check for a renewed file also fails when the file is
// missing.
time_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// A lock line of a foreign owner in the engine's own form: process id, UUID, host, newline. The
// newline belongs to the line, so log messages that quote it are expected to end with it too.
const char kOtherLine[] = "4242:0f0e0d0c-0b0a-0908-0706-050403020100:elsewhere\n";

// Gives each test its own temporary directory, a zeroed lock record and an installed fault hook.
// Tests work on res inside that directory, whose lock is res.lck.
class LockfileEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer, and dir_ may be
        // taken from it only afterwards.
        std::string base = (fs::temp_directory_path() / "lockfile-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(base.data()));
        dir_ = base;
        file_ = dir_ + "/res";
        lock_path_ = file_ + ".lck";
        // The debug level and the captured lines are process-wide. Without this reset a test could
        // find lines that an earlier one produced.
        ky_log_set_debug_level(0);
        std::lock_guard<std::mutex> hold(g_log_mutex);
        g_log_lines.clear();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, possibly with the worker still running on lock_. It
        // has to be ended before the record is destroyed and the directory removed.
        if (lock_.worker_running) {
            lockfile_release(&lock_);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Compares whole lines, so the level tag in front and a trailing newline, if the message has
    // one, must be part of the argument.
    bool logged(const std::string &line) const
    {
        std::lock_guard<std::mutex> hold(g_log_mutex);
        return std::find(g_log_lines.begin(), g_log_lines.end(), line) != g_log_lines.end();
    }
    bool logged_prefix(const std::string &prefix) const
    {
        std::lock_guard<std::mutex> hold(g_log_mutex);
        // rfind with start position 0 can match only at the beginning of the line, which makes it
        // a starts-with test.
        return std::any_of(g_log_lines.begin(), g_log_lines.end(),
                           [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    }
    int logged_count(const std::string &line) const
    {
        std::lock_guard<std::mutex> hold(g_log_mutex);
        return static_cast<int>(std::count(g_log_lines.begin(), g_log_lines.end(), line));
    }
    // Supplies the captured log for failure messages. It takes the mutex itself, so it must not be
    // called with the mutex held.
    std::string log_text() const
    {
        std::lock_guard<std::mutex> hold(g_log_mutex);
        std::string text;
        for (const auto &line : g_log_lines) {
            text += line + "\n";
        }
        return text;
    }
    /* An existing lock of another owner, modified offset seconds from now. */
    void plant(const std::string &line, long offset) const { tool_runner::plant_lock(lock_path_, line, offset); }

    std::string dir_, file_, lock_path_;
    lockfile_state lock_{};
    // Constructed with the fixture, before SetUp, and destroyed after TearDown, so the seam is in
    // place for every engine call a test makes. Rules left over from one test cannot reach the
    // next.
    lockfile_hook::hook_scope hooks_;
};

// Each row spoils one argument. The expirations 1, 0 and -7 are refused while 2 is accepted at the
// end, which fixes 2 seconds as the smallest valid value.
TEST_F(LockfileEngine, RefusesBadArgumentsWithoutTouchingRecordOrDisk)
{
    struct {
        bool record;
        const char *file;
        int expiration;
    } cases[] = {{false, "x", 60}, {true, nullptr, 60}, {true, "", 60}, {true, "x", 1}, {true, "x", 0}, {true, "x", -7}};
    for (const auto &c : cases) {
        // A recognizable byte pattern rather than zeros: a refused call that cleared or
        // initialized the record would show up in the memcmp below.
        memset(&lock_, 0x5a, sizeof lock_);
        std::string file = c.file ? dir_ + "/" + c.file : "";
        // The empty name has to reach the engine as an empty string. Joined with the directory it
        // would become a valid-looking path.
        const char *arg = c.file ? (c.file[0] ? file.c_str() : "") : nullptr;
        EXPECT_EQ(EINVAL, lockfile_acquire(c.record ? &lock_ : nullptr, arg, c.expiration));
        lockfile_state pattern;
        memset(&pattern, 0x5a, sizeof pattern);
        EXPECT_EQ(0, memcmp(&pattern, &lock_, sizeof lock_)) << "expiration " << c.expiration;
    }
    EXPECT_TRUE(names_in(dir_).empty());
    // Removes the pattern before real use; TearDown reads worker_running, which the pattern would
    // make nonzero.
    memset(&lock_, 0, sizeof lock_);
    EXPECT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 2));
    EXPECT_EQ(0, lockfile_release(&lock_));
}

// The lock is requested with mode 0644 and the directories with 0775, both cut by the umask: 022
// gives 0644 and 0755, 027 gives 0640 and 0750.
TEST_F(LockfileEngine, NewLockInMissingDirectoriesHasModesAndOwnerLine)
{
    for (mode_t mask : {022u, 027u}) {
        mode_t old = umask(mask);
        // The mask is printed in decimal, so the two rounds use m18 and m23. Separate trees make
        // the second round create its directories anew under its own mask.
        std::string base = dir_ + "/m" + std::to_string(mask);
        std::string file = base + "/a/b/res";
        ASSERT_EQ(0, lockfile_acquire(&lock_, file.c_str(), 60));
        // The umask belongs to the whole process, so it is put back as soon as the engine has
        // created its files.
        umask(old);
        struct stat st;
        ASSERT_EQ(0, stat((file + ".lck").c_str(), &st));
        EXPECT_EQ(0644 & ~mask, st.st_mode & 07777);
        for (const std::string &d : {base, base + "/a", base + "/a/b"}) {
            ASSERT_EQ(0, stat(d.c_str(), &st));
            EXPECT_EQ(0775 & ~mask, st.st_mode & 07777) << d;
        }
        // The zeroed buffer and the size reduced by one keep the name terminated even if
        // gethostname fills all the space it is given.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::string line = read_file(file + ".lck");
        std::regex form(std::to_string(getpid()) +
                        ":[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:" + host + "\n");
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        EXPECT_EQ(line, lock_.own_line);
        EXPECT_EQ(1, lock_.locked);
        EXPECT_EQ(getpid(), lock_.pid);
        EXPECT_EQ(0, lockfile_release(&lock_));
        EXPECT_FALSE(file_exists(file + ".lck"));
    }
}

// A lock that is found valid ends the attempt at once; the repeated passes are spent only on a
// lock that looks stale. The refused caller finds the owner's line in seen_line.
TEST_F(LockfileEngine, FreshLockIsRefusedAfterOnePass)
{
    plant(kOtherLine, 0);
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 60));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    EXPECT_EQ(kOtherLine, std::string(lock_.seen_line));
    EXPECT_TRUE(logged(std::string("LOG Lockfile valid: ") + kOtherLine)) << log_text();
    EXPECT_EQ(2, lockfile_hook::calls(LOCKFILE_SITE_STAT)) << "one pass: the lock's and the probe's status";
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_)) << "the probe is gone";
}

/* The age is the probe's time minus the lock's; the hook sets the probe's time so the
 * age is exact whatever the clock does meanwhile. */
TEST_F(LockfileEngine, AgeEqualToExpirationIsValidOneMoreIsStale)
{
    const int expiration = 10;
    for (int extra : {0, 1}) {
        plant(kOtherLine, -100);
        // Read back from the file instead of computed from the clock, because the exact difference
        // to the probe's time decides the result.
        const time_t lock_time = mtime_of(lock_path_);
        for (int pass = 0; pass < 3; ++pass) {
            // Status calls alternate between lock and probe, so the probe's are the 2nd, 4th and
            // 6th. Each rule counts calls on its own, hence skips of 1, 3 and 5 for passes 0, 1
            // and 2. Code 0 lets the status call proceed after the action has set the time.
            lockfile_hook::add({LOCKFILE_SITE_STAT, "", 2 * pass + 1, 1, 0, [=](const char *probe) {
                                    struct timespec t[2] = {{lock_time + expiration + extra, 0},
                                                            {lock_time + expiration + extra, 0}};
                                    utimensat(AT_FDCWD, probe, t, 0);
                                }});
        }
        // The messages of the age test are expected at this debug level.
        ky_log_set_debug_level(2);
        int rc = lockfile_acquire(&lock_, file_.c_str(), expiration);
        if (extra == 0) {
            EXPECT_EQ(LOCKFILE_E_LOCKED, rc);
            EXPECT_TRUE(logged("DBG _fs_age_stale: File has changed recently (10 <= 10)")) << log_text();
            EXPECT_EQ(kOtherLine, read_file(lock_path_));
            // The age of 10 is accepted in the first pass, so the rules for passes two and three
            // are still waiting. They would disturb the counting of the next round if they stayed.
            lockfile_hook::reset();
        } else {
            EXPECT_EQ(0, rc) << log_text();
            // An age of 11 against an expiration of 10 must be seen in three passes before the
            // lock counts as stale. The round with extra 0 adds no such line, so the total is
            // exactly 3.
            EXPECT_EQ(3, logged_count("DBG _fs_age_stale: File appears to be stale"));
            EXPECT_TRUE(logged("DBG _fs_age_stale: File is stale"));
            EXPECT_TRUE(logged("LOG Lock file is stale, taking over."));
            EXPECT_EQ(lock_.own_line, read_file(lock_path_));
            // After a take-over seen_line still holds the line of the previous owner.
            EXPECT_EQ(kOtherLine, std::string(lock_.seen_line));
            EXPECT_EQ(0, lockfile_release(&lock_));
        }
    }
    EXPECT_TRUE(names_in(dir_).empty()) << "no probe or temporary file is left";
}

// One pass that finds the lock renewed is enough to refuse, even after a pass that found it stale.
TEST_F(LockfileEngine, StaleLockRenewedBetweenPassesIsValid)
{
    plant(kOtherLine, -100);
    /* Before the second pass's status of the lock, its holder renews it. */
    lockfile_hook::add({LOCKFILE_SITE_STAT, ".lck", 1, 1, 0, [](const char *path) { utimensat(AT_FDCWD, path, nullptr, 0); }});
    // The suffix .lck leaves the probe's status calls uncounted, so a skip of 1 means the lock's
    // second status call. By then the lock's age has dropped from about 100 seconds to about 0.
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
}

// A file without a valid line, such as one whose owner has created but not yet filled it, is
// reported but not treated as free. Only its age decides: refused when fresh, taken over at 100
// seconds against an expiration of 10.
TEST_F(LockfileEngine, EmptyLockFileIsJudgedByItsAge)
{
    plant("", 0);
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10));
    EXPECT_TRUE(logged("ERR Read invalid lockfile " + lock_path_));
    age_file(lock_path_, -100);
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
    EXPECT_EQ(lock_.own_line, read_file(lock_path_));
    EXPECT_EQ(0, lockfile_release(&lock_));
}

// A lock dated an hour ahead is newer than the probe made just now, which gives a negative age.
// The engine then returns an error instead of guessing, and the lock stays. The number 36867 in
// both messages is the returned code.
TEST_F(LockfileEngine, LockDatedAfterItsProbeIsClockSkewAndStays)
{
    plant(kOtherLine, 3600);
    ky_log_set_debug_level(2);
    EXPECT_EQ(LOCKFILE_E_CLOCK_SKEW, lockfile_acquire(&lock_, file_.c_str(), 10));
    EXPECT_TRUE(logged("DBG _fs_age_stale: Unable to determine age (error 36867)")) << log_text();
    EXPECT_TRUE(logged("ERR Failed to determine age of lockfile " + lock_path_ + " err=36867"));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_));
}

/* Another contender takes the stale lock over between our age test and our step at
 * the name; what we then grab is its fresh lock, which must go back, never be
 * deleted. With the exchange it is swapped straight back. Where the exchange is
 * refused, the rename grabs it and a link puts it back; when a third has meanwhile
 * made its own lock at the name, that lock is not overwritten, and the grabbed one,
 * whose owner will find the third's line and give up, is deleted rather than left
 * under its temporary name for good; a file system that fails the link otherwise
 * than with EEXIST (sshfs says EPERM) leaves nothing behind either. */
TEST_F(LockfileEngine, TakeOverLeavesAFreshLockThatReplacedTheStaleOne)
{
    const std::string fresh = "77:11111111-2222-3333-4444-555555555555:rival\n";
    struct race {
        const char *name;
        bool refuse_exchange;
        bool third_takes_name; /* the name is taken again before we can put back */
        int link_code;         /* what the put-back link reports; 0: the system's answer */
        std::string left;
    } races[] = {
        {"swapped back", false, false, 0, fresh},
        {"put back", true, false, 0, fresh},
        {"put back, link refused", true, false, EPERM, fresh},
        {"name taken meanwhile", true, true, 0, kOtherLine},
        {"name taken meanwhile, link refused", true, true, EPERM, kOtherLine},
    };
    for (const auto &r : races) {
        SCOPED_TRACE(r.name);
        plant(kOtherLine, -100);
        /* The rival's lock takes the name just before our first step at it. */
        lockfile_hook::before(r.refuse_exchange ? LOCKFILE_SITE_RENAME : LOCKFILE_SITE_EXCHANGE, "",
                              [&](const char *) {
                                  std::string tmp = lock_path_ + ".rival";
                                  write_file(tmp, fresh);
                                  rename(tmp.c_str(), lock_path_.c_str());
                              });
        if (r.refuse_exchange) {
            lockfile_hook::fail(LOCKFILE_SITE_EXCHANGE, EINVAL, "", 0, -1);
        }
        std::string temp_seen;
        lockfile_hook::add({LOCKFILE_SITE_LINK, "", 0, 1, r.link_code, [&](const char *temp) {
                                temp_seen = temp;
                                if (r.third_takes_name) {
                                    write_file(lock_path_, kOtherLine);
                                }
                            }});
        EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
        EXPECT_EQ(0, lock_.locked);
        EXPECT_EQ(r.left, read_file(lock_path_)) << "the lock at the name is not overwritten";
        EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_)) << "nothing left beside it";
        EXPECT_EQ(r.refuse_exchange, !temp_seen.empty()) << "a link only where the exchange is refused";
        if (r.third_takes_name) {
            EXPECT_TRUE(logged("LOG Lockfile " + lock_path_ + " is held by another lock now, deleting " + temp_seen))
                << log_text();
        }
        lockfile_hook::reset();
    }
}

/* Three contenders at one dead lock. B has judged it stale; before B's first step at
 * the name, A takes it over and holds it with its worker; C comes while B is between
 * its steps. At every instant at most one of them holds, and A's live lock is
 * neither deleted nor lost. With the exchange the name always holds a lock, so C is
 * refused, and A's worker, which meets B's line in the moment before B swaps back,
 * looks again and keeps its lock. Where the exchange is refused, B finds A's lock
 * before it moves anything. The parameter refuses the exchange. */
class ThreeWayTakeOver : public LockfileEngine, public ::testing::WithParamInterface<bool> {};

TEST_P(ThreeWayTakeOver, AtMostOneHolderAndNoLiveLockDeleted)
{
    const bool refused = GetParam();
    plant(kOtherLine, -100);
    lockfile_state a{}, c{};
    std::atomic<bool> window{false}, confirming{false}, swapped_back{false};
    std::atomic<int> reads_in_window{0};
    std::string a_line;
    auto a_lost = [&] { return __atomic_load_n(&a.lost, __ATOMIC_ACQUIRE) != 0; };

    /* A's worker: its first read in the window meets B's line; its second, the
     * look again, waits until B has swapped back, so no timing decides. */
    lockfile_hook::add({LOCKFILE_SITE_READ, ".lck", 0, -1, 0, [&](const char *) {
                            if (!window || !a.worker_running || !pthread_equal(pthread_self(), a.worker)) {
                                return;
                            }
                            if (++reads_in_window == 2) {
                                confirming = true;
                                EXPECT_TRUE(wait_until([&] { return swapped_back.load(); }));
                            }
                        }});
    /* C, and A's worker, while B is between its steps. */
    auto between_steps = [&](const char *) {
        window = true;
        ASSERT_TRUE(file_exists(lock_path_)) << "the lock's name is never free";
        EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&c, file_.c_str(), 10)) << log_text();
        EXPECT_EQ(0, c.locked);
        EXPECT_FALSE(a_lost());
        if (refused) {
            EXPECT_EQ(a_line, read_file(lock_path_)) << "A's lock stays where it is";
            return;
        }
        EXPECT_EQ(std::string(lock_.own_line), read_file(lock_path_)) << "B's lock is at the name for now";
        ky_mutex_lock(&a.mutex);
        ky_cond_signal(&a.cond);
        ky_mutex_unlock(&a.mutex);
        EXPECT_TRUE(wait_until([&] { return confirming || a_lost(); }));
        /* Swapped back once B's next exchange is made. */
        lockfile_hook::add({LOCKFILE_SITE_EXCHANGE, "", 0, 1, 0, [&](const char *) {
                                lockfile_hook::add(
                                    {LOCKFILE_SITE_STAT, "", 0, 1, 0, [&](const char *) { swapped_back = true; }});
                            }});
    };
    /* A, just before B's first step at the name. */
    lockfile_hook::add({LOCKFILE_SITE_EXCHANGE, "", 0, 1, refused ? EINVAL : 0, [&](const char *) {
                            ASSERT_EQ(0, lockfile_acquire_continuous(&a, file_.c_str(), 10)) << log_text();
                            a_line = a.own_line;
                            EXPECT_EQ(a_line, read_file(lock_path_));
                            lockfile_hook::add({LOCKFILE_SITE_STAT, "", 0, 1, 0, between_steps});
                        }});
    if (refused) {
        lockfile_hook::fail(LOCKFILE_SITE_EXCHANGE, EINVAL, "", 0, -1);
    }

    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
    EXPECT_EQ(0, lock_.locked);
    EXPECT_TRUE(window);
    EXPECT_EQ(!refused, confirming.load()) << "A's worker looked again";
    EXPECT_FALSE(a_lost()) << log_text();
    EXPECT_EQ(a_line, read_file(lock_path_));
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_)) << "no moved-aside or new file left";
    if (a.worker_running) {
        EXPECT_EQ(0, lockfile_release(&a)) << "A's own lock, still at its name";
    }
    EXPECT_TRUE(names_in(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Exchange, ThreeWayTakeOver, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Refused" : "Available";
                         });

/* B and C both judged the dead lock stale; A took it over first. B swaps A's lock
 * out, then C swaps B's out, so A's lock sits at B's temporary name and B's at C's.
 * C is then held up before it hands B's file back. B puts A's lock back at the name
 * for that time rather than leave C's there, and does not give up with a file of
 * another at its temporary name: once C moves on, A's lock is at the name, nothing
 * else is left, and neither B nor C holds. */
TEST_F(LockfileEngine, SwapBackWaitsForAContenderHoldingItsFile)
{
    plant(kOtherLine, -100);
    lockfile_state a{}, c{};
    std::string a_line;
    std::atomic<bool> c_judged{false}, b_swapped{false}, c_swapped{false}, b_done{false}, c_may_go{false};
    std::atomic<int> b_exchanges{0}, c_exchanges{0};
    std::atomic<bool> in_a{false};
    pthread_t b_thread = pthread_self();
    std::atomic<bool> c_started{false};
    pthread_t c_thread{};
    auto in_c = [&] { return c_started && pthread_equal(pthread_self(), c_thread); };
    auto in_b = [&] { return pthread_equal(pthread_self(), b_thread) && !in_a; };

    lockfile_hook::add({LOCKFILE_SITE_EXCHANGE, "", 0, -1, 0, [&](const char *) {
                            if (in_c()) {
                                int n = ++c_exchanges;
                                if (n == 1) {
                                    c_judged = true;
                                    EXPECT_TRUE(wait_until([&] { return b_swapped.load(); }));
                                } else if (n == 2) {
                                    EXPECT_TRUE(wait_until([&] { return b_done || c_may_go; }));
                                }
                            } else if (in_b()) {
                                int n = ++b_exchanges;
                                if (n == 1) {
                                    in_a = true;
                                    EXPECT_EQ(0, lockfile_acquire(&a, file_.c_str(), 10)) << log_text();
                                    a_line = a.own_line;
                                    in_a = false;
                                } else if (n == 3) {
                                    /* B has put A's lock back at the name and waited
                                     * there for C; only now does it move files again. */
                                    EXPECT_EQ(a_line, read_file(lock_path_)) << "A's lock at the name meanwhile";
                                    c_may_go = true;
                                }
                            }
                        }});
    /* The first look at what came out of each one's first exchange. */
    lockfile_hook::add({LOCKFILE_SITE_STAT, "", 0, -1, 0, [&](const char *) {
                            if (in_c() && c_exchanges == 1 && !c_swapped) {
                                c_swapped = true;
                            } else if (in_b() && b_exchanges == 1 && !b_swapped) {
                                b_swapped = true;
                                EXPECT_TRUE(wait_until([&] { return c_swapped.load(); }));
                            }
                        }});

    int c_rc = -1;
    std::thread c_run([&] {
        c_thread = pthread_self();
        c_started = true;
        c_rc = lockfile_acquire(&c, file_.c_str(), 10);
    });
    ASSERT_TRUE(wait_until([&] { return c_judged.load(); }));
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
    b_done = true;
    c_run.join();
    EXPECT_EQ(LOCKFILE_E_LOCKED, c_rc) << log_text();
    EXPECT_EQ(0, lock_.locked);
    EXPECT_EQ(0, c.locked);
    EXPECT_EQ(a_line, read_file(lock_path_)) << log_text();
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_)) << "no moved-aside or new file left";
}

// Reading and age test follow the link, while the take-over acts on the link itself. Afterwards
// the path holds a regular file and the former target still has its old content.
TEST_F(LockfileEngine, SymbolicLinkIsJudgedByItsTarget)
{
    std::string target = dir_ + "/target";
    write_file(target, kOtherLine);
    ASSERT_EQ(0, symlink(target.c_str(), lock_path_.c_str()));
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file_.c_str(), 10));
    age_file(target, -100);
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
    EXPECT_EQ(kOtherLine, read_file(target)) << "the link is removed, not its target";
    EXPECT_EQ(lock_.own_line, read_file(lock_path_));
    struct stat st;
    ASSERT_EQ(0, lstat(lock_path_.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, lockfile_release(&lock_));

    // With the target gone, a read through the link finds no file, yet the exclusive create
    // refuses because the name exists. The attempt ends with EEXIST instead of creating a file at
    // the link's target.
    fs::remove(target);
    ASSERT_EQ(0, symlink(target.c_str(), lock_path_.c_str()));
    EXPECT_EQ(EEXIST, lockfile_acquire(&lock_, file_.c_str(), 10));
    EXPECT_TRUE(logged("ERR Failed to write lock file err=17"));
}

// Opening a fifo for reading normally blocks until a writer appears, so the engine must not wait
// there. The device case shows that the type of a link's target counts. The object found is left
// in place.
TEST_F(LockfileEngine, NonRegularLockPathIsInvalidWithoutHanging)
{
    struct {
        const char *kind;
        std::function<int(const std::string &)> make;
    } kinds[] = {
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
        {"directory", [](const std::string &p) { return mkdir(p.c_str(), 0755); }},
        {"link to a device", [](const std::string &p) { return symlink("/dev/null", p.c_str()); }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        ASSERT_EQ(0, k.make(lock_path_));
        EXPECT_EQ(LOCKFILE_E_INVALID, lockfile_acquire(&lock_, file_.c_str(), 10));
        EXPECT_TRUE(file_exists(lock_path_));
        fs::remove(lock_path_);
    }
}

TEST_F(LockfileEngine, ParentDirectoryFailures)
{
    /* The system refuses such a path with ENAMETOOLONG before; the hook lets the
     * read report a missing file, as a system with a longer path limit would. */
    std::string long_name = dir_ + "/" + std::string(8186 - dir_.size() - 4, 'n');
    ASSERT_EQ(8187u, long_name.size() + 4);
    lockfile_hook::fail(LOCKFILE_SITE_OPEN, ENOENT);
    EXPECT_EQ(ENOBUFS, lockfile_acquire(&lock_, long_name.c_str(), 10));
    /* The log cuts a line this long, so only its start can be compared. */
    EXPECT_TRUE(logged_prefix("ERR Failed to make lockfile parent directory " + dir_ + "/nnn"));
    // The attempt fails while the parent path is being worked out, before any directory is
    // created, so the message of the creating step must be absent.
    EXPECT_FALSE(logged_prefix("ERR Failed to create parent directory for "));
    EXPECT_TRUE(names_in(dir_).empty());

    /* A dangling link as a directory on the path: the directory cannot be made. */
    ASSERT_EQ(0, symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling").c_str()));
    std::string file = dir_ + "/dangling/sub/res";
    EXPECT_EQ(ENOENT, lockfile_acquire(&lock_, file.c_str(), 10));
    EXPECT_TRUE(logged("ERR Failed to create parent directory for " + file + ".lck err=2")) << log_text();
    EXPECT_TRUE(logged("ERR Failed to make lockfile parent directory " + file + ".lck err=2"));
    EXPECT_FALSE(file_exists(dir_ + "/nowhere"));
}

/* The directory of a lock is the text before the last '/': backslashes, colons and
 * "://" are characters of names. */
TEST_F(LockfileEngine, ParentIsTextBeforeLastSlash)
{
    struct {
        const char *file;
        const char *lock_file; /* relative to the test directory */
    } cases[] = {{"a\\b:c", "a\\b:c.lck"}, {"d\\e/f", "d\\e/f.lck"}, {"h://host/x", "h:/host/x.lck"}};
    for (const auto &c : cases) {
        std::string file = dir_ + "/" + c.file;
        ASSERT_EQ(0, lockfile_acquire(&lock_, file.c_str(), 10)) << c.file;
        EXPECT_TRUE(file_exists(dir_ + "/" + c.lock_file)) << c.file;
        EXPECT_EQ(0, lockfile_release(&lock_));
    }
    // Release removes the lock files but not the directories made for them, so the first case
    // leaves nothing and the other two leave one top-level directory each.
    EXPECT_EQ((std::vector<std::string>{"d\\e", "h:"}), names_in(dir_)) << "no a/, b/ or d/";
}

// The lock's name is already NAME_MAX long. A dot and a 36-character UUID would add 37, so with a
// NAME_MAX of 255 at most 218 characters of the lock's name can stay in front. The test requires
// at least 200.
TEST_F(LockfileEngine, LongLockNameStillGetsProbeAndTemporaryNames)
{
    std::string file = dir_ + "/" + std::string(NAME_MAX - 4, 'L');
    std::string lock_path = file + ".lck";
    char temp[KY_PATH_MAX];
    ASSERT_EQ(0, lockfile_temp_name(lock_path.c_str(), temp));
    fs::path name(temp);
    EXPECT_EQ(dir_, name.parent_path().string());
    EXPECT_LE(name.filename().string().size(), static_cast<size_t>(NAME_MAX));
    EXPECT_EQ(0u, name.filename().string().rfind(std::string(200, 'L'), 0)) << "keeps the lock's name in front";
    char other[KY_PATH_MAX];
    // Shortening must not cost uniqueness: two calls for the same lock have to give different
    // names.
    ASSERT_EQ(0, lockfile_temp_name(lock_path.c_str(), other));
    EXPECT_STRNE(temp, other);

    // A refusal needs the probe's name and a take-over the temporary one, so both are used here on
    // a real directory with the longest lock name.
    write_file(lock_path, kOtherLine);
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire(&lock_, file.c_str(), 10));
    age_file(lock_path, -100);
    ASSERT_EQ(0, lockfile_acquire(&lock_, file.c_str(), 10)) << log_text();
    EXPECT_EQ(0, lockfile_release(&lock_));
    EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(LockfileEngine, TemporaryNameIsLockPathDotUuid)
{
    char temp[KY_PATH_MAX];
    ASSERT_EQ(0, lockfile_temp_name(lock_path_.c_str(), temp));
    std::regex form(lock_path_ + "\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(std::string(temp), form)) << temp;
    EXPECT_EQ(EINVAL, lockfile_temp_name(nullptr, temp));
    EXPECT_EQ(EINVAL, lockfile_temp_name(lock_path_.c_str(), nullptr));
}

// Checks lockfile_read alone: each injected error must come back unchanged, with its own log line.
// Seek and write are reached only when touch is 1. A failed open is not logged here, so the caller
// has to report it.
TEST_F(LockfileEngine, ReadFailureTable)
{
    struct {
        lockfile_site site;
        int code;
        int touch;
        int result;
        std::string line; /* "" for no line */
    } cases[] = {
        {LOCKFILE_SITE_READ, EIO, 0, EIO, "ERR Failed to read lockfile %s (e=5)"},
        {LOCKFILE_SITE_CLOSE, EBADF, 0, EBADF, "ERR Failed to close lockfile %s (e=9)"},
        {LOCKFILE_SITE_SEEK, ESPIPE, 1, ESPIPE, "ERR Failed to update lockfile %s (e=29)"},
        {LOCKFILE_SITE_WRITE, ENOSPC, 1, ENOSPC, "ERR Failed to update lockfile %s (e=28)"},
        {LOCKFILE_SITE_OPEN, EACCES, 0, EACCES, ""},
    };
    write_file(lock_path_, kOtherLine);
    for (const auto &c : cases) {
        std::string line = c.line;
        if (auto at = line.find("%s"); at != std::string::npos) {
            line.replace(at, 2, lock_path_);
        }
        // The rule acts once on any path, so each row uses up its own failure and does not affect
        // the next.
        lockfile_hook::fail(c.site, c.code);
        char buf[LOCKFILE_LINE_SIZE];
        EXPECT_EQ(c.result, lockfile_read(lock_path_.c_str(), c.touch, buf)) << line;
        if (!line.empty()) {
            EXPECT_TRUE(logged(line)) << log_text();
        }
    }
    char buf[LOCKFILE_LINE_SIZE];
    EXPECT_EQ(EINVAL, lockfile_read(nullptr, 0, buf));
    EXPECT_EQ(ENOENT, lockfile_read((dir_ + "/missing").c_str(), 0, buf));
    // The failed renewals in the table must leave the line intact.
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
}

// Renewing refuses a link with ELOOP, so a holder whose lock was replaced by a link cannot freshen
// or write some other file through it.
TEST_F(LockfileEngine, TouchRenewsTimeKeepsContentAndNeverFollowsLinks)
{
    plant(kOtherLine, -100);
    char buf[LOCKFILE_LINE_SIZE];
    ASSERT_EQ(0, lockfile_read(lock_path_.c_str(), 1, buf));
    EXPECT_EQ(kOtherLine, std::string(buf));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    // The file was planted 100 seconds old, so a time within the last 5 seconds can only come from
    // the renewal; the margin allows for a slow run.
    EXPECT_GE(mtime_of(lock_path_), time(nullptr) - 5);

    std::string target = dir_ + "/target";
    write_file(target, kOtherLine);
    age_file(target, -100);
    fs::remove(lock_path_);
    ASSERT_EQ(0, symlink(target.c_str(), lock_path_.c_str()));
    EXPECT_EQ(ELOOP, lockfile_read(lock_path_.c_str(), 1, buf));
    EXPECT_LT(mtime_of(target), time(nullptr) - 50);
    EXPECT_EQ(0, lockfile_read(lock_path_.c_str(), 0, buf)) << "a plain read follows the link";
}

TEST_F(LockfileEngine, WriteExclusive)
{
    // Fixes the mask for this process so that the mode expected below does not depend on the
    // environment.
    umask(022);
    ASSERT_EQ(0, lockfile_write_exclusive(lock_path_.c_str(), "abc", 3));
    EXPECT_EQ("abc", read_file(lock_path_));
    struct stat st;
    ASSERT_EQ(0, stat(lock_path_.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(EEXIST, lockfile_write_exclusive(lock_path_.c_str(), "xyz", 3));
    EXPECT_EQ("abc", read_file(lock_path_));
}

TEST_F(LockfileEngine, AcquireFailureTable)
{
    struct {
        const char *name;
        long existing;       /* age of another owner's lock there; 1: none */
        lockfile_site site;  /* failed call */
        std::string suffix;
        int skip;
        int code;
        std::string line;
    } cases[] = {
        {"probe creation", 0, LOCKFILE_SITE_OPEN, "", 1, EROFS, "ERR Failed to determine age of lockfile %s err=30"},
        {"probe status", 0, LOCKFILE_SITE_STAT, "", 1, EIO, "ERR Failed to determine age of lockfile %s err=5"},
        {"probe delete", 0, LOCKFILE_SITE_DELETE, "", 0, EBUSY, "ERR Failed to determine age of lockfile %s err=16"},
        {"take-over exchange", -100, LOCKFILE_SITE_EXCHANGE, "", 0, EACCES, "ERR Failed to delete lockfile %s err=13"},
        {"take-over rename", -100, LOCKFILE_SITE_RENAME, "", 0, EACCES, "ERR Failed to delete lockfile %s err=13"},
        {"take-over delete", -100, LOCKFILE_SITE_DELETE, "", 3, EPERM, "ERR Failed to delete lockfile %s err=1"},
        {"exclusive create", 1, LOCKFILE_SITE_WRITE, ".lck", 0, ENOSPC, "ERR Failed to write lock file err=28"},
        {"lock read", 0, LOCKFILE_SITE_READ, "", 0, EIO, "ERR Failed to read lock file err=5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing != 1) {
            plant(kOtherLine, c.existing);
        }
        lockfile_hook::fail(c.site, c.code, c.suffix, c.skip);
        if (c.site == LOCKFILE_SITE_RENAME) {
            lockfile_hook::fail(LOCKFILE_SITE_EXCHANGE, EINVAL, "", 0, -1); /* no rename without */
        }
        std::string line = c.line;
        if (auto at = line.find("%s"); at != std::string::npos) {
            line.replace(at, 2, lock_path_);
        }
        EXPECT_EQ(c.code, lockfile_acquire(&lock_, file_.c_str(), 10));
        EXPECT_EQ(0, lock_.locked);
        EXPECT_TRUE(logged(line)) << log_text();
        lockfile_hook::reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::create_directory(dir_);
    }
}

/* A lock or probe file that could not be completely written (a full disk) is not
 * left behind: an empty lock would keep everyone out with a lock nobody holds, and
 * probes would pile up at every attempt. Only the very file made is deleted: one
 * that took its name meanwhile stays. */
TEST_F(LockfileEngine, IncompleteFilesAreNotLeftBehind)
{
    const std::vector<std::string> nothing;
    const std::vector<std::string> lock_only = {"res.lck"};
    struct {
        const char *name;
        bool existing;       /* another owner's fresh lock is there */
        lockfile_site site;  /* failed call */
        std::string suffix;
        int skip;
        int code;
        bool replaced;       /* a rival's lock takes the name just before the failure */
        const std::vector<std::string> &left;
    } cases[] = {
        {"lock write", false, LOCKFILE_SITE_WRITE, ".lck", 0, ENOSPC, false, nothing},
        {"lock close", false, LOCKFILE_SITE_CLOSE, ".lck", 0, EIO, false, nothing},
        {"probe write", true, LOCKFILE_SITE_WRITE, "", 0, ENOSPC, false, lock_only},
        {"probe close", true, LOCKFILE_SITE_CLOSE, "", 1, EIO, false, lock_only},
        {"probe status", true, LOCKFILE_SITE_STAT, "", 1, EIO, false, lock_only},
        {"lock write, name taken meanwhile", false, LOCKFILE_SITE_WRITE, ".lck", 0, ENOSPC, true, lock_only},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::create_directory(dir_);
        if (c.existing) {
            plant(kOtherLine, 0);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            lockfile_hook::reset();
            std::function<void(const char *)> rival;
            if (c.replaced) {
                rival = [](const char *path) {
                    std::string tmp = std::string(path) + ".rival";
                    write_file(tmp, kOtherLine);
                    rename(tmp.c_str(), path);
                };
            }
            lockfile_hook::add({c.site, c.suffix, c.skip, 1, c.code, rival});
            EXPECT_EQ(c.code, lockfile_acquire(&lock_, file_.c_str(), 10)) << log_text();
            EXPECT_EQ(0, lock_.locked);
            EXPECT_EQ(c.left, names_in(dir_)) << "attempt " << attempt;
            if (c.existing || c.replaced) {
                EXPECT_EQ(kOtherLine, read_file(lock_path_));
                if (c.replaced) {
                    break; /* the rival's lock now answers every later attempt */
                }
            }
        }
    }
}

// Walks through the refusals in the order a caller can meet them: no record, a record that holds
// no lock, a worker already running. The last one leaves the first worker alone, and release then
// ends it.
TEST_F(LockfileEngine, StartWorkerRefusals)
{
    EXPECT_EQ(EINVAL, lockfile_start_worker(nullptr));
    EXPECT_TRUE(logged("ERR Invalid lock structure"));
    EXPECT_EQ(EINVAL, lockfile_start_worker(&lock_));
    EXPECT_TRUE(logged("ERR Lockfile is not locked by me"));
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
    ASSERT_EQ(0, lockfile_start_worker(&lock_));
    EXPECT_EQ(EINVAL, lockfile_start_worker(&lock_));
    EXPECT_TRUE(logged("ERR Lockfile worker is already running"));
    EXPECT_EQ(0, lockfile_release(&lock_));
    EXPECT_EQ(0, lock_.worker_running);
    EXPECT_FALSE(file_exists(lock_path_));
}

// Without a worker nobody would renew the lock, so the file is deleted at once. The record still
// says locked, and the later release therefore looks for the file and reports ENOENT.
TEST_F(LockfileEngine, FailedWorkerStartDeletesFileButStaysHeld)
{
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
    lockfile_hook::fail(LOCKFILE_SITE_THREAD, EAGAIN);
    EXPECT_EQ(EAGAIN, lockfile_start_worker(&lock_));
    EXPECT_TRUE(logged("ERR Failed to spawn thread for lock file updating err=11"));
    EXPECT_FALSE(file_exists(lock_path_));
    EXPECT_EQ(1, lock_.locked);
    EXPECT_EQ(0, lock_.worker_running);
    EXPECT_EQ(ENOENT, lockfile_release(&lock_));
    EXPECT_TRUE(logged("ERR Unable to check lock file before release " + lock_path_ + " err=2"));
}

TEST_F(LockfileEngine, WorkerRefreshesAndLogsStartAndEnd)
{
    ky_log_set_debug_level(1);
    ASSERT_EQ(0, lockfile_acquire_continuous(&lock_, file_.c_str(), 10));
    // Nothing in the test renews the file after this, so a recent time can only be the worker's
    // doing.
    age_file(lock_path_, -100);
    EXPECT_TRUE(wait_until([&] { return mtime_of(lock_path_) >= time(nullptr) - 5; }));
    EXPECT_EQ(lock_.own_line, read_file(lock_path_));
    EXPECT_EQ(0, lockfile_release(&lock_));
    EXPECT_TRUE(logged("DBG Lockfile worker thread started"));
    // Checked after the release, which ends the worker; before it this line need not exist yet.
    EXPECT_TRUE(logged("DBG Lockfile worker thread finished"));
    EXPECT_FALSE(file_exists(lock_path_));
}

TEST_F(LockfileEngine, WorkerNoticesTakeOverAndReleaseLeavesTheFile)
{
    ASSERT_EQ(0, lockfile_acquire_continuous(&lock_, file_.c_str(), 10));
    std::string tmp = lock_path_ + ".new";
    write_file(tmp, kOtherLine);
    age_file(tmp, -100);
    // The foreign lock is completed and aged under another name and then moved in, so the worker
    // never reads a half-written line. The old time makes its one touch visible below.
    ASSERT_EQ(0, rename(tmp.c_str(), lock_path_.c_str()));
    // The worker sets this flag from its thread. The acquire load keeps the reads of seen_line and
    // the log from moving ahead of it.
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&lock_.lost, __ATOMIC_ACQUIRE) != 0; }));
    EXPECT_EQ(kOtherLine, std::string(lock_.seen_line));
    EXPECT_TRUE(logged(std::string("ERR Lockfile was taken over by another process: ") + kOtherLine));
    EXPECT_GE(mtime_of(lock_path_), time(nullptr) - 5) << "touched once before the comparison";
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_release(&lock_));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    // A refused release leaves the record marked as held, although the file now belongs to someone
    // else.
    EXPECT_EQ(1, lock_.locked);
}

/* Ten failed refreshes in a row, whether the read or the heartbeat write fails. */
TEST_F(LockfileEngine, WorkerGivesUpAfterTenFailedRefreshes)
{
    for (lockfile_site site : {LOCKFILE_SITE_READ, LOCKFILE_SITE_WRITE}) {
        // Taking over a stale lock fills seen_line with the predecessor's line, which the worker
        // has to clear when it gives up for a reason other than a new owner.
        plant(kOtherLine, -100);
        ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
        ASSERT_STREQ(kOtherLine, lock_.seen_line);
        // Installed after the acquisition, which reads and writes the same path itself. With times
        // at -1 every later call fails, and the suffix limits that to the lock.
        lockfile_hook::fail(site, EIO, ".lck", 0, -1);
        ASSERT_EQ(0, lockfile_start_worker(&lock_));
        ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&lock_.lost, __ATOMIC_ACQUIRE) != 0; },
                               std::chrono::seconds(60)));
        // Failures one to nine are logged with their count. The tenth is the last, and the message
        // without a count takes its place.
        EXPECT_TRUE(logged("ERR Unable to update lock file " + lock_path_ + " err=5 count=9")) << log_text();
        EXPECT_FALSE(logged("ERR Unable to update lock file " + lock_path_ + " err=5 count=10"));
        EXPECT_TRUE(logged("ERR Unable to update lock file"));
        EXPECT_STREQ("", lock_.seen_line) << "the predecessor is not reported as the new owner";
        // Release reads the lock file too and would fail with EIO under the same rule. With the
        // rule gone it finds our own line and deletes the file, even though the worker had given
        // up.
        lockfile_hook::reset();
        EXPECT_EQ(0, lockfile_release(&lock_));
        EXPECT_FALSE(file_exists(lock_path_));
    }
}

TEST_F(LockfileEngine, ReleaseCases)
{
    EXPECT_EQ(0, lockfile_release(&lock_)) << "never locked";
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
    // Overwrites the line in place: ownership is decided by the content of the file, so release
    // must refuse and leave it.
    write_file(lock_path_, kOtherLine);
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_release(&lock_));
    EXPECT_TRUE(logged(std::string("ERR Lockfile was taken over by another process: ") + kOtherLine));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    EXPECT_EQ(1, lock_.locked);

    // The foreign lock is fresh and would make the next acquisition fail. The same record can then
    // be used again although its last release was refused.
    fs::remove(lock_path_);
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
    // Release moves the lock aside before deleting it. When the delete fails, the file must be
    // back under its own name with no temporary name left, so that the lock is still held and the
    // release can be repeated.
    lockfile_hook::fail(LOCKFILE_SITE_DELETE, EBUSY, "");
    EXPECT_EQ(EBUSY, lockfile_release(&lock_));
    EXPECT_TRUE(logged("ERR Failed to delete lockfile " + lock_path_ + " err=16"));
    EXPECT_EQ(1, lock_.locked);
    EXPECT_EQ(lock_.own_line, read_file(lock_path_)) << "nothing deleted";
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_));
}

/* Another owner's fresh lock replaces ours between the release's check and its
 * removal: it must survive the release. */
TEST_F(LockfileEngine, ReleaseNeverDeletesAnotherOwnersFreshLock)
{
    ASSERT_EQ(0, lockfile_acquire(&lock_, file_.c_str(), 10));
    // Release has already compared the line when this runs, so its rename moves the rival's file.
    // It must notice that from the moved file and put it back.
    lockfile_hook::before(LOCKFILE_SITE_RENAME, ".lck", [&](const char *path) {
        std::string tmp = std::string(path) + ".rival";
        write_file(tmp, kOtherLine);
        rename(tmp.c_str(), path);
    });
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_release(&lock_));
    EXPECT_EQ(kOtherLine, read_file(lock_path_));
    EXPECT_EQ(std::vector<std::string>{"res.lck"}, names_in(dir_));
}

TEST_F(LockfileEngine, ContinuousFailuresAreLogged)
{
    plant(kOtherLine, 0);
    EXPECT_EQ(LOCKFILE_E_LOCKED, lockfile_acquire_continuous(&lock_, file_.c_str(), 10));
    EXPECT_TRUE(logged("ERR Unable to acquire lockfile (err=36865)"));
    // With the path free the acquisition succeeds and only the start of the worker fails, which
    // has a log message of its own.
    fs::remove(lock_path_);
    lockfile_hook::fail(LOCKFILE_SITE_THREAD, EAGAIN);
    EXPECT_EQ(EAGAIN, lockfile_acquire_continuous(&lock_, file_.c_str(), 10));
    EXPECT_TRUE(logged("ERR Unable to acquire continuous lock (err=11)"));
}

// Some codes have short texts of the library's own, the lock codes among them, while EINVAL and
// ENOENT give the usual system messages.
TEST(LockfileErrorText, Texts)
{
    struct {
        int code;
        const char *text;
    } cases[] = {{EPERM, "permission denied"},
                 {EIO, "I/O error"},
                 {ENOMEM, "out of memory"},
                 {EACCES, "access denied"},
                 {ENOSPC, "out of disk space"},
                 {LOCKFILE_E_LOCKED, "locked by another process"},
                 {LOCKFILE_E_INVALID, "invalid lock file"},
                 {LOCKFILE_E_CLOCK_SKEW, "clock skew detected"},
                 {EINVAL, "Invalid argument"},
                 {ENOENT, "No such file or directory"},
                 {KY_E_BUFFER_SPACE, "Insufficient buffer space"}};
    for (const auto &c : cases) {
        char buf[KY_PATH_MAX];
        // Compares pointers: the function returns the caller's buffer, so the call can be used
        // directly as an argument.
        EXPECT_EQ(buf, lockfile_error_text(c.code, buf, sizeof buf));
        EXPECT_STREQ(c.text, buf) << c.code;
    }
    // Seven bytes hold six characters and the terminator, so "locked by another process" is cut to
    // "locked" and stays terminated.
    char small[7];
    EXPECT_STREQ("locked", lockfile_error_text(LOCKFILE_E_LOCKED, small, sizeof small));
}

} // namespace
