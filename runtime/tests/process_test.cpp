// Process control against real child processes: exits, signals, pipes, detached runs,
// daemons (collected through a child subreaper) and user switching in forked helpers.
// Every wait is bounded and polls a condition.
#include <ky/log.h>
#include <ky/process.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The log's descriptor, so a test can put a file of its own at that number.
extern "C" int g_log_fd;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous on purpose: the polls return as soon as their condition holds, so the full time is
// spent only by a failing test.
constexpr auto bound = 30s;

// Polls cond every few milliseconds until it holds or the bound passes.
bool eventually(const std::function<bool()> &cond)
{
    // The steady clock keeps the bound right when the system time is changed. The condition is
    // tried before the deadline is looked at, so one that already holds succeeds at once.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Blocking wait with a bound; the raw status, or -1 when the child did not end in time.
int wait_status(pid_t pid)
{
    // waitpid with WNOHANG gives 0 while the child runs, so only a result equal to pid ends the
    // poll. pid must be a child not yet collected; for another id waitpid fails each time and the
    // whole bound passes. A child that overruns is killed and collected, so none is left for later
    // tests.
    int status = -1;
    bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

// -1000 lies outside the 0 to 255 of real exit codes, so a child that was killed or ran out of
// time can never match an expected code.
int exit_code_of(pid_t pid)
{
    int status = wait_status(pid);
    if (status == -1 || !WIFEXITED(status))
        return -1000;
    return WEXITSTATUS(status);
}

// Runs body in a forked child and gives its exit status; for tests that change
// process-wide state (descriptors, ids, limits) or that must end a process.
int in_child(const std::function<int()> &body)
{
    // _exit skips the exit handlers and stream flushes inherited from the test runner, which would
    // otherwise write its buffered output twice. A failed expectation in the child would not reach
    // the runner, so bodies report by return value, with a different number for each failed step.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return exit_code_of(pid);
}

pid_t fork_exit(int code)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(code);
    return pid;
}

pid_t fork_sleeper()
{
    // pause returns after a handled signal, so it is called in a loop; the child ends only through
    // a signal that kills it.
    pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

// Waits until the child has ended without collecting it.
bool wait_ended_uncollected(pid_t pid)
{
    // WNOWAIT leaves the status in place for the call under test. With WNOHANG, waitid also
    // returns 0 when nothing has ended, so the zeroed info and its si_pid tell the two cases
    // apart.
    return eventually([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    });
}

// Reads until every writing end of the pipe is closed, so a copy left open in any process would
// keep it waiting. A read error ends the text in the same way.
std::string read_all(int fd)
{
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A file that cannot be opened reads as an empty text, so callers first wait for it where that
// matters.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- environment ----------------------------------------------------------------------

TEST(ProcessEnv, GetSetAndCut)
{
    char buf[16];
    unsetenv("KY_PROCESS_TEST_VAR");
    // An unset variable is an error and not an empty value.
    EXPECT_EQ(ky_env_get("KY_PROCESS_TEST_VAR", buf, sizeof buf), EINVAL);
    ASSERT_EQ(ky_env_set("KY_PROCESS_TEST_VAR", "first"), 0);
    // The second call must replace the first value.
    ASSERT_EQ(ky_env_set("KY_PROCESS_TEST_VAR", "value"), 0);
    EXPECT_EQ(ky_env_get("KY_PROCESS_TEST_VAR", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "value");

    // Three characters and a NUL fit. A cut value is reported as an error but still delivered.
    char small[4];
    EXPECT_EQ(ky_env_get("KY_PROCESS_TEST_VAR", small, sizeof small), KY_E_BUFFER_SPACE);
    EXPECT_STREQ(small, "val");
    ky_env_set("KY_PROCESS_TEST_VAR", "a\xC3\xA9"); // "aé": the cut must not split the é
    // Two bytes are left for text: 'a' and the first half of the two-byte é. The cut moves back to
    // the last whole character, which leaves "a".
    EXPECT_EQ(ky_env_get("KY_PROCESS_TEST_VAR", small, 3), KY_E_BUFFER_SPACE);
    EXPECT_STREQ(small, "a");
    EXPECT_EQ(ky_env_get(nullptr, buf, sizeof buf), EINVAL);
    unsetenv("KY_PROCESS_TEST_VAR");
}

// ---- process tests and waits -------------------------------------------------------

TEST(ProcessIsGone, OwnEndedAndInvalidIds)
{
    int gone = -1;
    int self = getpid();
    EXPECT_EQ(ky_process_is_gone(&self, &gone), 0);
    EXPECT_EQ(gone, 0);

    // exit_code_of collects the child, which matters: an ended child that nobody collected still
    // holds its id and would not be gone.
    int child = fork_exit(0);
    ASSERT_EQ(exit_code_of(child), 0);
    gone = -1;
    EXPECT_EQ(ky_process_is_gone(&child, &gone), 0);
    EXPECT_EQ(gone, 1);

    // For kill, 0 and negative numbers stand for process groups, so they are refused as ids of one
    // process. The 7 shows that the output is left alone.
    for (int bad : {0, -5}) {
        gone = 7;
        EXPECT_EQ(ky_process_is_gone(&bad, &gone), EINVAL);
        EXPECT_EQ(gone, 7);
    }
    EXPECT_EQ(ky_process_is_gone(nullptr, &gone), EINVAL);
    EXPECT_EQ(ky_process_is_gone(&self, nullptr), EINVAL);
}

TEST(ProcessIsGone, OtherUsersProcessIsPermissionError)
{
    passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody == nullptr)
        GTEST_SKIP() << "root may signal every process and there is no user nobody to become";
    // The 0 stands in only when there is no nobody and the test is not run by root; the child then
    // skips the switch and never uses it.
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 0;
    EXPECT_EQ(in_child([uid] {
                  // Root could signal init, so the child first gives up all three user ids. 10
                  // marks a failed switch and 1 a wrong answer.
                  if (geteuid() == 0 && setresuid(uid, uid, uid) != 0)
                      return 10;
                  // Process 1 exists but may not be signalled, which must be told apart from a
                  // process that is gone: EPERM, with the output untouched.
                  int init = 1;
                  int gone = 7;
                  return ky_process_is_gone(&init, &gone) == EPERM && gone == 7 ? 0 : 1;
              }),
              0);
}

TEST(ProcessTerminate, SendsTermAndIgnoresNoProcess)
{
    // An id of 0 succeeds without sending anything. Handed on to kill it would mean the caller's
    // whole process group, the test runner included.
    int none = 0;
    EXPECT_EQ(ky_process_terminate(&none), 0);
    int child = fork_sleeper();
    EXPECT_EQ(ky_process_terminate(&child), 0);
    // The sleeper has no handler, so the signal that ended it shows which one was sent.
    int status = wait_status(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// One child that exited with 3, one killed by SIGKILL (both not yet collected), one running.
class ThreeChildren : public ::testing::Test {
protected:
    void SetUp() override
    {
        exited = fork_exit(3);
        killed = fork_sleeper();
        running = fork_sleeper();
        kill(killed, SIGKILL);
        // Both must have ended before a test starts, or a poll could still find them running. They
        // stay uncollected, so their statuses are there to be read.
        ASSERT_TRUE(wait_ended_uncollected(exited));
        ASSERT_TRUE(wait_ended_uncollected(killed));
    }
    void TearDown() override
    {
        kill(running, SIGKILL);
        wait_status(running);
        // A test may or may not have collected these two already, so the wait does not block and
        // its result is ignored.
        for (int pid : {exited, killed})
            waitpid(pid, nullptr, WNOHANG);
    }
    int exited = 0, killed = 0, running = 0;
};

using ProcessPoll = ThreeChildren;
using ProcessCheck = ThreeChildren;

TEST_F(ProcessPoll, ExitSignalAndRunning)
{
    // The states are 0 for running, 1 for exited and 2 for ended by a signal, where the code is
    // -1. Both variables are reset before each call so that a value left from the previous one
    // cannot pass.
    int state = -1, code = 99;
    EXPECT_EQ(ky_process_poll(&exited, &state, &code), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(code, 3);
    state = -1, code = 99;
    EXPECT_EQ(ky_process_poll(&killed, &state, &code), 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(code, -1);
    state = -1, code = 99;
    EXPECT_EQ(ky_process_poll(&running, &state, &code), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(code, 99) << "exit code untouched while running";

    // Collected already: the wait fails and both outputs stay.
    state = -1, code = 99;
    EXPECT_EQ(ky_process_poll(&exited, &state, &code), ECHILD);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(code, 99);
}

TEST(ProcessPollIds, NonPositiveIdNeverStealsAnotherChildsStatus)
{
    // waitpid takes 0 and negative ids to mean any child, or any of a group. The ended child gives
    // such a call a status it could take; the last poll shows that it is still there.
    int child = fork_exit(4);
    ASSERT_TRUE(wait_ended_uncollected(child));
    for (int bad : {0, -1, -7}) {
        int state = 55, code = 66;
        EXPECT_EQ(ky_process_poll(&bad, &state, &code), EINVAL);
        EXPECT_EQ(state, 55);
        EXPECT_EQ(code, 66);
        EXPECT_EQ(ky_process_check(&bad, &state), EINVAL);
        EXPECT_EQ(state, 55);
    }
    int state = -1, code = -1;
    EXPECT_EQ(ky_process_poll(&child, &state, &code), 0);
    EXPECT_EQ(state, 1) << "the child's status must still be there for its own poll";
    EXPECT_EQ(code, 4);
}

TEST_F(ProcessCheck, StatesAndForeignId)
{
    // The numbers differ from those of ky_process_poll: 0 is ended, by exit or by signal alike,
    // and 1 is running.
    struct Case {
        int pid;
        int state;
    } cases[] = {{exited, 0}, {killed, 0}, {running, 1}};
    for (const Case &c : cases) {
        int state = -1;
        EXPECT_EQ(ky_process_check(&c.pid, &state), 0) << c.pid;
        EXPECT_EQ(state, c.state) << c.pid;
    }
    int foreign = 1; // init is nobody's child here
    int state = -1;
    EXPECT_EQ(ky_process_check(&foreign, &state), ECHILD);
    // Unlike ky_process_poll, which leaves its outputs alone on ECHILD, this call reports a
    // process that is not a child as state 3.
    EXPECT_EQ(state, 3);
}

TEST(ProcessReap, CollectsPendingOrReportsNone)
{
    // Run in a child so the test runner's other children cannot interfere.
    EXPECT_EQ(in_child([] {
                  // ECHILD means there are no children at all, EAGAIN that there are some but none
                  // has ended.
                  if (ky_process_reap_child() != ECHILD)
                      return 1;
                  pid_t sleeper = fork_sleeper();
                  if (ky_process_reap_child() != EAGAIN)
                      return 2;
                  kill(sleeper, SIGKILL);
                  // The condition itself does the collecting: the first call that does not give
                  // EAGAIN has taken the sleeper, so the next must find no child.
                  if (!eventually([] { return ky_process_reap_child() != EAGAIN; }))
                      return 3;
                  return ky_process_reap_child() == ECHILD ? 0 : 4;
              }),
              0);
}

// ---- detached runs -------------------------------------------------------------------

using ProcessDetached = kytest::TempDirTest;

TEST_F(ProcessDetached, GrandchildRunsWithGivenEnvironmentAndLeavesNoChild)
{
    fs::path out = dir() / "out";
    // The text goes to a .tmp name and is then moved, so once out exists it is complete and can be
    // read without a further wait.
    std::string cmd = "echo \"$KY_VALUE\" > " + out.string() + ".tmp && mv " + out.string() + ".tmp " + out.string();
    char env0[] = "KY_VALUE=from-env";
    char *envp[] = {env0, nullptr};
    EXPECT_EQ(in_child([&] {
                  // Done in a forked helper so that the answer ECHILD cannot be spoilt by children
                  // of the test runner.
                  if (ky_process_run_detached(cmd.c_str(), envp) != 0)
                      return 1;
                  // The intermediate child was collected; the grandchild is nobody's child here.
                  return ky_process_reap_child() == ECHILD ? 0 : 2;
              }),
              0);
    // The grandchild may outlive the helper, so its result is awaited through the file.
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(slurp(out), "from-env\n");
}

TEST_F(ProcessDetached, GrandchildStatusIsNotSeen)
{
    char *envp[] = {nullptr};
    // 0 only says that the run was started. Neither an exit code of 5 nor a command that does not
    // exist comes back to the caller.
    EXPECT_EQ(ky_process_run_detached("exit 5", envp), 0);
    EXPECT_EQ(ky_process_run_detached("/nonexistent/command", envp), 0);
}

// ---- spawning ------------------------------------------------------------------------

using ProcessSpawn = kytest::TempDirTest;

TEST_F(ProcessSpawn, StdoutLineThenEndOfFile)
{
    int pid = 0, out = -1;
    ASSERT_EQ(ky_process_spawn(&pid, "echo hello", nullptr, nullptr, 0, nullptr, nullptr, nullptr, &out, nullptr), 0);
    ASSERT_GT(pid, 0);
    EXPECT_NE(fcntl(out, F_GETFD) & FD_CLOEXEC, 0) << "caller's pipe end is close-on-exec";
    // The output is read to its end before the child is collected. The other order could hang with
    // a longer output: a child blocked on a full pipe never ends.
    EXPECT_EQ(read_all(out), "hello\n");
    close(out);
    EXPECT_EQ(exit_code_of(pid), 0);

    out = -1;
    // With the null flag the caller still gets a descriptor, which reads as ended at once and has
    // to be closed like any other.
    ASSERT_EQ(ky_process_spawn(&pid, "echo hello", nullptr, nullptr, KY_PROCESS_NULL_STDOUT, nullptr, nullptr, nullptr,
                               &out, nullptr),
              0);
    EXPECT_EQ(read_all(out), "");
    close(out);
    EXPECT_EQ(exit_code_of(pid), 0);
}

TEST_F(ProcessSpawn, AllThreeStreams)
{
    int pid = 0, in = -1, out = -1, err = -1;
    ASSERT_EQ(ky_process_spawn(&pid, "tr a-z A-Z; echo oops >&2", nullptr, nullptr, 0, nullptr, nullptr, &in, &out, &err),
              0);
    // Four bytes fit in an empty pipe, so the write cannot block even if the child is not reading
    // yet.
    ASSERT_EQ(write(in, "abc\n", 4), 4);
    // tr reads until end of file, so without this close both it and the reads below would wait for
    // ever.
    close(in);
    // Reading out to its end before err works because the error text is tiny; a child that filled
    // the err pipe first would block, and out would not end.
    EXPECT_EQ(read_all(out), "ABC\n");
    EXPECT_EQ(read_all(err), "oops\n");
    close(out);
    close(err);
    EXPECT_EQ(exit_code_of(pid), 0);

    ASSERT_EQ(ky_process_spawn(&pid, "echo oops >&2", nullptr, nullptr, KY_PROCESS_NULL_STDERR, nullptr, nullptr,
                               nullptr, nullptr, &err),
              0);
    EXPECT_EQ(read_all(err), "");
    close(err);
    EXPECT_EQ(exit_code_of(pid), 0);
}

TEST_F(ProcessSpawn, DirectoryEnvironmentAndCallback)
{
    int pid = 0, out = -1;
    char env0[] = "KY_SPAWN=given";
    char *envp[] = {env0, nullptr};
    // envp holds no PWD, so the shell works out its directory itself and the comparison needs a
    // dir() without links.
    ASSERT_EQ(ky_process_spawn(&pid, "pwd; echo \"$KY_SPAWN\"", dir().c_str(), envp, 0, nullptr, nullptr, nullptr, &out,
                               nullptr),
              0);
    EXPECT_EQ(read_all(out), dir().string() + "\ngiven\n");
    close(out);
    EXPECT_EQ(exit_code_of(pid), 0);

    // The missing directory is found only in the child, after the spawn has succeeded. The child
    // then ends with the errno value as its exit code.
    ASSERT_EQ(ky_process_spawn(&pid, "true", (dir() / "missing").c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              0);
    EXPECT_EQ(exit_code_of(pid), ENOENT);

    // The callback sees the child's own cell (0) and its value; 9 ends the child first.
    fs::path marker = dir() / "ran";
    std::string cmd = "touch " + marker.string();
    // Without captures the lambda converts to the plain function pointer the call takes. A result
    // other than 0 ends the child with that code before the command runs; 100 would betray a cell
    // that was not 0.
    auto cb = [](int *cell, void *arg) -> int { return *cell == 0 ? *static_cast<int *>(arg) : 100; };
    int nine = 9;
    ASSERT_EQ(ky_process_spawn(&pid, cmd.c_str(), nullptr, nullptr, 0, cb, &nine, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(exit_code_of(pid), 9);
    // The missing marker proves that the command never ran, which the exit code alone would not.
    EXPECT_FALSE(fs::exists(marker));
    int zero = 0;
    ASSERT_EQ(ky_process_spawn(&pid, cmd.c_str(), nullptr, nullptr, 0, cb, &zero, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(exit_code_of(pid), 0);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(ProcessSpawn, CloseFdsAndSpawnShell)
{
    // Opened without O_CLOEXEC, so it passes through exec unless the spawn closes it.
    int extra = open((dir() / "held").c_str(), O_CREAT | O_WRONLY, 0600); // inheritable
    ASSERT_GE(extra, 3);
    // The shell exits with 10 if it finds the descriptor among its own and with 11 if not.
    std::string probe = "[ -e /proc/self/fd/" + std::to_string(extra) + " ] && exit 10 || exit 11";
    int pid = 0;
    ASSERT_EQ(ky_process_spawn(&pid, probe.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(exit_code_of(pid), 10);
    ASSERT_EQ(ky_process_spawn(&pid, probe.c_str(), nullptr, nullptr, KY_PROCESS_CLOSE_FDS, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              0);
    EXPECT_EQ(exit_code_of(pid), 11);
    pid = 0;
    // No flag is passed here, yet 11 is expected: the shell form closes extra descriptors by
    // itself.
    ASSERT_EQ(ky_process_spawn_shell(&pid, probe.c_str()), 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_code_of(pid), 11);
    close(extra);
}

// A child spawned while another child's stdin pipe is open must not hold that pipe's
// writing end, or the first child never sees end of file.
TEST_F(ProcessSpawn, ConcurrentChildrenDoNotInheritEachOthersPipes)
{
    int first = 0, in = -1;
    ASSERT_EQ(ky_process_spawn(&first, "cat > /dev/null", nullptr, nullptr, 0, nullptr, nullptr, &in, nullptr, nullptr),
              0);
    int second = 0, second_in = -1;
    ASSERT_EQ(ky_process_spawn(&second, "cat > /dev/null", nullptr, nullptr, 0, nullptr, nullptr, &second_in, nullptr,
                               nullptr),
              0);
    // The second child is alive at this point, because its own input is still open. If it had
    // inherited a copy of in, this close would not give the first cat its end of file.
    close(in);
    int status = wait_status(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "first child kept waiting for input";
    close(second_in);
    EXPECT_EQ(exit_code_of(second), 0);
}

// With descriptors 0 and 1 closed the stdout pipe itself lands on 0 and 1: the end that
// already is descriptor 1 must stay open in the child.
TEST_F(ProcessSpawn, PipeEndAlreadyOnStandardDescriptor)
{
    fs::path result = dir() / "result";
    EXPECT_EQ(in_child([&] {
                  // A new pipe takes the lowest free numbers, so its reading end becomes 0 and its
                  // writing end 1. dup2 of a descriptor onto itself does nothing and leaves
                  // close-on-exec set, so this case cannot be treated like the others.
                  close(0);
                  close(1);
                  int pid = 0, out = -1;
                  if (ky_process_spawn(&pid, "echo via-one", nullptr, nullptr, 0, nullptr, nullptr, nullptr, &out,
                                       nullptr) != 0)
                      return 1;
                  std::string got = read_all(out);
                  // The helper has no standard output left, so the text goes through a file to the
                  // test, which compares it.
                  std::ofstream(result) << got;
                  int status = 0;
                  waitpid(pid, &status, 0);
                  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(slurp(result), "via-one\n");
}

// Walking /proc/self/fd needs a free descriptor, which is why the test below keeps a slot for it.
int open_fd_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n - 1; // the walk's own descriptor
}

TEST_F(ProcessSpawn, FailedPipeReleasesEarlierPipesAndKeepsErrno)
{
    EXPECT_EQ(in_child([] {
                  // Fill the descriptor table, then free exactly two slots: the first pipe
                  // fits, the second fails with EMFILE.
                  rlimit lim{256, 256};
                  // Lowering the hard limit cannot be undone without privilege, so it happens in a
                  // helper that ends afterwards.
                  if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                      return 10;
                  std::vector<int> filler;
                  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
                      filler.push_back(fd);
                  // Three descriptors are closed next, so at least three must have been opened.
                  if (filler.size() < 3)
                      return 11;
                  close(filler.back());
                  filler.pop_back();
                  close(filler.back());
                  filler.pop_back();
                  close(filler.back()); // room for the walk in open_fd_count
                  filler.pop_back();
                  int before = open_fd_count();
                  // Takes the slot the walk has just used, which leaves exactly two free: enough
                  // for one pipe and not for a second.
                  int hold = open("/dev/null", O_RDONLY);
                  int in = -5, out = -5, err = -5, pid = 77;
                  int rc = ky_process_spawn(&pid, "true", nullptr, nullptr, 0, nullptr, nullptr, &in, &out, &err);
                  // Gives the slot back for the final walk. The earlier count was also taken
                  // without hold, so the two match only if the failed spawn closed its first pipe.
                  close(hold);
                  if (rc != EMFILE)
                      return 1;
                  // On failure none of the three outputs may be written, or a caller could close a
                  // descriptor that is not its own.
                  if (in != -5 || out != -5 || err != -5)
                      return 2;
                  return open_fd_count() == before ? 0 : 3;
              }),
              0);
}

// ---- users and groups ----------------------------------------------------------------

TEST(ProcessUsers, LookupAgreesWithGetpwnam)
{
    passwd pw;
    std::vector<char> buf(16384);
    ASSERT_EQ(ky_user_lookup("root", &pw, buf.data(), buf.size()), 0);
    EXPECT_EQ(pw.pw_uid, 0u);
    EXPECT_STREQ(pw.pw_name, "root");
    passwd *sys = getpwnam("root");
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(pw.pw_dir, sys->pw_dir);
    EXPECT_EQ(pw.pw_gid, sys->pw_gid);

    // An unknown name is ENOENT here, whereas getpwnam_r reports success with a null result.
    EXPECT_EQ(ky_user_lookup("no-such-user-kyt", &pw, buf.data(), buf.size()), ENOENT);
    char tiny[4];
    // Four bytes cannot hold even "root" with its NUL, so this is ERANGE, which tells the caller
    // to retry with a larger buffer.
    EXPECT_EQ(ky_user_lookup("root", &pw, tiny, sizeof tiny), ERANGE);

    group gr;
    ASSERT_EQ(ky_user_group_lookup("root", &gr, buf.data(), buf.size()), 0);
    EXPECT_EQ(gr.gr_gid, 0u);
    EXPECT_EQ(ky_user_group_lookup("no-such-group-kyt", &gr, buf.data(), buf.size()), ENOENT);
    EXPECT_EQ(ky_user_group_lookup("root", &gr, tiny, sizeof tiny), ERANGE);
}

TEST(ProcessSwitchUser, UnknownUser)
{
    const char *name = "no-such-user-kyt";
    // Runs in the test process itself and not in a helper, so the look-up has to fail before any
    // id or variable is changed.
    EXPECT_EQ(ky_process_switch_user(&name), ENOENT);
}

TEST(ProcessSwitchUser, SameUserSetsEnvironmentOnly)
{
    passwd *self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    // Copied at once, because getpwuid returns static storage that a later look-up may overwrite.
    std::string name = self->pw_name;
    std::string home = self->pw_dir;
    uid_t uid = getuid();
    EXPECT_EQ(in_child([&] {
                  // One variable is missing and one is wrong, so the test covers both creating and
                  // replacing.
                  unsetenv("USER");
                  setenv("LOGNAME", "someone-else", 1);
                  const char *n = name.c_str();
                  if (ky_process_switch_user(&n) != 0)
                      return 1;
                  uid_t r, e, s;
                  // Real, effective and saved ids are all compared; geteuid alone would miss a
                  // saved id left behind. This also runs without root, as the ids stay the same.
                  getresuid(&r, &e, &s);
                  if (r != uid || e != uid || s != uid)
                      return 2;
                  const char *u = getenv("USER"), *l = getenv("LOGNAME"), *h = getenv("HOME");
                  if (!u || !l || !h || name != u || name != l || home != h)
                      return 3;
                  return 0;
              }),
              0);
}

TEST(ProcessSwitchUser, ToUnprivilegedUserChangesEveryIdAndGroups)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user nobody";
    uid_t want_uid = nobody->pw_uid;
    gid_t want_gid = nobody->pw_gid;
    std::string home = nobody->pw_dir;
    EXPECT_EQ(in_child([&] {
                  const char *n = "nobody";
                  if (ky_process_switch_user(&n) != 0)
                      return 1;
                  uid_t ru, eu, su;
                  gid_t rg, eg, sg;
                  getresuid(&ru, &eu, &su);
                  getresgid(&rg, &eg, &sg);
                  if (ru != want_uid || eu != want_uid || su != want_uid)
                      return 2;
                  if (rg != want_gid || eg != want_gid || sg != want_gid)
                      return 3;
                  // Root's supplementary groups must be gone: only nobody's own remain.
                  gid_t groups[64];
                  // If there were more than 64 groups, getgroups would return -1 and the
                  // comparison of the counts below would fail.
                  int n_groups = getgroups(64, groups);
                  for (int i = 0; i < n_groups; ++i)
                      if (groups[i] == 0)
                          return 4;
                  int n_expected = 64;
                  gid_t expected[64];
                  // n_expected goes in as the room in the array and comes out as the number of
                  // groups, want_gid included.
                  getgrouplist("nobody", want_gid, expected, &n_expected);
                  if (n_groups != n_expected)
                      return 5;
                  if (setuid(0) == 0)
                      return 6; // the saved id must not allow a way back
                  char cwd[4096];
                  if (getcwd(cwd, sizeof cwd) == nullptr)
                      return 7;
                  std::string where = cwd;
                  // The home of nobody often does not exist, so "/" is accepted as the place to
                  // fall back to.
                  if (where != home && where != "/")
                      return 8;
                  const char *h = getenv("HOME");
                  return h != nullptr && home == h ? 0 : 9;
              }),
              0);
}

using ProcessSwitchRoot = kytest::TempDirTest;

// A home of the form <root>/./<home>: the root changes while the process is still
// privileged, then the ids, and the working directory is the home inside the new root.
TEST_F(ProcessSwitchRoot, HomeWithNewRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing root needs root";
    fs::create_directories(dir() / "jail" / "home" / "j");
    std::ofstream(dir() / "jail" / "home" / "j" / "inside") << "x";
    // The "/./" divides the text: what stands before it becomes the new root, and what follows,
    // "/home/j", is the home as seen from inside.
    std::string home = (dir() / "jail").string() + "/./home/j";
    int rc = in_child([&] {
        std::string db = "root:x:0:0:root:/root:/bin/sh\njailed:x:4242:4242::" + home + ":/bin/sh\n";
        // A skip raised in the forked helper would not reach the test runner, so 77 carries it to
        // the parent, which skips there.
        if (!kytest::fake_etc_file("/etc/passwd", dir() / "passwd", db))
            return 77;
        const char *name = "jailed";
        if (ky_process_switch_user(&name) != 0)
            return 1;
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        if (r != 4242 || e != 4242 || s != 4242)
            return 2;
        char cwd[256];
        if (getcwd(cwd, sizeof cwd) == nullptr || std::string(cwd) != "/home/j")
            return 3;
        // The same file must be found by its absolute and its relative name. The first shows that
        // the root has changed, the second that the working directory is the home within it.
        if (access("/home/j/inside", F_OK) != 0 || access("inside", F_OK) != 0)
            return 4;
        const char *h = getenv("HOME");
        return h != nullptr && std::string(h) == "/home/j" ? 0 : 5;
    });
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace for a test user database";
    EXPECT_EQ(rc, 0);
}

// ---- daemons -------------------------------------------------------------------------

// What the daemon found about itself, one fact per line, written for the test to read.
struct DaemonArgs {
    // The pointers refer to strings of the test process. They stay valid in the daemon because
    // fork copies the memory.
    const char *report;
    const char *victim;
    // The number the log used before the daemon was made, needed to put another file in its place.
    int old_log_fd;
};

// Filled in the daemon's own copy of the memory, so the test never sees it directly; the lines
// come back through the report.
std::vector<std::string> g_callback_lines;

int collect_line(const char *text)
{
    g_callback_lines.emplace_back(text);
    return 0;
}

// Expectations would not reach the test runner from here, so each finding goes into the report. It
// is gathered in memory, because a report file opened early would be counted among the open
// descriptors.
int daemon_body(int value, void *ptr)
{
    auto *args = static_cast<DaemonArgs *>(ptr);
    std::ostringstream rep;
    rep << "pid " << getpid() << "\n";
    rep << "leader " << (getsid(0) == getpid()) << "\n";
    char cwd[256];
    rep << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    // The mask can only be read by setting it, so from here on 022 applies, also to the files
    // created below.
    mode_t old = umask(022);
    rep << "umask " << old << "\n";
    for (int fd = 0; fd < 3; ++fd) {
        char link[256] = {};
        std::string p = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        rep << "fd" << fd << " " << (n > 0 ? link : "closed") << "\n";
    }
    int open_above = 0;
    for (int fd = 3; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++open_above;
    rep << "open_above " << open_above << "\n";

    // A file of our own at the number the old log used: no line may land in it.
    int victim = open(args->victim, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (victim != args->old_log_fd && args->old_log_fd >= 0) {
        dup2(victim, args->old_log_fd);
        close(victim);
    }
    // Logged before a new log is set up, so it must go nowhere. The test checks that victim stays
    // empty and that the callback did not receive this line.
    ky_log_err("line that must not reach the old log descriptor");
    rep << "callback_init " << ky_log_init_callback(collect_line) << "\n";
    // The refusal below is logged as a debug line, which the callback gets only with debugging on.
    ky_log_set_debug(1);
    // A process that is already a daemon must refuse with EINVAL; the null argument is never used,
    // because the body does not run again.
    rep << "again " << ky_process_daemonize(daemon_body, 0, nullptr) << "\n";
    for (const std::string &l : g_callback_lines)
        rep << "line " << l << "\n";
    std::string text = rep.str();
    std::string tmp = std::string(args->report) + ".tmp";
    std::ofstream(tmp) << text;
    // The finished file appears under its final name in one step, so the test, which waits for
    // that name, cannot read half a report.
    rename(tmp.c_str(), args->report);
    return value;
}

using ProcessDaemon = kytest::TempDirTest;

TEST_F(ProcessDaemon, DetachesClosesAndRunsBody)
{
    // The daemon's parent ends at once; as subreaper this process inherits the daemon and
    // can collect its exit status.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::path report = dir() / "report";
    fs::path victim = dir() / "victim";
    fs::path log = dir() / "app.log";
    std::string report_s = report.string(), victim_s = victim.string(), log_s = log.string();

    pid_t starter = fork();
    if (starter == 0) {
        int held = open(log_s.c_str(), O_RDONLY); // a descriptor the daemon must not keep
        (void)held;
        ky_log_init(KY_LOG_TYPE_FILE, log_s.c_str());
        // g_log_fd is read after ky_log_init, when it holds the number of the opened log file.
        DaemonArgs args{report_s.c_str(), victim_s.c_str(), g_log_fd};
        ky_process_daemonize(daemon_body, 42, &args);
        // 99 differs from the 0 expected below, so a failed start cannot pass for a good one.
        _exit(99); // only reached when the daemon could not be made
    }
    EXPECT_EQ(exit_code_of(starter), 0) << "the calling process ends with 0";
    ASSERT_TRUE(eventually([&] { return fs::exists(report); }));

    std::map<std::string, std::string> facts;
    std::vector<std::string> lines;
    std::istringstream in(slurp(report));
    // Each fact is a key, a space and a value. The "line" entries may repeat, which a map would
    // not keep, so they go to a vector without their five-character prefix.
    for (std::string l; std::getline(in, l);) {
        auto sp = l.find(' ');
        if (l.rfind("line ", 0) == 0)
            lines.push_back(l.substr(5));
        else
            facts[l.substr(0, sp)] = l.substr(sp + 1);
    }
    // A fact missing from the report reads as an empty text and so fails its comparison.
    EXPECT_EQ(facts["leader"], "1");
    EXPECT_EQ(facts["cwd"], "/");
    EXPECT_EQ(facts["umask"], "0");
    EXPECT_EQ(facts["fd0"], "/dev/null");
    EXPECT_EQ(facts["fd1"], "/dev/null");
    EXPECT_EQ(facts["fd2"], "/dev/null");
    EXPECT_EQ(facts["open_above"], "0");
    EXPECT_EQ(facts["callback_init"], "0");
    EXPECT_EQ(facts["again"], std::to_string(EINVAL));
    // Asserted, since the next check reads lines[0]. Exactly one line also means that the earlier
    // error line did not reach the callback.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "DBG ky_process_daemonize(): already running as a daemon");
    EXPECT_EQ(fs::file_size(victim), 0u) << "a log line went to a reused descriptor";

    pid_t daemon = std::stoi(facts["pid"]);
    // Waiting works only because the daemon has become a child of this process; otherwise waitpid
    // would fail until the bound.
    EXPECT_EQ(exit_code_of(daemon), 42) << "the body's result is the daemon's exit status";
    // The setting belongs to the whole process, so it is cleared to keep orphans of later tests
    // from being handed to the test runner.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
