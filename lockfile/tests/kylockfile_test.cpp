/* Tests of the built kylockfile driven as a process: arguments and exit statuses,
 * the lock file and its modes, refusal, SIGHUP release, loss, take-over of a stale
 * lock, the caller's end, the debug log, many contenders at once, and the README's
 * with-lock script: signals to it, a lost lock, a holder's id handed to another process.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

using namespace tool_runner;

const std::string kUsage = "Usage: kylockfile [-AD] file [expiration_seconds]\n";
// The number comes from build_info_version(), so this literal has to change together with the
// build's version.
const std::string kVersion = "kylockfile version 3.5.4.100256\n";
const std::string kSighupLine = "SIGHUP: Received termination signal. Lock will be released.\n";
// Has the engine's pid:uuid:host form. The line break belongs to the content: the engine compares
// whole lines and shows them unstripped in its messages.
const std::string kOtherLine = "4242:0f0e0d0c-0b0a-0908-0706-050403020100:elsewhere\n";

std::string host_name()
{
    // Zeroed, with the last byte held back from gethostname, so the text is terminated even when a
    // long name is cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

class Kylockfile : public ToolTest {
protected:
    /* Starts the tool and checks that it handed over a running holder. */
    pid_t hold(const std::vector<std::string> &args)
    {
        run r = tool(args);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form. After a failed start the caller therefore still gets whatever r.holder() yields.
        EXPECT_EQ(0, r.status) << r.err();
        EXPECT_GT(r.holder(), 0) << r.out();
        return r.holder();
    }
    // The offset shifts the file's modification time in seconds: -100 is stale against an
    // expiration of 10, 3600 lies ahead of the clock.
    void plant(const std::string &name, const std::string &line, long offset)
    {
        plant_lock(path(name), line, offset);
    }
};

TEST_F(Kylockfile, ArgumentsAreHandledLeftToRight)
{
    // The first argument that ends the scan decides: "-A -h" prints the version, "-h -A" the
    // usage, and "extra" fails with 1 before the "-h" behind it is looked at. "-D" alone is
    // counted but leaves no file name, hence usage and 1.
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 1, kUsage},
        {{"-D"}, 1, kUsage},
        {{"-D", "--debug"}, 1, kUsage},
        {{"-A"}, 0, kVersion},
        {{"--version"}, 0, kVersion},
        {{"-h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-A", "-h"}, 0, kVersion},
        {{"-h", "-A"}, 0, kUsage},
        {{"f", "30", "-h"}, 0, kUsage},
        {{"f", "30", "-A"}, 0, kVersion},
        {{"f", "30", "extra"}, 1, kUsage},
        {{"f", "30", "extra", "-h"}, 1, kUsage},
    };
    for (const auto &c : cases) {
        run r = tool(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0] + "...";
        EXPECT_EQ(c.status, r.status) << shown;
        EXPECT_EQ(c.out, r.out()) << shown;
        EXPECT_EQ("", r.err()) << shown;
    }
    EXPECT_FALSE(file_exists(path("f.lck")));
    EXPECT_FALSE(file_exists(path("kylockfile.log"))) << "the log is set up only before a lock is taken";
}

TEST_F(Kylockfile, ArgumentWithDashIsAFileName)
{
    // Only the exact option spellings are recognised, so "-x" falls through to the branch that
    // stores the file name.
    pid_t holder = hold({"-x"});
    EXPECT_TRUE(file_exists(path("-x.lck")));
    EXPECT_EQ(0, release(holder));
    EXPECT_FALSE(file_exists(path("-x.lck")));
}

TEST_F(Kylockfile, ExpirationThatIsNoNumberAboveOneFailsBeforeTouchingDisk)
{
    // "abc" parses to 0, and values outside int are turned into 1, which lockfile_acquire refuses.
    // 4294967298 is 2^32 + 2: cut to 32 bits without the range check it would become 2 and be
    // accepted.
    for (const char *expiration : {"1", "0", "-3", "abc", "", "2147483648", "-2147483649", "99999999999999999999",
                                   "4294967298"}) {
        run r = tool({"sub/f", expiration});
        EXPECT_EQ(1, r.status) << expiration;
        EXPECT_EQ("kylockfile: Unable to acquire lock on sub/f (Invalid argument)\n", r.err()) << expiration;
        EXPECT_EQ("", r.out());
    }
    // The expiration is checked before make_parent_dir can run, so not even the directory appears.
    EXPECT_FALSE(file_exists(path("sub")));
}

TEST_F(Kylockfile, ExpirationIsReadLikeADecimalNumber)
{
    // 2 is the smallest value accepted and 2147483647 is INT_MAX. strtol skips the blank, takes
    // the sign and stops at the first non-digit, so "12abc" counts as 12.
    for (const char *expiration : {"2", " 5", "+7", "12abc", "2147483647"}) {
        pid_t holder = hold({"f", expiration});
        // Must come before the next round, which uses the same file and would otherwise be refused
        // by a fresh lock.
        EXPECT_EQ(0, release(holder)) << expiration;
    }
}

