// Process control: daemonizing, environment, process tests and waits, shell commands run
// detached or with pipes, user/group look-ups and switching user. Leans on fork/exec and
// the reentrant database calls; children use only async-signal-safe calls before exec.
#include <ky/process.h>

#include <ky/log.h>
#include <ky/str.h>

#include "internal.h"
#include "log_state.h"
#include "user_db.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *shell_path = "/bin/sh";
constexpr const char *null_device = "/dev/null";

int g_is_daemon = 0;

int open_max()
{
    long n = sysconf(_SC_OPEN_MAX);
    return n < 0 ? 1024 : static_cast<int>(n);
}

// Closes every descriptor from first to limit - 1 (nothing when the range is empty).
void close_from(int first, int limit)
{
    if (limit <= first)
        return;
    if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(limit - 1), 0) == 0)
        return;
    for (int fd = first; fd < limit; ++fd)
        close(fd);
}

[[noreturn]] void child_exit(int status)
{
    _exit(status);
}

[[noreturn]] void exec_shell(const char *cmd, char *const envp[], bool with_env)
{
    if (with_env)
        execle(shell_path, shell_path, "-c", cmd, static_cast<char *>(nullptr), envp);
    else
        execl(shell_path, shell_path, "-c", cmd, static_cast<char *>(nullptr));
    child_exit(errno);
}

// Points descriptor target at the null device with open+dup2 (no stdio after a fork).
int null_stream(int target, int flags)
{
    int fd = open(null_device, flags);
    if (fd < 0)
        return errno;
    if (fd == target)
        return 0;
    int rc = dup2(fd, target) < 0 ? errno : 0;
    close(fd);
    return rc;
}

// One standard stream of a spawned child and its pipe.
struct StreamPipe {
    int *cell;
    int ends[2]; // [0] reading, [1] writing
    int target;  // 0, 1 or 2
    bool child_reads;

    int child_end() const { return child_reads ? ends[0] : ends[1]; }
    int parent_end() const { return child_reads ? ends[1] : ends[0]; }
};

void close_pipes(StreamPipe *pipes, int n)
{
    ky::detail::ErrnoSaver keep;
    for (int i = 0; i < n; ++i)
        for (int &fd : pipes[i].ends)
            if (fd != -1) {
                close(fd);
                fd = -1;
            }
}

// Puts the child's pipe end on its standard descriptor. An end that already is that
// descriptor only loses close-on-exec; ends on 0..2 are not closed, since they are or become
// standard streams, and the close-on-exec flag takes care of any stray one.
int attach_child_end(const StreamPipe &p)
{
    int end = p.child_end();
    if (end == p.target) {
        if (fcntl(end, F_SETFD, 0) < 0)
            return errno;
    } else if (dup2(end, p.target) < 0) {
        return errno;
    }
    for (int fd : p.ends)
        if (fd > 2)
            close(fd);
    return 0;
}

[[noreturn]] void run_spawned_child(int *pid_cell, const char *cmd, const char *dir, char *const envp[],
                                    int flags, ky_process_spawn_fn fn, void *arg, StreamPipe *pipes)
{
    for (int i = 0; i < 3; ++i) {
        if (pipes[i].cell == nullptr)
            continue;
        int rc = attach_child_end(pipes[i]);
        if (rc != 0)
            child_exit(rc);
    }
    if (flags & KY_PROCESS_CLOSE_FDS)
        close_from(3, open_max());
    if (flags & KY_PROCESS_NULL_STDOUT) {
        int rc = null_stream(STDOUT_FILENO, O_WRONLY);
        if (rc != 0)
            child_exit(rc);
    }
    if (flags & KY_PROCESS_NULL_STDERR) {
        int rc = null_stream(STDERR_FILENO, O_WRONLY);
        if (rc != 0)
            child_exit(rc);
    }
    if (fn != nullptr) {
        int rc = fn(pid_cell, arg);
        if (rc != 0)
            child_exit(rc);
    }
    if (dir != nullptr && chdir(dir) != 0)
        child_exit(errno);
    exec_shell(cmd, envp, envp != nullptr);
}

// Result of a non-blocking wait for one child: -1 failed (errno set), 0 nothing yet,
// 1 ended with status filled.
int wait_child(int pid, int *status)
{
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r < 0)
        return -1;
    return r == 0 ? 0 : 1;
}

