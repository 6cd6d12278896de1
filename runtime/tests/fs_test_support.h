// Helpers of the file, directory and path suites: a fresh temporary directory
// per test (removed by descriptor, so trees deeper than the system's path
// limit go too) and a capture of the log lines the calls write.
#pragma once

#include <gtest/gtest.h>
#include <ky/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fstest {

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

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kyfs.XXXXXX";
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

// A fresh temporary directory, with the process log routed into log_lines().
class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path().empty());
        log_lines().clear();
        ASSERT_EQ(0, ky_log_init_callback(capture_line));
    }
    void TearDown() override { ky_log_close(); }

    std::string at(const std::string &name) const { return tmp / name; }

    TempDir tmp;
};

} // namespace fstest