TEST_F(Kylockfile, LockFileLineAndModes)
{
    for (mode_t mask : {022u, 027u}) {
        // to_string prints decimal, so the octal masks 022 and 027 give "m18" and "m23". Separate
        // trees make each round create its directories anew under its own mask.
        std::string base = "m" + std::to_string(mask);
        run r = finish(start(launch{{base + "/a/b/f"}, "", [mask] { umask(mask); }}));
        ASSERT_EQ(0, r.status) << r.err();
        std::string line = read_file(path(base + "/a/b/f.lck"));
        /* The line names the tool process, not the holder. */
        std::regex form(std::to_string(r.tool) +
                        ":[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:" + host_name() + "\n");
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        // The tool writes the line before it forks; the holder inherits own_line and goes on
        // comparing the file with the tool's pid in it.
        EXPECT_NE(r.tool, r.holder());
        struct stat st;
        ASSERT_EQ(0, stat(path(base + "/a/b/f.lck").c_str(), &st));
        // Mask 022 leaves 0644 for the file and 0755 for the directories, mask 027 leaves 0640 and
        // 0750. The 07777 strips the file type from st_mode.
        EXPECT_EQ(0644 & ~mask, st.st_mode & 07777);
        for (const std::string &d : {base, base + "/a", base + "/a/b"}) {
            ASSERT_EQ(0, stat(path(d).c_str(), &st));
            EXPECT_EQ(0775 & ~mask, st.st_mode & 07777) << d;
        }
        EXPECT_EQ(0, release(r.holder()));
    }
}

TEST_F(Kylockfile, SighupReleases)
{
    run r = tool({"f"});
    ASSERT_EQ(0, r.status);
    ASSERT_TRUE(file_exists(path("f.lck")));
    EXPECT_EQ(0, release(r.holder()));
    // The order is fixed: the pid is printed before the tool exits, the handler writes its line
    // when the signal arrives, and the holder prints the last line once its watch has ended.
    EXPECT_EQ(std::to_string(r.holder()) + "\n" + kSighupLine + "Release lockfile\n", r.out());
    EXPECT_EQ("", r.err());
    EXPECT_FALSE(file_exists(path("f.lck")));
}

TEST_F(Kylockfile, FreshLockIsRefused)
{
    pid_t holder = hold({"f"});
    std::string line = read_file(path("f.lck"));
    // Even the short expiration of 2 does not help: the holder's worker renews the modification
    // time about once a second, and a take-over needs an age above 2 in three passes running.
    run second = tool({"f", "2"});
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("kylockfile: Unable to acquire lock on f (locked by another process)\n", second.err());
    EXPECT_EQ("", second.out());
    // The heartbeat rewrites the first byte with its own value, so the content stays equal while
    // the time moves.
    EXPECT_EQ(line, read_file(path("f.lck")));
    EXPECT_EQ(0, release(holder));
}

TEST_F(Kylockfile, LockReplacedByAnotherOwnerIsLostAndLeft)
{
    run r = tool({"f"});
    ASSERT_EQ(0, r.status);
    // Written under another name and renamed into place, so the worker reads either the old line
    // or the whole new one, never a partial file.
    write_file(path("f.new"), kOtherLine);
    ASSERT_EQ(0, rename(path("f.new").c_str(), path("f.lck").c_str()));
    // 255 is the holder's status when lockfile_release fails; here its content check finds the
    // foreign line and leaves the file alone.
    EXPECT_EQ(255, wait_exit(r.holder()));
    // The stored line keeps its line break, so the closing bracket lands on the next output line.
    EXPECT_EQ("kylockfile: Lock file now locked by [" + kOtherLine +
                  "]\nkylockfile: Unable to release lockfile (locked by another process)\n",
              r.err());
    EXPECT_EQ(std::to_string(r.holder()) + "\nRelease lockfile\n", r.out());
    EXPECT_EQ(kOtherLine, read_file(path("f.lck")));
}

/* Ten refreshes in a row fail: nobody else's line was seen, so the holder must not
 * name the owner it found at acquisition as the one holding the lock now. */
TEST_F(Kylockfile, LockFileRemovedIsNoLongerLockedByMe)
{
    // The stale lock puts this line into seen_line at acquisition. The worker has to clear it
    // after its last failed refresh, or the message would name this owner.
    plant("f.lck", kOtherLine, -100);
    run r = tool({"f", "10"});
    ASSERT_EQ(0, r.status) << r.err();
    ASSERT_EQ(0, unlink(path("f.lck").c_str()));
    // The worker waits up to a second after each of its ten failures, so the holder needs about
    // ten seconds to give up.
    EXPECT_EQ(255, wait_exit(r.holder(), std::chrono::seconds(60)));
    EXPECT_EQ("kylockfile: Lock file no longer locked by me\n"
              "kylockfile: Unable to release lockfile (No such file or directory)\n",
              r.err());
}