// "<root>/./<home>": the root before the first "/./" and the home below it, kept as a path
// from the new root.
struct HomeSplit {
    std::string root;
    std::string home;
};

HomeSplit split_home(const char *dir)
{
    const char *mark = std::strstr(dir, "/./");
    if (mark == nullptr)
        return {std::string(), dir};
    return {std::string(dir, static_cast<size_t>(mark - dir)), std::string(mark + 2)};
}

// Supplementary groups, then group ids, then user ids; each id must end up equal in all
// three slots, or the switch is not reported as done.
int change_ids(const passwd &pw)
{
    if (geteuid() == 0 && initgroups(pw.pw_name, pw.pw_gid) != 0)
        return errno;
    gid_t rg, eg, sg;
    if (getresgid(&rg, &eg, &sg) != 0)
        return errno;
    if ((rg != pw.pw_gid || eg != pw.pw_gid || sg != pw.pw_gid) && setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0)
        return errno;
    uid_t ru, eu, su;
    if (getresuid(&ru, &eu, &su) != 0)
        return errno;
    if ((ru != pw.pw_uid || eu != pw.pw_uid || su != pw.pw_uid) && setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0)
        return errno;
    if (getresgid(&rg, &eg, &sg) != 0 || getresuid(&ru, &eu, &su) != 0)
        return errno;
    bool done = rg == pw.pw_gid && eg == pw.pw_gid && sg == pw.pw_gid && ru == pw.pw_uid && eu == pw.pw_uid &&
                su == pw.pw_uid;
    return done ? 0 : EPERM;
}

// One database entry by name into the caller's record and buffer.
template <typename Entry>
int lookup_into(const char *name, Entry *record, char *buf, size_t size,
                int (*lookup)(const char *, Entry *, char *, size_t, Entry **), bool (*usable)(const Entry *))
{
    if (!KY_ASSERT(name != nullptr && record != nullptr))
        return EINVAL;
    std::memset(record, 0, sizeof *record);
    Entry *result = nullptr;
    int rc = lookup(name, record, buf, size, &result);
    if (rc != 0)
        return rc;
    return usable(result) ? 0 : ENOENT;
}

} // namespace

extern "C" {

int ky_process_daemonize(ky_daemon_fn fn, int value, void *ptr)
{
    if (g_is_daemon) {
        ky_log_dbg("ky_process_daemonize(): already running as a daemon");
        return EINVAL;
    }
    pid_t pid = fork();
    if (pid < 0)
        return EINVAL;
    if (pid > 0)
        exit(0);
    g_is_daemon = 1;
    umask(0);
    if (setsid() < 0)
        exit(66);
    if (chdir("/") != 0)
        exit(67);
    close_from(0, getdtablesize());
    ky_log_forget_descriptors();
    if (freopen(null_device, "r", stdin) == nullptr)
        exit(68);
    if (freopen(null_device, "w", stdout) == nullptr)
        exit(69);
    if (freopen(null_device, "w", stderr) == nullptr)
        exit(70);
    exit(fn(value, ptr));
}

int ky_env_get(const char *name, char *buf, size_t size)
{
    if (!KY_ASSERT(name != nullptr))
        return EINVAL;
    const char *value = getenv(name);
    if (value == nullptr)
        return EINVAL;
    return ky_str_copy(buf, value, size);
}

int ky_env_set(const char *name, const char *value)
{
    return setenv(name, value, 1) == 0 ? 0 : errno;
}

int ky_process_is_gone(const int *pid, int *gone)
{
    if (pid == nullptr || gone == nullptr || *pid <= 0)
        return EINVAL;
    if (kill(*pid, 0) == 0) {
        *gone = 0;
        return 0;
    }
    if (errno != ESRCH)
        return errno;
    *gone = 1;
    return 0;
}

int ky_process_terminate(const int *pid)
{
    if (!KY_ASSERT(pid != nullptr))
        return EINVAL;
    if (*pid <= 0)
        return 0;
    return kill(*pid, SIGTERM) == 0 ? 0 : errno;
}

int ky_process_poll(const int *pid, int *state, int *exit_code)
{
    if (!KY_ASSERT(pid != nullptr && state != nullptr && exit_code != nullptr))
        return EINVAL;
    // waitpid with 0 or less would take another child's status.
    if (*pid <= 0)
        return EINVAL;
    int status = 0;
    int r = wait_child(*pid, &status);
    if (r < 0)
        return errno;
    if (r == 1 && WIFEXITED(status)) {
        *state = 1;
        *exit_code = WEXITSTATUS(status);
        return 0;
    }
    if (r == 1 && WIFSIGNALED(status)) {
        *state = 2;
        *exit_code = -1;
        return 0;
    }
    *state = 0;
    return 0;
}

int ky_process_check(const int *pid, int *state)
{
    if (!KY_ASSERT(pid != nullptr && state != nullptr))
        return EINVAL;
    if (*pid <= 0)
        return EINVAL;
    int status = 0;
    int r = wait_child(*pid, &status);
    if (r < 0) {
        *state = 3;
        return errno;
    }
    *state = r == 1 ? 0 : 1;
    return 0;
}

int ky_process_reap_child(void)
{
    int status = 0;
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r < 0)
        return errno;
    return r == 0 ? EAGAIN : 0;
}

