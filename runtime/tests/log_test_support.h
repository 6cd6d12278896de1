// Helpers of the log and crash suites: a fixture that starts each test in a
// fresh temporary directory with no log and the log's state at rest, and
// running a body in a child process (for crashes, forks and private
// namespaces) while collecting what it reports.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ky/log.h>

#include "log_state.h"
#include "test_support.h"

namespace logtest {

// Each test starts and ends with no log set up, the switches as at start and no
// line remembered from an earlier test, in a fresh temporary directory.
class LogDirTest : public kytest::TempDirTest {
protected:
    void SetUp() override
    {
        ky_log_close();
        reset_state();
        kytest::TempDirTest::SetUp();
    }
    void TearDown() override
    {
        ky_log_close();
        reset_state();
    }
    static void reset_state()
    {
        ky_log_set_enabled(1);
        ky_log_set_debug(0);
        g_log_max_size = 10485760;
        g_log_last_line[0] = '\0';
        g_log_repeat_count = 0;
        g_log_bytes_written = 0;
    }
};

// Sends descriptor 2 into a file for the capture's lifetime; text() reads what came.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path) : path_(path)
    {
        fflush(stderr);
        saved_ = dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    std::string text()
    {
        restore();
        return kytest::read_file(path_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

inline bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool set_loopback(bool up)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        if (up)
            ifr.ifr_flags |= IFF_UP;
        else
            ifr.ifr_flags &= ~IFF_UP;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(s);
    return ok;
}

// For a child process: private network and mount namespaces with the loopback
// link up and an empty /dev, so "/dev/log" is surely missing and nothing on the
// machine can collide. "" when done, else why it could not be done.
inline std::string enter_private_namespaces()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + strerror(errno);
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs on /dev: ") + strerror(errno);
    return set_loopback(true) ? "" : std::string("loopback up: ") + strerror(errno);
}

struct ChildResult {
    bool finished = false; // false: it did not end within the bound and was killed
    int status = 0;        // as waitpid reports it
    std::string report;    // what the body wrote to its report descriptor
};

inline void write_report(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Forks; the child runs body(report_fd) and exits 0 when it returns. The parent
// reads the report until the child closes it and waits for the child's end, for
// at most a generous bound.
inline ChildResult run_child(const std::function<void(int)> &body, int bound_seconds = 60)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    // Read until the child closes its end, then reap it; a child that hangs is
    // killed once the bound has passed.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto remaining_ms = [&]() {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        long long left = bound_seconds * 1000LL - spent;
        return left > 0 ? static_cast<int>(left) : 0;
    };
    char buf[4096];
    for (;;) {
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, remaining_ms());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    for (;;) {
        if (waitpid(pid, &result.status, WNOHANG) == pid) {
            result.finished = true;
            return result;
        }
        if (remaining_ms() == 0)
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &result.status, 0);
    return result;
}

// run_child in private namespaces (enter_private_namespaces); a child that cannot
// enter them reports "SKIP " and the reason instead of running the body.
inline ChildResult run_in_namespaces(const std::function<void(int)> &body)
{
    return run_child([&body](int report) {
        std::string why = enter_private_namespaces();
        if (!why.empty()) {
            write_report(report, "SKIP " + why);
            return;
        }
        body(report);
    });
}

inline bool killed_by(const ChildResult &r, int signo)
{
    return r.finished && WIFSIGNALED(r.status) && WTERMSIG(r.status) == signo;
}

inline bool exited_cleanly(const ChildResult &r)
{
    return r.finished && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

} // namespace logtest