TEST_F(Kylockfile, StaleLockIsTakenOver)
{
    plant("f.lck", kOtherLine, -100);
    run r = tool({"f", "10"});
    ASSERT_EQ(0, r.status) << r.err();
    // rfind with position 0 can match only at the start, which makes this a prefix test for the
    // tool's pid.
    EXPECT_EQ(0u, read_file(path("f.lck")).rfind(std::to_string(r.tool) + ":", 0));
    EXPECT_EQ(0, release(r.holder()));
    EXPECT_FALSE(file_exists(path("f.lck")));
}

TEST_F(Kylockfile, LockDatedInTheFutureIsNeverTakenOver)
{
    // A lock newer than the probe file gives the clock-skew code in the first pass, before its age
    // is compared with the expiration.
    plant("f.lck", kOtherLine, 3600);
    run r = tool({"f", "10"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("kylockfile: Unable to acquire lock on f (clock skew detected)\n", r.err());
    EXPECT_EQ(kOtherLine, read_file(path("f.lck")));
}

/* The calling process runs the tool and ends; with a stale lock it may die while the
 * tool is still judging the lock, before the holder exists. */
class CallerGone : public Kylockfile {
protected:
    /* Forks a caller that runs the tool; returns the caller's id. */
    pid_t start_caller(const std::vector<std::string> &args, bool wait_for_tool)
    {
        // Set before the fork, so the caller process and the test both know the paths.
        out_ = path("caller.out");
        err_ = path("caller.err");
        pid_t caller = fork();
        if (caller == 0) {
            // Spawned from the forked process, so that the tool's getppid() yields this caller and
            // not the test.
            pid_t tool = spawn_tool(args, dir(), out_, err_);
            if (wait_for_tool) {
                int status;
                waitpid(tool, &status, 0);
                // _exit keeps the forked copy of the test program from running its exit handlers
                // and flushing inherited buffers.
                _exit(0);
            }
            pause();
            _exit(0);
        }
        return caller;
    }
    pid_t holder() const
    {
        pid_t pid = -1;
        wait_until([&] {
            std::string text = read_file(out_);
            // Without the line break the number may be incomplete, so nothing is parsed until it
            // is there. If it never comes, the result stays -1.
            if (text.find('\n') == std::string::npos) {
                return false;
            }
            pid = static_cast<pid_t>(strtol(text.c_str(), nullptr, 10));
            return true;
        });
        return pid;
    }
    std::string out_, err_;
};

TEST_F(CallerGone, HolderReleasesWhenTheCallerHasEnded)
{
    pid_t caller = start_caller({"f"}, true);
    // Reaping matters: kill(caller, 0) still succeeds on a zombie, so the holder sees its caller
    // gone only after this wait.
    ASSERT_EQ(0, wait_exit(caller));
    // The new variable already hides the member function in its own initializer, hence this->.
    pid_t holder = this->holder();
    ASSERT_GT(holder, 0);
    // The tool forked the holder, so it is no direct child of the test and has to be adopted
    // before its exit can be awaited.
    adopt(holder);
    EXPECT_EQ(0, wait_exit(holder));
    EXPECT_EQ("kylockfile: Parent process " + std::to_string(caller) + " not found\n", read_file(err_));
    EXPECT_EQ(std::to_string(holder) + "\nRelease lockfile\n", read_file(out_));
    EXPECT_FALSE(file_exists(path("f.lck")));
}

/* The tool is re-parented when the caller dies during the two-second take-over; the
 * holder must still watch the caller, not whoever adopted the tool. */
TEST_F(CallerGone, CallerDyingDuringTakeOverIsStillTheOneWatched)
{
    plant("f.lck", kOtherLine, -100);
    // Two -D are needed: the age test logs its passes only at a debug level above 1, and the wait
    // below looks for such a line.
    pid_t caller = start_caller({"-D", "-D", "f", "10"}, false);
    ASSERT_TRUE(wait_until([&] {
        // Logged in the first of three passes with a one-second sleep between them, so about two
        // seconds remain to kill the caller before the holder is forked.
        return read_file(path("kylockfile.log")).find("File appears to be stale") != std::string::npos;
    }));
    kill(caller, SIGKILL);
    ASSERT_EQ(128 + SIGKILL, wait_exit(caller));
    pid_t holder = this->holder();
    ASSERT_GT(holder, 0);
    adopt(holder);
    EXPECT_EQ(0, wait_exit(holder));
    EXPECT_EQ("kylockfile: Parent process " + std::to_string(caller) + " not found\n", read_file(err_));
    EXPECT_FALSE(file_exists(path("f.lck")));
}

TEST_F(Kylockfile, DebugLogLines)
{
    // The worker's lines need level 1, those of the age test level 2.
    struct {
        int count;
        bool age_lines;
    } cases[] = {{1, false}, {2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> debug(c.count, "-D");
        std::vector<std::string> args = debug;
        args.push_back("f");
        run r = tool(args);
        ASSERT_EQ(0, r.status) << r.err();
        args.push_back("5");
        run refused = tool(args);
        EXPECT_EQ(1, refused.status);
        EXPECT_EQ(0, release(r.holder()));

        // Read after the release, which joins the worker; its "finished" line is written by then.
        std::string log = read_file(path("kylockfile.log"));
        EXPECT_TRUE(file_exists(path("kylockfile.0.log"))) << "lines go to the numbered file";
        char tool_pid[32];
        snprintf(tool_pid, sizeof tool_pid, "[%x-", static_cast<unsigned>(r.tool));
        // The backslash that ends this literal escapes the "[" at the start of tool_pid, so the
        // expression looks for a real bracket followed by the pid in hex.
        std::regex started(std::string("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\") + tool_pid +
                           "[0-9a-f]{8}\\] DBG Lockfile worker thread started\n");
        EXPECT_TRUE(std::regex_search(log, started)) << "the holder's lines carry the tool's id\n" << log;
        EXPECT_NE(std::string::npos, log.find("DBG Lockfile worker thread finished\n"));
        EXPECT_NE(std::string::npos, log.find("LOG Lockfile valid: " + std::to_string(r.tool) + ":"));
        EXPECT_NE(std::string::npos, log.find("ERR Unable to acquire lock on f (locked by another process)\n"));
        EXPECT_EQ(c.age_lines, log.find("DBG _fs_age_stale: File has changed recently (") != std::string::npos)
            << log;
        // Otherwise the second round would find the first round's lines and pass on them.
        std::filesystem::remove(path("kylockfile.log"));
        std::filesystem::remove(path("kylockfile.0.log"));
    }
}

TEST_F(Kylockfile, OneWinnerAmongManyContendersOnAFreeLock)
{
    std::vector<run> runs;
    for (int i = 0; i < 8; ++i) {
        // All are started before any is awaited, so that they compete.
        runs.push_back(start({"f", "30"}));
    }
    int winners = 0;
    pid_t holder = -1;
    for (run &r : runs) {
        r = finish(r);
        if (r.status == 0) {
            ++winners;
            holder = r.holder();
            continue;
        }
        EXPECT_EQ(1, r.status);
        std::string err = r.err();
        // There are two ways to lose. A contender that can open the winner's file runs the age
        // test and finds it locked; one that saw no file yet fails later in the exclusive creation
        // with EEXIST.
        EXPECT_TRUE(err == "kylockfile: Unable to acquire lock on f (locked by another process)\n" ||
                    err == "kylockfile: Unable to acquire lock on f (File exists)\n")
            << err;
    }
    ASSERT_EQ(1, winners);
    EXPECT_EQ(0, release(holder));
}

/* Several contenders judge the same lock stale at about the same moment; a rename
 * that came late must not remove the winner's fresh lock and crown a second holder. */
TEST_F(Kylockfile, StaleLockTakenOverByExactlyOneOfManyContenders)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        plant("f.lck", kOtherLine, -100);
        std::vector<run> runs;
        for (int i = 0; i < 4; ++i) {
            runs.push_back(start({"f", "10"}));
        }
        std::vector<run> winners;
        for (run &r : runs) {
            r = finish(r);
            if (r.status == 0) {
                winners.push_back(r);
            }
        }
        // Fatal, because winners[0] is used below.
        ASSERT_EQ(1u, winners.size());
        EXPECT_EQ(0u, read_file(path("f.lck")).rfind(std::to_string(winners[0].tool) + ":", 0));
        EXPECT_EQ(0, release(winners[0].holder())) << winners[0].err();
        EXPECT_FALSE(file_exists(path("f.lck")));
    }
}

TEST_F(Kylockfile, HolderSurvivesACallerThatClosedItsOutput)
{
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    run r = start(launch{{"f"}, "", [&] {
                             dup2(pipe_fds[1], 1);
                             // A read end left open in the tool would be inherited by the holder
                             // and keep the pipe alive, so its later writes would not fail.
                             close(pipe_fds[0]);
                         }});
    // With the test's own write end closed, the loop below meets end of file if the tool ends
    // without printing.
    close(pipe_fds[1]);
    std::string line;
    char c;
    // Stops at the line break, since the running holder keeps its write end open and end of file
    // would not come.
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    // Closes the last reader: the handler's line and "Release lockfile" now hit a broken pipe, and
    // the holder must still delete the lock.
    close(pipe_fds[0]);
    ASSERT_EQ(0, wait_exit(r.tool));
    pid_t holder = static_cast<pid_t>(strtol(line.c_str(), nullptr, 10));
    ASSERT_GT(holder, 0);
    adopt(holder);
    EXPECT_EQ(0, release(holder)) << "SIGPIPE is ignored\n" << r.err();
    EXPECT_FALSE(file_exists(path("f.lck")));
}

/* Process limits of a user of its own: with one process allowed the fork fails, with
 * two the holder's worker thread cannot start. Needs root to switch users. That user
 * may not be able to enter the build tree (a checkout in a private home), so it runs
 * a copy of the tool in the test's folder, which it can reach. */
TEST_F(Kylockfile, FailedForkOrWorkerStartReleasesAndExitsOne)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool under a user with a process limit";
    }
    ASSERT_EQ(0, chmod(dir().c_str(), 0777));
    const std::string tool = path("kylockfile");
    std::filesystem::copy_file(KYLOCKFILE_BIN, tool);
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    run_tool_from(tool);
    constexpr int kUnreachable = 124;
    struct {
        rlim_t processes;
        std::string err;
    } cases[] = {
        {1, "kylockfile: Unable to fork worker process\n"},
        {2, "kylockfile: Unable to acquire lock forever (Resource temporarily unavailable)\n"},
    };
    for (const auto &c : cases) {
        uid_t uid = 60000 + static_cast<uid_t>(getpid() % 5000);
        run r = finish(start(launch{{"f"}, "", [&] {
                                        if (setgid(uid) != 0 || setuid(uid) != 0) {
                                            _exit(125);
                                        }
                                        if (access(tool.c_str(), X_OK) != 0) {
                                            _exit(kUnreachable);
                                        }
                                        /* The leak checker needs a thread of its own at exit. */
                                        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                                        struct rlimit limit = {c.processes, c.processes};
                                        setrlimit(RLIMIT_NPROC, &limit);
                                    }}));
        ASSERT_NE(kUnreachable, r.status) << "user " << uid << " cannot run " << tool
                                          << ": the temporary folder must be open to other users";
        EXPECT_EQ(1, r.status) << c.processes;
        EXPECT_EQ(c.err, r.err());
        EXPECT_EQ("", r.out()) << "no holder is reported";
        EXPECT_FALSE(file_exists(path("f.lck"))) << "nobody is kept out by a lock nobody holds";
        for (pid_t holder : children_named("kylockfile")) {
            EXPECT_EQ(1, wait_exit(holder)) << "a holder without its worker ends by itself";
        }
    }
}

