// Helpers every runtime suite shares: a fresh temporary directory per test
// (removed by descriptor, so links are never followed and trees deeper than
// the system's path limit go too), the process log routed into a list of
// lines, small probes of the process (open descriptors, whole files) and a
// private stand-in for an /etc database file.
#pragma once

#include <gtest/gtest.h>
#include <ky/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kytest {

// Removes everything below the open directory fd, then closes it.
inline void remove_below(int fd)
{
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0)
                remove_below(child);
            unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, name.c_str(), 0);
        }
    }
    closedir(d);
}

// A fresh directory under /tmp for as long as the object lives; path() is
// empty when none could be made.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kytest.XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (path_.empty())
            return;
        int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0)
            remove_below(fd);
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A test in a fresh temporary directory: at() names a file in it, dir() is
// the directory for path arithmetic.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
    std::string at(const std::string &name) const { return tmp / name; }
    std::filesystem::path dir() const { return tmp.path(); }

    TempDir tmp;
};

// The lines the log has handed to capture_line, in order.
inline std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline int capture_line(const char *text)
{
    log_lines().emplace_back(text);
    return 0;
}

inline bool logged(const std::string &line)
{
    const auto &lines = log_lines();
    for (const auto &l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// Routes the log into an emptied log_lines() while it lives, then closes it.
class LogCapture {
public:
    LogCapture() : rc_((log_lines().clear(), ky_log_init_callback(capture_line))) {}
    ~LogCapture() { ky_log_close(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    int result() const { return rc_; }

private:
    int rc_;
};

// Each test with the log captured.
class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, capture_.result()); }

    LogCapture capture_;
};

// Each test in a fresh temporary directory with the log captured.
class TempDirLogTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(0, capture_.result());
    }

    LogCapture capture_;
};

// Descriptors this process holds open, to catch a call that leaks one.
inline int open_fd_count()
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++count;
    closedir(d);
    return count;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes content to scratch and bind-mounts it over target in a private mount
// namespace, so user and group look-ups meet entries the machine does not
// have; false when the system does not allow it (it needs root). Call it in a
// forked child only.
inline bool fake_etc_file(const char *target, const std::filesystem::path &scratch, const std::string &content)
{
    std::ofstream(scratch) << content;
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(scratch.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

} // namespace kytest
