/* Process plumbing of the kylockfile tests: spawning the real binary, capturing its
 * streams in files, reaping holders adopted through the child-subreaper mark.
 */
#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tool_runner {

// A missing or unreadable file yields an empty string, not an error, so pollers such as lock_names
// simply see no match while the lock file is absent.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A negative offset dates the file back: -100 makes it look 100 seconds old. On a symbolic link
// the link itself is stamped, not its target.
void age_file(const std::string &path, long offset_seconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{now.tv_sec + offset_seconds, 0}, {now.tv_sec + offset_seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code unreadable;
    for (const auto &entry : std::filesystem::directory_iterator(dir, unreadable)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The condition is tested before the clock, so it runs at least once even with a zero bound, and a
// success found just after the deadline still counts.
bool wait_until(const std::function<bool()> &cond, milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// This reaps the process, so its status can be had only once: a second call for the same pid polls
// for the whole bound and returns -1.
int wait_exit(pid_t pid, milliseconds bound)
{
    int result = -1;
    wait_until(
        [&] {
            int status = 0;
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got != pid) {
                return false; /* still running, or not yet handed to us by its parent */
            }
            // An end by SIGKILL, signal 9, gives 128 + 9 = 137.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        bound);
    return result;
}

pid_t spawn_tool(const std::vector<std::string> &args, const std::string &cwd, const std::string &out_path,
                 const std::string &err_path, const std::function<void()> &in_child, const std::string &program)
{
    std::vector<std::string> all = {program.empty() ? std::string(KYLOCKFILE_BIN) : program};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of all, which must not change or grow until execv has
    // run.
    std::vector<char *> argv;
    for (std::string &arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed; what follows runs in the child only.
    if (pid != 0) {
        return pid;
    }
    // Both files are opened before chdir, so relative output paths resolve against the caller's
    // directory, not cwd.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
        // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
        // means the set-up failed, 127 below that execv did.
        _exit(126);
    }
    if (in_child) {
        in_child();
    }
    execv(argv[0], argv.data());
    _exit(127);
}

std::vector<pid_t> children_named(const std::string &name)
{
    std::vector<pid_t> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        /* "pid (comm) state ppid ...": the name may hold blanks and parentheses. */
        const std::string stat = read_file("/proc/" + pid + "/stat");
        // Taking the first "(" and the last ")" turns "12 (a) b) S 7" into name "a) b", state S
        // and parent 7. A process gone since the listing reads as empty text and is skipped.
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        char state = 0;
        long ppid = -1;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            stat.compare(open + 1, close - open - 1, name) == 0 && ppid == static_cast<long>(getpid())) {
            found.push_back(static_cast<pid_t>(atol(pid.c_str())));
        }
    }
    return found;
}

void plant_lock(const std::string &path, const std::string &line, long offset)
{
    // Writing sets the modification time to now, so the ageing has to come second.
    write_file(path, line);
    age_file(path, offset);
}

pid_t run::holder() const
{
    std::string text = out();
    // Empty or non-numeric output gives -1, which callers must rule out before kill, where -1
    // addresses every process they may signal.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return -1;
    }
    return static_cast<pid_t>(strtol(text.c_str(), nullptr, 10));
}

void ToolTest::SetUp()
{
    /* Holders outlive the tool process that forked them; as subreaper we get them. */
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    std::string base = (std::filesystem::temp_directory_path() / "kylockfile-XXXXXX").string();
    // mkdtemp replaces the X's in base in place, so dir_ takes the finished name only after it
    // succeeded.
    ASSERT_NE(nullptr, mkdtemp(base.data()));
    dir_ = base;
}

void ToolTest::TearDown()
{
    // Holders end before the directory is removed, as a live one could still write there. One
    // already reaped through release makes waitpid return -1 and is passed over.
    for (pid_t pid : holders_) {
        int status = 0;
        /* Only a child not yet reaped is signalled: its id cannot have been reused. */
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

run ToolTest::start(const launch &how)
{
    run r;
    // Each start gets its own pair of files, stdout.1 and stderr.1 first, so a later run does not
    // truncate what an earlier holder still writes to.
    ++runs_;
    r.out_path = path("stdout." + std::to_string(runs_));
    r.err_path = path("stderr." + std::to_string(runs_));
    r.tool = spawn_tool(how.args, how.cwd.empty() ? dir_ : how.cwd, r.out_path, r.err_path, how.in_child,
                        program_);
    return r;
}

run ToolTest::finish(run r)
{
    // The tool must have ended first: only then is its orphaned holder handed to this process,
    // where it can be waited for.
    r.status = wait_exit(r.tool);
    if (pid_t holder = r.holder(); holder > 0) {
        adopt(holder);
    }
    return r;
}

void ToolTest::adopt(pid_t holder) { holders_.push_back(holder); }

int ToolTest::release(pid_t holder)
{
    // The result is the holder's own exit status, or -1 if it outlasts the default bound; it then
    // stays in holders_ for TearDown to kill if it was adopted.
    kill(holder, SIGHUP);
    return wait_exit(holder);
}

} // namespace tool_runner
