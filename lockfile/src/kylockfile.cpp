/* kylockfile: takes an expiring advisory lock on a file for a calling script, forks a
 * holder that keeps it fresh, prints the holder's process id and exits. The holder
 * releases the lock on SIGHUP, on loss, or when the calling process has gone. Built
 * on the lock-file engine and the ky_ runtime's log.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ky/log.h>
#include <lockfile/build_info.h>
#include <lockfile/lockfile.h>

namespace {

const char *const g_program_name = "kylockfile";
volatile sig_atomic_t g_sighup_received = 0;

constexpr int kDefaultExpiration = 60;
constexpr char kHolderReady = '0';
constexpr char kHolderFailed = '1';

void on_sighup(int)
{
    static const char line[] = "SIGHUP: Received termination signal. Lock will be released.\n";
    /* Only async-signal-safe calls; the interrupted code must find errno unchanged
     * even when the caller has closed our output. */
    int saved_errno = errno;
    ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)written;
    errno = saved_errno;
    g_sighup_received = 1;
}

void print_usage() { printf("Usage: %s [-AD] file [expiration_seconds]\n", g_program_name); }

/* A failure line: to the log at ERR and, with the program's name, to standard error. */
__attribute__((format(printf, 1, 2))) void report(const char *fmt, ...)
{
    char text[2 * KY_PATH_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ky_log_err("%s", text);
    fprintf(stderr, "%s: %s\n", g_program_name, text);
}

struct error_text {
    char buf[KY_PATH_MAX];
    explicit error_text(int code) { lockfile_error_text(code, buf, sizeof buf); }
};

/* A decimal number as atoi reads it; one that does not fit an int is refused the
 * way an expiration of 1 is. */
int parse_expiration(const char *text)
{
    errno = 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        return 1;
    }
    return static_cast<int>(value);
}

bool is_option(const char *arg, const char *short_form, const char *long_form)
{
    return strcmp(arg, short_form) == 0 || strcmp(arg, long_form) == 0;
}

struct options {
    const char *file = nullptr;
    const char *expiration = nullptr;
    int debug = 0;
};

/* Handles the arguments strictly from left to right; returns an exit status when
 * an argument ends the program, else -1. */
int scan_arguments(int argc, char **argv, options *opt)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (is_option(arg, "-A", "--version")) {
            printf("%s version %s\n", g_program_name, build_info_version());
            return 0;
        }
        if (is_option(arg, "-h", "--help")) {
            print_usage();
            return 0;
        }
        if (is_option(arg, "-D", "--debug")) {
            ++opt->debug;
        } else if (!opt->file) {
            opt->file = arg;
        } else if (!opt->expiration) {
            opt->expiration = arg;
        } else {
            print_usage();
            return 1;
        }
    }
    if (!opt->file) {
        print_usage();
        return 1;
    }
    return -1;
}

void start_debug_log(int count)
{
    ky_log_init(KY_LOG_TYPE_FILE, "./kylockfile.log");
    ky_log_set_enabled(1);
    ky_log_set_debug(1);
    ky_log_set_debug_level(count);
}

void tell_tool(int fd, char status)
{
    ssize_t written;
    do {
        written = write(fd, &status, 1);
    } while (written < 0 && errno == EINTR);
    close(fd);
}

/* Half a second with SIGHUP let through for exactly that time. The holder keeps
 * SIGHUP blocked everywhere else, so one that comes after the flag was tested
 * but before the sleep began still ends the sleep at once instead of leaving the
 * release to wait out the whole half second. */
void nap_open_to_hangup()
{
    sigset_t during;
    sigprocmask(SIG_BLOCK, nullptr, &during);
    sigdelset(&during, SIGHUP);
    const struct timespec half_second = {0, 500000000L};
    pselect(0, nullptr, nullptr, nullptr, &half_second, &during);
}

/* The holder's watch, every 500 ms: SIGHUP, loss of the lock, the caller's end. */
void watch(lockfile_state *lock, pid_t caller)
{
    while (!g_sighup_received) {
        nap_open_to_hangup();
        if (__atomic_load_n(&lock->lost, __ATOMIC_ACQUIRE)) {
            if (lock->seen_line[0] != '\0') {
                report("Lock file now locked by [%s]", lock->seen_line);
            } else {
                report("Lock file no longer locked by me");
            }
            return;
        }
        if (!lock->locked) {
            report("Lock file no longer locked by me");
            return;
        }
        if (kill(caller, 0) != 0) {
            report("Parent process %d not found", static_cast<int>(caller));
            return;
        }
    }
}

