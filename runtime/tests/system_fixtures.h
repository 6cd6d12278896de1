// Test helpers of the process, system-information and file-utility suites: a fresh
// temporary directory per test, and replacing an /etc database file for one process so
// user and group look-ups meet entries the machine does not have (needs root).
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ky_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string &name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

// Writes content to scratch and bind-mounts it over target in a private mount namespace;
// false when the system does not allow it. Call it in a forked child only.
inline bool fake_etc_file(const char *target, const std::filesystem::path &scratch, const std::string &content)
{
    std::ofstream(scratch) << content;
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(scratch.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}
