// Installation root and configuration lookup over fresh directory trees laid
// out like an installation: <tmp>/opt/k/{bin,etc,lib}.
#include <ky/config.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ConfigLookup : public kytest::TempDirTest {
protected:
    void SetUp() override
    {
        kytest::TempDirTest::SetUp();
        // The expected paths are built from the resolved directory, so a symbolic link in the
        // temporary path does not get into them.
        tmp_ = fs::canonical(tmp.path());
        k_ = (tmp_ / "opt/k").string();
        fs::create_directories(k_ + "/bin");
        // No file is made at this path; the lookups work from its text. Likewise just bin exists
        // at first, and etc appears when touch() puts a file there.
        start_ = k_ + "/bin/prog";
        cwd_ = fs::current_path();
    }
    // The current directory belongs to the whole process, so a test that changes it must not leave
    // it changed for the next.
    void TearDown() override { fs::current_path(cwd_); }
    void touch(const std::string &path)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    // Result text of one lookup, or "-1".
    static std::string run(int (*fn)(const char *, char *, size_t), const std::string &start,
                           size_t size = KY_PATH_MAX)
    {
        std::string out(size, '\0');
        const int rc = fn(start.c_str(), out.data(), size);
        if (rc < 0)
            return "-1";
        // On success these functions return the length of the text they wrote, without the
        // terminator.
        EXPECT_EQ(std::strlen(out.c_str()), static_cast<size_t>(rc));
        return out.c_str();
    }
    // Separate from run() because this lookup also takes the file name. The result is copied into
    // the returned string before out goes away.
    static std::string config(const std::string &start, size_t size = KY_PATH_MAX)
    {
        std::string out(size, '\0');
        const int rc = ky_path_find_config("kelvory.conf", start.c_str(), out.data(), size);
        return rc < 0 ? "-1" : out.c_str();
    }

    fs::path tmp_;
    std::string k_, start_;
    fs::path cwd_;
};

TEST_F(ConfigLookup, ConfigInTheEtcDirectory)
{
    touch(k_ + "/etc/kelvory.conf");
    EXPECT_EQ(k_ + "/etc/kelvory.conf", config(start_));
    EXPECT_EQ(k_ + "/lib", run(ky_path_lib_dir, start_));
    EXPECT_EQ(k_ + "/etc", run(ky_path_etc_dir, start_));
}

// The etc directory follows the place where the configuration was found, here bin, while lib still
// comes from the parent of bin.
TEST_F(ConfigLookup, ConfigInTheStartDirectoryWins)
{
    touch(k_ + "/etc/kelvory.conf");
    touch(k_ + "/bin/kelvory.conf");
    EXPECT_EQ(k_ + "/bin/kelvory.conf", config(start_));
    EXPECT_EQ(k_ + "/lib", run(ky_path_lib_dir, start_));
    EXPECT_EQ(k_ + "/bin", run(ky_path_etc_dir, start_));
}

TEST_F(ConfigLookup, EveryCandidateInOrder)
{
    // Each level in turn holds the only configuration file.
    const std::string levels[] = {k_ + "/bin", k_ + "/bin/etc", k_, k_ + "/etc",
                                  (tmp_ / "opt").string(), (tmp_ / "opt/etc").string()};
    for (const auto &level : levels) {
        SCOPED_TRACE(level);
        touch(level + "/kelvory.conf");
        EXPECT_EQ(level + "/kelvory.conf", config(start_));
        // Each file is removed before the next level is tried, since a nearer one would win and
        // hide it. After the last removal the search has to fail.
        fs::remove(level + "/kelvory.conf");
    }
    EXPECT_EQ("-1", config(start_));
}

TEST_F(ConfigLookup, MarkerGivesTheRoot)
{
    touch(k_ + "/product-info.mf");
    EXPECT_EQ(k_, run(ky_path_find_install_root, start_));
    EXPECT_EQ(k_ + "/lib", run(ky_path_lib_dir, start_));
    EXPECT_EQ(k_ + "/etc", run(ky_path_etc_dir, start_));

    // With markers at two levels, the one nearer to the start path decides the root.
    touch(k_ + "/bin/product-info.mf");
    EXPECT_EQ(k_ + "/bin", run(ky_path_find_install_root, start_));
    EXPECT_STREQ("product-info.mf", ky_path_product_info_name());
}