int run_holder(lockfile_state *lock, pid_t caller, int ready_fd, const sigset_t *hup)
{
    struct sigaction action = {};
    action.sa_handler = on_sighup;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    /* A caller that closed its end of our standard output must not kill us before
     * the lock is released. */
    signal(SIGPIPE, SIG_IGN);

    /* Started while SIGHUP is still blocked, the worker keeps it blocked for good:
     * the handler then always runs on this thread, where it can end the sleep. */
    if (int rc = lockfile_start_worker(lock)) {
        sigprocmask(SIG_UNBLOCK, hup, nullptr);
        report("Unable to acquire lock forever (%s)", error_text(rc).buf);
        tell_tool(ready_fd, kHolderFailed);
        return 1;
    }
    tell_tool(ready_fd, kHolderReady);

    watch(lock, caller);
    /* A SIGHUP that came after the watch still gets its line, as it would have
     * without the blocking. */
    sigprocmask(SIG_UNBLOCK, hup, nullptr);
    printf("Release lockfile\n");
    fflush(stdout);
    if (int rc = lockfile_release(lock)) {
        report("Unable to release lockfile (%s)", error_text(rc).buf);
        return 255;
    }
    return 0;
}

/* Tells a holder that nobody will know of to release the lock, and waits for its end. */
void release_holder(pid_t holder)
{
    kill(holder, SIGHUP);
    int status;
    while (waitpid(holder, &status, 0) < 0 && errno == EINTR) {
    }
}

/* The caller learns of its lock only from this line: one it cannot read leaves
 * nobody to release the lock, so the holder is told to release it. */
int hand_over(pid_t holder)
{
    /* A closed pipe is reported here like a full disk instead of killing us. */
    signal(SIGPIPE, SIG_IGN);
    if (printf("%d\n", static_cast<int>(holder)) >= 0 && fflush(stdout) == 0) {
        return 0;
    }
    const int err = errno;
    release_holder(holder);
    report("Unable to print the holder's process id (%s)", error_text(err).buf);
    return 1;
}

/* The pid is printed only once the holder has its handler and its worker; until
 * then SIGHUP stays blocked, so an early one cannot kill an unready holder. */
int fork_holder(lockfile_state *lock, pid_t caller)
{
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);

    int ready[2];
    pid_t holder = -1;
    fflush(stdout);
    if (pipe(ready) == 0) {
        holder = fork();
        if (holder < 0) {
            close(ready[0]);
            close(ready[1]);
        }
    }
    if (holder < 0) {
        report("Unable to fork worker process");
        /* The caller is told it has no lock, so nobody may be kept out by it. */
        lockfile_release(lock);
        return 1;
    }
    if (holder == 0) {
        close(ready[0]);
        return run_holder(lock, caller, ready[1], &hup);
    }
    close(ready[1]);
    char status = kHolderFailed;
    ssize_t got;
    do {
        got = read(ready[0], &status, 1);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got != 1 || status != kHolderReady) {
        return 1;
    }
    return hand_over(holder);
}

/* A standard stream the caller closed is opened on /dev/null, so that no lock,
 * probe or log file can get its number and receive what is printed there. */
bool fill_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        /* Every lower number is open, so the lowest free one is this one. */
        if (open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    /* Read first: a caller that dies during a two-second take-over must not be
     * replaced by its reaper as the process the holder watches. */
    const pid_t caller = getppid();
    if (!fill_standard_streams()) {
        fprintf(stderr, "%s: Unable to open /dev/null for a closed standard stream\n", g_program_name);
        return 1;
    }
    if (argc < 2) {
        print_usage();
        return 1;
    }
    options opt;
    if (int status = scan_arguments(argc, argv, &opt); status >= 0) {
        return status;
    }
    int expiration = opt.expiration ? parse_expiration(opt.expiration) : kDefaultExpiration;
    if (opt.debug > 0) {
        start_debug_log(opt.debug);
    }
    lockfile_state lock;
    if (int rc = lockfile_acquire(&lock, opt.file, expiration)) {
        report("Unable to acquire lock on %s (%s)", opt.file, error_text(rc).buf);
        return 1;
    }
    return fork_holder(&lock, caller);
}