int ky_process_run_detached(const char *cmd, char *const envp[])
{
    pid_t pid = fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        close_from(3, open_max());
        pid_t grandchild = fork();
        if (grandchild < 0)
            child_exit(errno);
        if (grandchild > 0)
            child_exit(0);
        exec_shell(cmd, envp, true);
    }
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP)
        return 0;
    return 4;
}

int ky_process_spawn_shell(int *pid, const char *cmd)
{
    if (!KY_ASSERT(pid != nullptr))
        return EINVAL;
    return ky_process_spawn(pid, cmd, nullptr, nullptr, KY_PROCESS_CLOSE_FDS, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
}

int ky_process_spawn(int *pid, const char *cmd, const char *dir, char *const envp[], int flags,
                     ky_process_spawn_fn fn, void *arg, int *in_fd, int *out_fd, int *err_fd)
{
    StreamPipe pipes[3] = {
        {in_fd, {-1, -1}, STDIN_FILENO, true},
        {out_fd, {-1, -1}, STDOUT_FILENO, false},
        {err_fd, {-1, -1}, STDERR_FILENO, false},
    };
    // Close-on-exec, so children spawned at the same time from other threads do not
    // inherit each other's pipe ends and hold them open.
    for (StreamPipe &p : pipes) {
        if (p.cell != nullptr && pipe2(p.ends, O_CLOEXEC) != 0) {
            close_pipes(pipes, 3);
            return errno;
        }
    }
    int own_pid = 0;
    int *pid_cell = pid != nullptr ? pid : &own_pid;
    *pid_cell = fork();
    if (*pid_cell < 0) {
        close_pipes(pipes, 3);
        return errno;
    }
    if (*pid_cell == 0)
        run_spawned_child(pid_cell, cmd, dir, envp, flags, fn, arg, pipes);
    for (StreamPipe &p : pipes) {
        if (p.cell == nullptr)
            continue;
        close(p.child_end());
        *p.cell = p.parent_end();
    }
    return 0;
}

int ky_user_lookup(const char *name, struct passwd *pw, char *buf, size_t size)
{
    return lookup_into(name, pw, buf, size, getpwnam_r, ky::detail::usable_user);
}

int ky_user_group_lookup(const char *name, struct group *gr, char *buf, size_t size)
{
    return lookup_into(name, gr, buf, size, getgrnam_r, ky::detail::usable_group);
}

int ky_process_switch_user(const char *const *name)
{
    if (!KY_ASSERT(name != nullptr && *name != nullptr))
        return EINVAL;
    ky::detail::DbEntry<passwd> user;
    int rc = ky::detail::user_by_name(user, *name, 4096);
    if (rc != 0)
        return rc;
    const passwd &pw = user.get();
    umask(0);
    HomeSplit where = split_home(pw.pw_dir);
    // The change of root needs the privilege the id change gives up, so it comes first.
    if (!where.root.empty() && chroot(where.root.c_str()) != 0)
        return errno;
    rc = change_ids(pw);
    if (rc != 0)
        return rc;
    if ((rc = ky_env_set("USER", pw.pw_name)) != 0 || (rc = ky_env_set("LOGNAME", pw.pw_name)) != 0 ||
        (rc = ky_env_set("HOME", where.home.c_str())) != 0)
        return rc;
    if (chdir(where.home.c_str()) != 0) {
        // A failure of the fallback is not reported: the switch itself is done.
        [[maybe_unused]] int fallback = chdir("/");
    }
    return 0;
}

} // extern "C"