TEST_F(ConfigLookup, WithoutFilesTheRootIsTheParentOfTheStartDirectory)
{
    EXPECT_EQ(k_, run(ky_path_find_install_root, start_));
    EXPECT_EQ(k_ + "/lib", run(ky_path_lib_dir, start_));
    EXPECT_EQ(k_ + "/etc", run(ky_path_etc_dir, start_));
}

TEST_F(ConfigLookup, BareProgramNameSearchesFromTheCurrentDirectory)
{
    touch(k_ + "/etc/kelvory.conf");
    fs::current_path(k_ + "/bin");
    // A start path without a directory gives results relative to the current directory, not
    // absolute ones.
    EXPECT_EQ("../etc/kelvory.conf", config("prog"));
    EXPECT_EQ("../etc", run(ky_path_etc_dir, "prog"));
}

TEST_F(ConfigLookup, BadStartPathsFailEverywhere)
{
    touch(k_ + "/etc/kelvory.conf");
    // An empty path and one containing a newline are refused. The configuration file is in place,
    // so the failure can come from nothing but the start path.
    for (const std::string &start : {std::string(), k_ + "/bin/pr\nog"}) {
        EXPECT_EQ("-1", config(start));
        EXPECT_EQ("-1", run(ky_path_find_install_root, start));
        EXPECT_EQ("-1", run(ky_path_lib_dir, start));
        EXPECT_EQ("-1", run(ky_path_etc_dir, start));
    }
}

TEST_F(ConfigLookup, SmallBufferEndsTheSearch)
{
    touch(k_ + "/etc/kelvory.conf");
    EXPECT_EQ("-1", config(start_, 10));
    EXPECT_EQ("-1", run(ky_path_lib_dir, start_, k_.size() + 4));
    // "/lib" is four characters and the terminator one more, so size + 5 is the least that fits
    // and size + 4 fails.
    EXPECT_EQ(k_ + "/lib", run(ky_path_lib_dir, start_, k_.size() + 5));
}

TEST_F(ConfigLookup, FindInDirs)
{
    touch(k_ + "/etc/x.conf");
    const std::string etc = k_ + "/etc";
    // The list ends at the null pointer. A directory that does not exist is passed over and the
    // search goes on with the next.
    const char *dirs[] = {"/nonexistent", etc.c_str(), nullptr};
    char out[KY_PATH_MAX];
    EXPECT_EQ(0, ky_path_find_in_dirs("x.conf", dirs, out, sizeof out));
    EXPECT_EQ(etc + "/x.conf", out);
    EXPECT_EQ(-1, ky_path_find_in_dirs("y.conf", dirs, out, sizeof out));
    EXPECT_EQ(-1, ky_path_find_in_dirs("", dirs, out, sizeof out));
    EXPECT_EQ(-1, ky_path_find_in_dirs(nullptr, dirs, out, sizeof out));
    // The first directory does not fit 20 bytes: the search ends there.
    const char *long_first[] = {"/a-directory-name-too-long", etc.c_str(), nullptr};
    EXPECT_EQ(-1, ky_path_find_in_dirs("x.conf", long_first, out, 20));
}

TEST_F(ConfigLookup, FileInTheRootDirectoryHasOneSlash)
{
    const char *dirs[] = {"/", nullptr};
    char out[64];
    // Relies on the system's /tmp. The match is a directory, so the lookup does not insist on a
    // regular file.
    ASSERT_EQ(0, ky_path_find_in_dirs("tmp", dirs, out, sizeof out));
    EXPECT_STREQ("/tmp", out);
    // Nothing installed above "/prog": the root is "/", and the derived
    // directories are "/lib" and "/etc", not "//lib".
    EXPECT_EQ("/", run(ky_path_find_install_root, "/prog"));
    EXPECT_EQ("/lib", run(ky_path_lib_dir, "/prog"));
    EXPECT_EQ("/etc", run(ky_path_etc_dir, "/prog"));
}

} // namespace