/* A caller that closed standard streams: a lock, probe or log file opened later must
 * not get one of their numbers, or the holder's release lines land in the lock file
 * and break it. Each closed stream is open on /dev/null in the holder, the lock line
 * stays intact, and the release succeeds. */
TEST_F(Kylockfile, ClosedStandardStreamsAreOpenOnDevNull)
{
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
    for (const auto &closed : cases) {
        std::string shown;
        for (int fd : closed) {
            shown += std::to_string(fd) + " ";
        }
        SCOPED_TRACE("closed: " + shown);
        run r = finish(start(launch{{"-D", "f", "30"}, "", [&] {
                                        for (int fd : closed) {
                                            close(fd);
                                        }
                                    }}));
        ASSERT_EQ(0, r.status) << r.err();
        std::vector<pid_t> holders;
        ASSERT_TRUE(wait_until([&] { return (holders = children_named("kylockfile")).size() == 1; }));
        pid_t holder = holders[0];
        if (r.holder() > 0) {
            EXPECT_EQ(r.holder(), holder);
        } else {
            adopt(holder);
        }
        const std::string fds = "/proc/" + std::to_string(holder) + "/fd/";
        for (int fd : closed) {
            std::error_code unreadable;
            EXPECT_EQ("/dev/null", std::filesystem::read_symlink(fds + std::to_string(fd), unreadable).string())
                << "descriptor " << fd;
        }
        std::string line = read_file(path("f.lck"));
        EXPECT_EQ(0u, line.rfind(std::to_string(r.tool) + ":", 0)) << line;
        EXPECT_EQ(0, release(holder));
        EXPECT_FALSE(file_exists(path("f.lck")));
        EXPECT_EQ(std::string::npos, read_file(path("kylockfile.log")).find("ERR ")) << "nothing failed";
        std::filesystem::remove(path("kylockfile.log"));
        std::filesystem::remove(path("kylockfile.0.log"));
    }
}

