/* Times the uncontended lock cycle of kylockfile (start, holder's pid printed,
 * SIGHUP, lock file gone) beside the nearest cycle of Debian's peer tools, run in
 * the same process on the same file system, and prints the ratios. Peers that are
 * not installed are reported and left out (bench/install-peers installs them).
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::optional<std::string> find_program(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::nullopt;
}

/* Runs a program to its end with its output discarded (or, with out_fd, on that
 * descriptor); its exit status, or -1 when it could not be started. */
int run(const std::vector<std::string> &argv, int out_fd = -1, pid_t *started = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    if (started) {
        *started = pid;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct contender {
    std::string name;
    std::string what;
    std::function<bool()> cycle; /* one uncontended take and release; false on failure */
};

/* kylockfile: the tool prints the holder's id and exits; SIGHUP releases. We are
 * the holder's subreaper, so its end (after it deleted the file) can be awaited. */
bool kylockfile_cycle(const std::string &tool, const std::string &file)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    int status = run({tool, file}, fds[1]);
    close(fds[1]);
    char line[32] = {};
    ssize_t got = read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    if (status != 0 || got <= 0) {
        return false;
    }
    pid_t holder = static_cast<pid_t>(strtol(line, nullptr, 10));
    if (holder <= 0 || kill(holder, SIGHUP) != 0) {
        return false;
    }
    int holder_status = 0;
    while (waitpid(holder, &holder_status, 0) < 0 && errno == EINTR) {
    }
    struct stat st;
    return WIFEXITED(holder_status) && WEXITSTATUS(holder_status) == 0 && stat((file + ".lck").c_str(), &st) != 0;
}

struct timing {
    double mean_ms = 0;
    double slowest_ms = 0; /* one stalled cycle shows here before it moves the mean */
};

timing time_cycles(const std::function<bool()> &cycle, int rounds, bool *ok)
{
    *ok = cycle(); /* warm-up: page cache, dynamic loader */
    timing t;
    auto start = clock_type::now();
    for (int i = 0; i < rounds && *ok; ++i) {
        auto before = clock_type::now();
        *ok = cycle();
        std::chrono::duration<double, std::milli> one = clock_type::now() - before;
        t.slowest_ms = std::max(t.slowest_ms, one.count());
    }
    std::chrono::duration<double, std::milli> spent = clock_type::now() - start;
    t.mean_ms = spent.count() / rounds;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    if (rounds <= 0) {
        fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string dir = (fs::temp_directory_path() / "lockbench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string file = dir + "/resource";
    const std::string tool = KYLOCKFILE_BIN;

    std::vector<contender> contenders;
    contenders.push_back({"kylockfile", "start, pid printed, SIGHUP, holder gone with its file",
                          [&] { return kylockfile_cycle(tool, file); }});
    if (auto flock = find_program("flock")) {
        contenders.push_back({"flock(1)", "flock -n FILE true (take, run, release in one process)",
                              [=] { return run({*flock, "-n", file + ".flock", "true"}) == 0; }});
    }
    auto create = find_program("lockfile-create");
    auto remove = find_program("lockfile-remove");
    if (create && remove) {
        contenders.push_back({"lockfile-progs", "lockfile-create -r 0 FILE; lockfile-remove FILE", [=] {
                                  return run({*create, "-r", "0", file}) == 0 && run({*remove, file}) == 0;
                              }});
    }
    if (auto dot = find_program("dotlockfile")) {
        contenders.push_back({"dotlockfile", "dotlockfile -r 0 FILE.lock; dotlockfile -u FILE.lock", [=] {
                                  return run({*dot, "-r", "0", file + ".lock"}) == 0 &&
                                         run({*dot, "-u", file + ".lock"}) == 0;
                              }});
    }

    printf("uncontended lock cycle, %d rounds each, in %s\n\n", rounds, dir.c_str());
    double base = 0;
    int failures = 0;
    for (const contender &c : contenders) {
        bool ok = false;
        const timing t = time_cycles(c.cycle, rounds, &ok);
        const double ms = t.mean_ms;
        if (!ok) {
            printf("%-15s FAILED  (%s)\n", c.name.c_str(), c.what.c_str());
            ++failures;
            continue;
        }
        if (base == 0) {
            base = ms;
        }
        printf("%-15s %8.3f ms/cycle  slowest %7.2f ms  ratio to kylockfile %5.2f  (%s)\n", c.name.c_str(), ms,
               t.slowest_ms, ms / base, c.what.c_str());
    }
    for (const char *peer : {"flock", "lockfile-create", "dotlockfile"}) {
        if (!find_program(peer)) {
            printf("%-15s not installed (run bench/install-peers)\n", peer);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return failures ? 1 : 0;
}