/* The caller learns of its lock only from the printed id: when it cannot be written,
 * the tool does not claim success, and the lock is released before it exits. */
TEST_F(Kylockfile, HolderIdThatCannotBePrintedReleasesAndExitsOne)
{
    const struct {
        const char *name;
        std::function<void()> output;
        std::string err;
    } cases[] = {
        {"full device",
         [] {
             int full = open("/dev/full", O_WRONLY);
             dup2(full, 1);
         },
         "kylockfile: Unable to print the holder's process id (out of disk space)\n"},
        {"pipe nobody reads",
         [] {
             int ends[2];
             if (pipe(ends) == 0) {
                 dup2(ends[1], 1);
                 close(ends[0]);
             }
         },
         "kylockfile: Unable to print the holder's process id (Broken pipe)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run r = finish(start(launch{{"f", "30"}, "", c.output}));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err());
        EXPECT_FALSE(file_exists(path("f.lck"))) << "released before the tool ended";
        EXPECT_TRUE(children_named("kylockfile").empty()) << "the holder was waited for";
    }
}

/* A FIFO at the numbered log name: the log refuses it as it refuses a planted link,
 * and the tool goes on without a log instead of hanging before the lock. */
TEST_F(Kylockfile, FifoAtTheLogNameIsRefusedWithoutHanging)
{
    ASSERT_EQ(0, mkfifo(path("kylockfile.0.log").c_str(), 0644));
    run r = finish(start({"-D", "f", "10"}));
    if (r.status < 0) {
        kill(r.tool, SIGKILL);
        wait_exit(r.tool);
    }
    ASSERT_EQ(0, r.status) << "the tool hung";
    EXPECT_EQ("Cannot open log file: ./kylockfile.0.log\n", r.err());
    EXPECT_EQ(0, release(r.holder()));
    EXPECT_FALSE(file_exists(path("f.lck")));
    struct stat st;
    ASSERT_EQ(0, lstat(path("kylockfile.0.log").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

/* Runs body in a child process with mounts of its own (a tmpfs there is seen by no
 * one else and goes with the child); its text comes back, "SKIP ..." when the child
 * cannot have them. */
std::string with_private_mounts(const std::function<std::string()> &body)
{
    /* Close-on-exec: the tools the body runs must not keep the report open. */
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return "SKIP pipe";
    }
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto in_namespace = [&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0) {
                return "SKIP no mount namespace";
            }
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return "SKIP no private mounts";
            }
            return body();
        };
        const std::string text = in_namespace();
        ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buf[4096];
    ssize_t got;
    while ((got = read(report[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(got));
    }
    close(report[0]);
    EXPECT_EQ(0, wait_exit(child));
    return text;
}

std::string listing(const std::string &dir)
{
    std::string text;
    for (const std::string &name : names_in(dir)) {
        text += name + " ";
    }
    return text;
}

/* A full file system (a small tmpfs filled up): the failed acquisition leaves neither
 * an empty lock file nor a probe behind, however often it is tried, and once there is
 * room again the lock is taken at once. */
TEST_F(Kylockfile, FullDiskLeavesNoLockAndNoProbe)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    const std::string disk = path("x");
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    std::string report = with_private_mounts([&] {
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return std::string("SKIP no tmpfs");
        }
        write_file(disk + "/b.lck", kOtherLine);
        const std::string fill = disk + "/fill";
        int fd = open(fill.c_str(), O_WRONLY | O_CREAT, 0644);
        char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        std::string text;
        auto attempt = [&](const std::string &file) {
            std::string out = path("out"), err = path("err");
            pid_t tool = spawn_tool({file, "10"}, dir(), out, err);
            text += std::to_string(wait_exit(tool)) + " ";
            text += read_file(err) + listing(disk) + "\n";
            return read_file(out);
        };
        for (int i = 0; i < 2; ++i) {
            attempt("x/a"); /* no lock there: the lock file's write fails */
            attempt("x/b"); /* a lock there: the probe's write fails */
        }
        ftruncate(fd, 0);
        close(fd);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        pid_t holder = static_cast<pid_t>(strtol(attempt("x/a").c_str(), nullptr, 10));
        if (holder <= 0) {
            return text;
        }
        kill(holder, SIGHUP);
        text += "released " + std::to_string(wait_exit(holder)) + " ";
        text += listing(disk) + "\n";
        return text;
    });
    if (report.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << report;
    }
    const std::string full_a = "1 kylockfile: Unable to acquire lock on x/a (out of disk space)\nb.lck fill \n";
    const std::string full_b = "1 kylockfile: Unable to acquire lock on x/b (out of disk space)\nb.lck fill \n";
    EXPECT_EQ(full_a + full_b + full_a + full_b + "0 a.lck b.lck fill \nreleased 0 b.lck fill \n", report);
}

/* The script the README shows, read out of it: between its markers, inside the
 * fence. Empty when the README holds no such block. */
std::string readme_script()
{
    const std::string readme = read_file(KY_README);
    const std::string begin = "<!-- kylockfile script: begin -->\n```bash\n";
    const std::string end = "```\n<!-- kylockfile script: end -->";
    size_t from = readme.find(begin);
    if (from == std::string::npos) {
        return "";
    }
    from += begin.size();
    size_t to = readme.find(end, from);
    return to == std::string::npos ? "" : readme.substr(from, to - from);
}

/* The README's script, written out beside the tool (on the search path) and run by
 * bash as a script author would run it. */
class ReadmeScript : public Kylockfile {
protected:
    void SetUp() override
    {
        Kylockfile::SetUp();
        const std::string script = readme_script();
        ASSERT_NE("", script) << "no kylockfile script block in " << KY_README;
        write_file(path("with-lock"), script);
        ASSERT_TRUE(std::filesystem::create_directory(path("bin")));
        std::filesystem::create_symlink(KYLOCKFILE_BIN, path("bin/kylockfile"));
        search_ = path("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    }
    /* A failed test leaves no script or COMMAND behind: only children not yet reaped
     * are signalled (their ids cannot have been reused), the scripts first, so that
     * their COMMANDs are handed to us. */
    void TearDown() override
    {
        for (std::vector<pid_t> *group : {&shells_, &commands_}) {
            for (pid_t pid : *group) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                }
            }
        }
        Kylockfile::TearDown();
    }
    /* with-lock f COMMAND..., its streams into script.<tag>.out and .err. */
    pid_t script(const std::string &tag, const std::vector<std::string> &command)
    {
        std::vector<std::string> args = {"with-lock", "f"};
        args.insert(args.end(), command.begin(), command.end());
        pid_t shell = spawn_tool(args, dir(), path("script." + tag + ".out"), path("script." + tag + ".err"),
                                 [&] { setenv("PATH", search_.c_str(), 1); }, "/bin/bash");
        shells_.push_back(shell);
        return shell;
    }
    std::string script_err(const std::string &tag) { return read_file(path("script." + tag + ".err")); }
    /* Runs it to its end; its exit status, or -1 (the script killed) when it hung. */
    int run_script(const std::string &tag, const std::vector<std::string> &command)
    {
        pid_t shell = script(tag, command);
        int status = wait_exit(shell);
        if (status < 0) {
            kill(shell, SIGKILL);
            wait_exit(shell);
        }
        return status;
    }
    /* A COMMAND that records its process id in <tag>.pid and runs until the test opens
     * and closes the FIFO <tag>.gate. */
    std::vector<std::string> gated(const std::string &tag)
    {
        EXPECT_EQ(0, mkfifo(path(tag + ".gate").c_str(), 0644));
        return {"bash", "-c", "echo $$ >" + tag + ".pid; read -r _ <" + tag + ".gate; true"};
    }
    pid_t gated_pid(const std::string &tag)
    {
        pid_t pid = -1;
        wait_until([&] {
            pid = static_cast<pid_t>(atol(read_file(path(tag + ".pid")).c_str()));
            return pid > 0;
        });
        if (pid > 0) {
            commands_.push_back(pid);
        }
        return pid;
    }
    void open_gate(const std::string &tag)
    {
        int fd = open(path(tag + ".gate").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    /* Holders handed to us once their tool ended; each must end with status. */
    void expect_holders_end(int status)
    {
        for (pid_t holder : children_named("kylockfile")) {
            EXPECT_EQ(status, wait_exit(holder)) << "holder " << holder;
        }
    }

private:
    std::string search_;
    std::vector<pid_t> shells_;
    std::vector<pid_t> commands_;
};

/* It takes the lock, does its work under it, releases it and ends, the holder having
 * released cleanly; when the lock is held by someone else it ends with 1 and the work
 * is not done. A script that waited for the end of the tool's output would never end. */
TEST_F(ReadmeScript, TakesWorksAndReleases)
{
    const struct {
        const char *name;
        bool held; /* another owner's fresh lock is there */
        int status;
        std::string err;
    } cases[] = {
        {"free", false, 0, ""},
        {"held by another", true, 1, "kylockfile: Unable to acquire lock on f (locked by another process)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("seen"));
        if (c.held) {
            plant("f.lck", kOtherLine, 0);
        }
        /* The work: what the lock file holds while it runs. */
        ASSERT_EQ(c.status, run_script(c.name, {"sh", "-c", "cat f.lck >seen"})) << script_err(c.name);
        EXPECT_EQ(c.err, script_err(c.name));
        EXPECT_EQ("", read_file(path(std::string("script.") + c.name + ".out")));
        if (c.held) {
            EXPECT_FALSE(file_exists(path("seen"))) << "no work without the lock";
            EXPECT_EQ(kOtherLine, read_file(path("f.lck")));
            continue;
        }
        std::regex line("[0-9]+:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:" + host_name() + "\n");
        EXPECT_TRUE(std::regex_match(read_file(path("seen")), line)) << "the work ran under the lock";
        EXPECT_FALSE(file_exists(path("f.lck"))) << "released when the script ended";
        std::vector<pid_t> holders = children_named("kylockfile");
        ASSERT_EQ(1u, holders.size()) << "the holder, adopted here, has ended";
        EXPECT_EQ(0, wait_exit(holders[0])) << "a clean release";
    }
}

TEST_F(ReadmeScript, PassesStreamsAndStatusOfCommand)
{
    write_file(path("input"), "to the command\n");
    pid_t shell = spawn_tool({"with-lock", "f", "sh", "-c", "cat; echo out; echo err >&2; exit 3"}, dir(),
                             path("io.out"), path("io.err"), [&] {
                                 int in = open("input", O_RDONLY);
                                 dup2(in, 0);
                                 setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
                             }, "/bin/bash");
    EXPECT_EQ(3, wait_exit(shell));
    EXPECT_EQ("to the command\nout\n", read_file(path("io.out")));
    EXPECT_EQ("err\n", read_file(path("io.err")));
    expect_holders_end(0);
}

/* A signal to the script's process while COMMAND runs: a second script, tried again
 * and again from right after, never gets its COMMAND started while the first
 * COMMAND runs, though the holder checks for its caller every half second; once that
 * COMMAND has ended the second one gets the lock. */
class ReadmeScriptSignal : public ReadmeScript, public ::testing::WithParamInterface<int> {};

TEST_P(ReadmeScriptSignal, NoSecondCommandWhileTheFirstRuns)
{
    const int sig = GetParam();
    pid_t first = script("first", gated("first"));
    const pid_t command = gated_pid("first");
    ASSERT_GT(command, 0) << script_err("first");
    ASSERT_EQ(0, kill(first, sig));
    EXPECT_EQ(128 + sig, wait_exit(first)) << "the signal ends the script";

    /* Four of the holder's checks for its caller, and then some. */
    const auto watch_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    int refused = 0;
    while (std::chrono::steady_clock::now() < watch_until) {
        const std::string tag = "second" + std::to_string(refused);
        ASSERT_EQ(1, run_script(tag, {"touch", "second.ran"})) << script_err(tag);
        ASSERT_FALSE(file_exists(path("second.ran"))) << "a second COMMAND ran beside the first";
        ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(0, kill(command, 0)) << "the first COMMAND still runs";

    ASSERT_NO_FATAL_FAILURE(open_gate("first"));
    EXPECT_EQ(0, wait_exit(command)) << "handed to us when its script died";
    ASSERT_TRUE(wait_until([&] { return run_script("last", {"touch", "second.ran"}) == 0; }))
        << script_err("last");
    EXPECT_TRUE(file_exists(path("second.ran")));
    EXPECT_FALSE(file_exists(path("f.lck")));
    expect_holders_end(0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ReadmeScriptSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

/* The lock is taken from the holder while COMMAND runs: the holder ends early, and
 * the script, once COMMAND has ended, says so and ends with 255. */
class ReadmeScriptLost : public ReadmeScript {
protected:
    /* Runs the script until the lock was taken from its holder and the holder ended;
     * the holder's id, or -1. */
    pid_t lose_lock(pid_t *shell)
    {
        *shell = script("lost", gated("lost"));
        if (gated_pid("lost") <= 0) {
            return -1;
        }
        std::vector<pid_t> holders = children_named("kylockfile");
        if (holders.size() != 1) {
            return -1;
        }
        write_file(path("f.new"), kOtherLine);
        rename(path("f.new").c_str(), path("f.lck").c_str());
        EXPECT_EQ(255, wait_exit(holders[0])) << "the holder ended on the loss";
        return holders[0];
    }
    void finish_lost(pid_t shell)
    {
        ASSERT_NO_FATAL_FAILURE(open_gate("lost"));
        EXPECT_EQ(255, wait_exit(shell));
        const std::string err = script_err("lost");
        EXPECT_NE(std::string::npos, err.find("kylockfile: Lock file now locked by [" + kOtherLine.substr(0, 51)))
            << err;
        EXPECT_NE(std::string::npos, err.find("kylockfile: Unable to release lockfile (locked by another process)"))
            << err;
        EXPECT_EQ(kOtherLine, read_file(path("f.lck"))) << "the new owner's lock stays";
    }
};

TEST_F(ReadmeScriptLost, EndsWith255)
{
    pid_t shell = -1;
    ASSERT_GT(lose_lock(&shell), 0);
    finish_lost(shell);
}

/* The holder's id may belong to another process by the time COMMAND ends (pids wrap
 * on a busy host); the script must not signal it. The id is handed to a bystander
 * through the kernel's last-pid setting. */
TEST_F(ReadmeScriptLost, NeverSignalsAProcessThatGotTheHoldersId)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to set /proc/sys/kernel/ns_last_pid";
    }
    pid_t shell = -1;
    const pid_t holder = lose_lock(&shell);
    ASSERT_GT(holder, 0);
    /* Other processes fork too (a busy host, parallel tests): try until the id is
     * ours, or until one of them holds it. */
    pid_t bystander = -1;
    for (int attempt = 0; attempt < 1000 && bystander != holder; ++attempt) {
        if (bystander > 0) {
            kill(bystander, SIGKILL);
            wait_exit(bystander);
        }
        /* A fork elsewhere may land on the id between our write and our fork; such
         * processes are mostly short-lived. */
        if (!wait_until([&] { return kill(holder, 0) != 0; }, std::chrono::seconds(5))) {
            GTEST_SKIP() << "another process holds the holder's id " << holder;
        }
        FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (!last || fprintf(last, "%d", holder - 1) < 0 || fclose(last) != 0) {
            GTEST_SKIP() << "cannot set /proc/sys/kernel/ns_last_pid: " << strerror(errno);
        }
        bystander = fork();
        if (bystander == 0) {
            /* Holds none of the test's streams, so nothing waits for it. */
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (;;) {
                pause();
            }
        }
    }
    if (bystander != holder) {
        kill(bystander, SIGKILL);
        wait_exit(bystander);
        GTEST_SKIP() << "other processes kept taking the holder's id " << holder;
    }
    finish_lost(shell);
    int status = 0;
    EXPECT_EQ(0, waitpid(bystander, &status, WNOHANG)) << "the bystander was signalled";
    kill(bystander, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, wait_exit(bystander));
}

} // namespace
