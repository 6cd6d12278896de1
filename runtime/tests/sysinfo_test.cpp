// System information against the C library as reference (statvfs, uname, gethostname,
// getpwnam_r/getgrouplist), a fixture mount table, and locales built with localedef into
// a private LOCPATH. Log lines are caught through the callback log.
#include <ky/fileops.h>
#include <ky/log.h>
#include <ky/sysinfo.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ky::sysinfo {
// The mount list from a table file of the test's choosing (ky_sys_mount_list reads /etc/fstab).
int mount_list_from(const char *table_path, ky_mount_entry **head);
}

namespace {

namespace fs = std::filesystem;

// A reference, so clearing g_lines empties the very list that kytest::log_lines returns.
std::vector<std::string> &g_lines = kytest::log_lines();

// Routes the process log to g_lines for the rest of the run.
void capture_log()
{
    // The static initialiser runs on the first call only. The comma operator drops the result of
    // the set-up call and stores true, while the clear below happens on every call, so each test
    // starts with no lines.
    static bool ready = (ky_log_init_callback(kytest::capture_line), true);
    (void)ready;
    g_lines.clear();
}

using kytest::logged;

// ---- host and texts -------------------------------------------------------------------

TEST(SysHost, NameAsTheSystemReportsIt)
{
    char want[256];
    ASSERT_EQ(gethostname(want, sizeof want), 0);
    char got[256];
    ASSERT_EQ(ky_host_name(got, sizeof got), 0);
    EXPECT_STREQ(got, want);
    utsname u;
    uname(&u);
    EXPECT_STREQ(got, u.nodename) << "no domain part added";
    // One byte holds just the terminator, so a name of any length cannot fit. An empty host name
    // would, hence the check on its length.
    char tiny[1];
    if (std::strlen(want) > 0) {
        EXPECT_EQ(ky_host_name(tiny, sizeof tiny), -1);
    }
}

TEST(SysTexts, InstallDirUnameAndVersion)
{
    char buf[64];
    EXPECT_EQ(ky_sys_default_install_dir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/kelvory");
    // Five bytes hold "/opt" and the terminator. The cut text is still delivered along with the
    // error, unlike ky_sys_uname_text below, which reports success when it cuts.
    EXPECT_EQ(ky_sys_default_install_dir(buf, 5), KY_E_BUFFER_SPACE);
    EXPECT_STREQ(buf, "/opt");

    utsname u;
    ASSERT_EQ(uname(&u), 0);
    char text[1024];
    ASSERT_EQ(ky_sys_uname_text(text, sizeof text), 0);
    EXPECT_EQ(std::string(text), std::string(u.sysname) + " " + u.release + " " + u.version);
    ASSERT_EQ(ky_sys_uname_text(text, 6), 0) << "a cut text still succeeds";
    EXPECT_EQ(std::string(text), (std::string(u.sysname) + " " + u.release + " " + u.version).substr(0, 5));
    EXPECT_EQ(ky_sys_uname_text(nullptr, 10), EINVAL);

    // The least size that is accepted, and still too small for the whole text. With these
    // arguments the fixed parts take 19 characters ("kylockfile/1.2, (" is 17, plus a space and a
    // closing bracket), and the terminator makes 20. At 18 the call succeeds but loses the last
    // two characters, which the substr below expects.
    size_t exact = std::strlen(u.sysname) + std::strlen(u.release) + 18;
    std::vector<char> v(exact);
    EXPECT_EQ(ky_sys_version_text(v.data(), exact - 1, "kylockfile", "1.2"), ERANGE);
    ASSERT_EQ(ky_sys_version_text(v.data(), exact, "kylockfile", "1.2"), 0);
    std::string full = std::string("kylockfile/1.2, (") + u.sysname + " " + u.release + ")";
    EXPECT_EQ(std::string(v.data()), full.substr(0, exact - 1));
    ASSERT_EQ(ky_sys_version_text(text, sizeof text, "kylockfile", "1.2"), 0);
    EXPECT_EQ(std::string(text), full);
    // The size check goes by the system name and release alone, so a name of 200 characters passes
    // it and the result is cut to fill the buffer.
    std::string long_name(200, 'n');
    EXPECT_EQ(ky_sys_version_text(v.data(), exact, long_name.c_str(), "1"), 0) << "name length is not checked";
    EXPECT_EQ(std::strlen(v.data()), exact - 1);
    EXPECT_EQ(ky_sys_version_text(text, sizeof text, nullptr, "1"), EINVAL);
    EXPECT_EQ(ky_sys_version_text(text, sizeof text, "n", nullptr), EINVAL);

    // Eight bytes are exactly what "x.x.x.x" needs with its terminator. Neither call takes a size,
    // so a caller must supply at least that much.
    char os[8] = "???????";
    ky_sys_os_name(os);
    EXPECT_STREQ(os, "Linux");
    ky_sys_os_version(os);
    EXPECT_STREQ(os, "x.x.x.x");
    ky_sys_os_name(nullptr);
    ky_sys_os_version(nullptr);
}

TEST(SysByteOrder, Reverses64BitValues)
{
    // These values hold on a little-endian host, where network order is the reverse of memory
    // order.
    EXPECT_EQ(ky_sys_hton64(0x0102030405060708ULL), 0x0807060504030201ULL);
    EXPECT_EQ(ky_sys_ntoh64(0x0102030405060708ULL), 0x0807060504030201ULL);
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0xDEADBEEFCAFEF00D}, UINT64_MAX})
        EXPECT_EQ(ky_sys_ntoh64(ky_sys_hton64(v)), v);
}

// ---- disk space and file systems ----------------------------------------------------

TEST(SysDiskSpace, MatchesStatvfs)
{
    uint64_t bs = 0, avail = 0, total = 0;
    ASSERT_EQ(ky_sys_disk_space("/", &bs, &avail, &total), 0);
    struct statvfs v;
    ASSERT_EQ(statvfs("/", &v), 0);
    // statvfs counts f_blocks in units of f_frsize, so block size times total gives bytes only
    // with this field. The mount list below uses f_bsize instead; keep the two apart.
    EXPECT_EQ(bs, v.f_frsize);
    EXPECT_EQ(total, v.f_blocks);
    // Free space moves while the test runs; the total and the block size do not.
    EXPECT_LE(avail, total);

    // A marker value: a failed call must leave the caller's variable as it was.
    uint64_t untouched = 77;
    EXPECT_EQ(ky_sys_disk_space("/no/such/path", &untouched, &avail, &total), EIO);
    EXPECT_EQ(untouched, 77u);
    // An empty path is an argument error, whereas a path that does not exist gives EIO.
    EXPECT_EQ(ky_sys_disk_space("", &bs, &avail, &total), EINVAL);
    EXPECT_EQ(ky_sys_disk_space(nullptr, &bs, &avail, &total), EINVAL);
    EXPECT_EQ(ky_sys_disk_space("/", nullptr, &avail, &total), EINVAL);
    EXPECT_EQ(ky_sys_disk_space("/", &bs, nullptr, &total), EINVAL);
    EXPECT_EQ(ky_sys_disk_space("/", &bs, &avail, nullptr), EINVAL);
}

using SysMountList = kytest::TempDirTest;

TEST_F(SysMountList, SkipsNoneAndDuplicatesKeepsUnreachable)
{
    fs::create_directory(dir() / "a");
    fs::create_directory(dir() / "b"); // same device as a
    fs::path table = dir() / "fstab";
    // Of the four entries two survive. The swap line has no mount point, and /dev/second lies on
    // the same device as /dev/first. The nfs line stays although its directory is missing.
    std::ofstream(table) << "# comment line\n"
                         << "/dev/first " << (dir() / "a").string() << " ext4 defaults 0 1\n"
                         << "swapdev none swap sw 0 0\n"
                         << "/dev/second " << (dir() / "b").string() << " ext4 defaults 0 2\n"
                         << "server:/x " << (dir() / "missing").string() << " nfs defaults 0 0\n";
    // A pointer that is neither null nor valid, showing that the call sets head without following
    // what was there.
    ky_mount_entry *head = reinterpret_cast<ky_mount_entry *>(0x1);
    ASSERT_EQ(ky::sysinfo::mount_list_from(table.c_str(), &head), 0);
    ASSERT_NE(head, nullptr);

    const ky_mount_entry *first = head;
    EXPECT_STREQ(first->fsname, "/dev/first");
    EXPECT_STREQ(first->dir, (dir() / "a").c_str());
    EXPECT_STREQ(first->type, "ext4");
    EXPECT_EQ(first->error, 0);
    struct stat st;
    ASSERT_EQ(stat((dir() / "a").c_str(), &st), 0);
    // The device number comes from the directory itself, not from the name in the table. That is
    // why /dev/second counts as a duplicate in spite of its different name.
    EXPECT_EQ(first->dev, static_cast<uint64_t>(st.st_dev));
    struct statvfs v;
    ASSERT_EQ(statvfs((dir() / "a").c_str(), &v), 0);
    EXPECT_EQ(first->total_bytes, v.f_blocks * v.f_bsize) << "sizes use f_bsize";
    EXPECT_EQ(first->file_count, v.f_files);
    EXPECT_LE(first->avail_bytes, first->total_bytes);
    EXPECT_LE(first->used_bytes, first->total_bytes);

    // Checking the second element for the nfs server covers both omissions at once: had the swap
    // line or the duplicate been kept, it would stand here.
    const ky_mount_entry *unreachable = first->next;
    ASSERT_NE(unreachable, nullptr) << "the same device is listed once, the first line wins";
    EXPECT_STREQ(unreachable->fsname, "server:/x");
    // The failure is stored in the entry while the call as a whole returns 0, so callers must look
    // at error before using the sizes.
    EXPECT_EQ(unreachable->error, ENOENT);
    EXPECT_EQ(unreachable->total_bytes, 0u);
    EXPECT_EQ(unreachable->used_bytes, 0u);
    EXPECT_EQ(unreachable->avail_bytes, 0u);
    EXPECT_EQ(unreachable->file_count, 0u);
    EXPECT_EQ(unreachable->next, nullptr);

    EXPECT_EQ(ky_sys_mount_list_free(&head), 0);
    EXPECT_EQ(head, nullptr);
}

TEST_F(SysMountList, UnreachableMountPointDoesNotHideARealDevice)
{
    fs::create_directory(dir() / "a");
    fs::path table = dir() / "fstab";
    // The two unreachable lines come first. Neither has a device number of its own, so comparing
    // them like mounted entries could merge them with each other or swallow a later one; all three
    // must remain.
    std::ofstream(table) << "gone " << (dir() / "missing").string() << " nfs defaults 0 0\n"
                         << "gone2 " << (dir() / "missing2").string() << " nfs defaults 0 0\n"
                         << "real " << (dir() / "a").string() << " ext4 defaults 0 0\n";
    ky_mount_entry *head = nullptr;
    ASSERT_EQ(ky::sysinfo::mount_list_from(table.c_str(), &head), 0);
    int n = 0;
    for (ky_mount_entry *e = head; e != nullptr; e = e->next)
        ++n;
    EXPECT_EQ(n, 3);
    ky_sys_mount_list_free(&head);
}

TEST_F(SysMountList, MissingTableAndSystemTable)
{
    ky_mount_entry *head = reinterpret_cast<ky_mount_entry *>(0x1);
    EXPECT_EQ(ky::sysinfo::mount_list_from((dir() / "none").c_str(), &head), ENOENT);
    // A failing call must still clear head, so that a caller can free it without checking.
    EXPECT_EQ(head, nullptr);
    // The system table differs from host to host and may be absent, so only the return code is
    // checked.
    if (access("/etc/fstab", R_OK) == 0) {
        EXPECT_EQ(ky_sys_mount_list(&head), 0);
        ky_sys_mount_list_free(&head);
    }
    // Head is null on either path, cleared by the free above or by the failed call before it.
    EXPECT_EQ(ky_sys_mount_list_free(&head), 0) << "freeing an empty list";
}

TEST(SysRootList, SingleRoot)
{
    ky_root_entry *head = nullptr;
    ASSERT_EQ(ky_sys_root_list(&head), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->path, "/");
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(ky_sys_root_list_free(&head), 0);
    EXPECT_EQ(head, nullptr);
}

// ---- locale -----------------------------------------------------------------------------

// Builds the locales the cases need into a private directory once; LOCPATH points there.
class SysLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locdir = std::make_unique<kytest::TempDir>();
        // Without a temporary directory built stays false, and the cases that need these locales
        // are left out.
        if (locdir->path().empty())
            return;
        locpath = locdir->path();
        // Starts true and is ANDed with each result below, so a single missing locale switches off
        // all cases that need one.
        built = true;
        for (const char *source : {"de_DE", "de_DE@euro"}) {
            // localedef warns (status 1) about harmless issues in some sources; the test is
            // whether the locale directory came out.
            std::string name = std::string(source);
            // Puts the codeset before any modifier: de_DE becomes de_DE.utf8, and de_DE@euro
            // becomes de_DE.utf8@euro. The C library looks for this normalised spelling when asked
            // for UTF-8.
            name.insert(name.find('@') == std::string::npos ? name.size() : name.find('@'), ".utf8");
            std::string cmd = "localedef -i " + std::string(source) + " -f UTF-8 " + locpath + "/" + name +
                              " >/dev/null 2>&1";
            [[maybe_unused]] int status = std::system(cmd.c_str());
            built = built && fs::exists(locpath + "/" + name + "/LC_CTYPE");
        }
    }
    static void TearDownTestSuite()
    {
        locdir.reset();
        // Cleared with the directory, as SetUp would otherwise point LOCPATH at a path that is
        // gone.
        locpath.clear();
    }
    void SetUp() override
    {
        // LC_ALL overrides the single categories, and those override LANG. Anything inherited from
        // the caller's environment could therefore decide a case in place of the variables it
        // sets.
        for (const char *v : {"LC_ALL", "LANG", "LANGUAGE", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                              "LC_MONETARY", "LC_MESSAGES"})
            unsetenv(v);
        if (!locpath.empty())
            setenv("LOCPATH", locpath.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("LOCPATH");
        // Locale and debug levels belong to the whole process, so they are put back for the tests
        // that follow.
        setlocale(LC_ALL, "C");
        g_dbg_level = 0;
        ky_log_set_debug(0);
    }
    static inline std::unique_ptr<kytest::TempDir> locdir;
    static inline std::string locpath;
    static inline bool built = false;
};

// One environment with its expected outcome. The three names are compared only when rc is 0, so
// failing cases leave them empty.
struct LocaleCase {
    std::vector<std::pair<const char *, const char *>> env;
    int rc;
    const char *language, *territory, *codeset;
    bool needs_built;
};

TEST_F(SysLocale, NamesSplitOrFallBack)
{
    // Plain C succeeds by falling back to en_US.UTF-8, while C.UTF-8 is an error. The @euro
    // modifier is accepted and dropped. In the last case only LC_TIME is German, so the character
    // type is still C and the fallback applies.
    const LocaleCase cases[] = {
        {{{"LC_ALL", "C"}}, 0, "en", "US", "UTF-8", false},
        {{{"LC_ALL", "C.UTF-8"}}, KY_E_LOCALE, "", "", "", false},
        {{{"LC_ALL", "de_DE.UTF-8"}}, 0, "de", "DE", "UTF-8", true},
        {{{"LC_ALL", "de_DE.UTF-8@euro"}}, 0, "de", "DE", "UTF-8", true},
        {{{"LC_ALL", "de_DE.utf8"}}, 0, "en", "US", "UTF-8", true}, // lower case is not taken
        // Categories that differ: the character type decides, not the composite text.
        {{{"LANG", "C"}, {"LC_CTYPE", "de_DE.UTF-8"}}, 0, "de", "DE", "UTF-8", true},
        {{{"LANG", "C"}, {"LC_TIME", "de_DE.UTF-8"}}, 0, "en", "US", "UTF-8", true},
    };
    for (const LocaleCase &c : cases) {
        if (c.needs_built && !built)
            continue;
        // Run again for each case to wipe the variables of the one before. A leftover LC_ALL, for
        // instance, would override the LC_CTYPE of a later case.
        SetUp();
        std::string label;
        for (auto [k, v] : c.env) {
            setenv(k, v, 1);
            label += std::string(k) + "=" + v + " ";
        }
        ky_locale_info info;
        // Filled with a visible character so that a field the call forgot to write cannot match.
        std::memset(&info, 'x', sizeof info);
        EXPECT_EQ(ky_sys_locale(&info), c.rc) << label;
        if (c.rc != 0)
            continue;
        EXPECT_STREQ(info.language, c.language) << label;
        EXPECT_STREQ(info.territory, c.territory) << label;
        EXPECT_STREQ(info.codeset, c.codeset) << label;
    }
    // Comes after the loop so that the cases without built locales have been checked before the
    // test is marked as skipped.
    if (!built)
        GTEST_SKIP() << "localedef could not build the test locales; only the built-in ones were checked";
}

TEST_F(SysLocale, WarnsAboutFallbackWhenDebugLevelSet)
{
    capture_log();
    ky_log_set_debug(1);
    setenv("LC_ALL", "C", 1);
    ky_locale_info info;
    // Log debugging is already on here, yet no line may appear: g_dbg_level alone decides whether
    // the fallback is reported. Raising it to 1 below brings the warning.
    g_dbg_level = 0;
    ASSERT_EQ(ky_sys_locale(&info), 0);
    EXPECT_TRUE(g_lines.empty());
    g_dbg_level = 1;
    ASSERT_EQ(ky_sys_locale(&info), 0);
    EXPECT_TRUE(logged("DBG WARNING: unsupported locale C, assuming default locale en_US.UTF-8"));
    EXPECT_EQ(ky_sys_locale(nullptr), EINVAL);
}

// ---- users and groups ------------------------------------------------------------------

TEST(SysUsers, InGroupAgreesWithGetgrouplist)
{
    std::vector<passwd> users;
    std::vector<std::string> names;
    setpwent();
    while (passwd *p = getpwent()) {
        // Copying the struct copies only its pointers, and getpwent reuses the storage behind
        // them. From users only the numeric ids may be read later, which is why the names are kept
        // as strings of their own.
        users.push_back(*p);
        names.emplace_back(p->pw_name);
    }
    endpwent();
    std::vector<gid_t> gids;
    setgrent();
    while (group *g = getgrent())
        gids.push_back(g->gr_gid);
    endgrent();
    ASSERT_FALSE(users.empty());
    for (size_t i = 0; i < users.size(); ++i) {
        // In and out value: the room in list on entry, the number of groups on return. More than
        // 256 groups make the call return -1, which ends the test.
        int n = 256;
        std::vector<gid_t> list(n);
        ASSERT_NE(getgrouplist(names[i].c_str(), users[i].pw_gid, list.data(), &n), -1);
        list.resize(n);
        for (gid_t g : gids) {
            // getgrouplist includes the primary group passed to it, so ky_user_in_group has to
            // count that group too, not just the member lists.
            int want = std::find(list.begin(), list.end(), g) != list.end();
            // getgrouplist goes by name, ky_user_in_group by id: they agree when ids are unique.
            EXPECT_EQ(ky_user_in_group(users[i].pw_uid, g), want) << names[i] << " in " << g;
        }
    }
    EXPECT_EQ(ky_user_in_group(0, 4000000), 0);
}

TEST(SysUsers, NamesOrDecimalIds)
{
    capture_log();
    ky_log_set_debug(1);
    char buf[64];
    EXPECT_EQ(ky_user_name(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "root");
    EXPECT_EQ(ky_user_group_name(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "root");
    // Three bytes hold "ro" and the terminator. A cut name is an error, whereas the cut decimal id
    // further down returns 0.
    EXPECT_EQ(ky_user_name(0, buf, 3), KY_E_BUFFER_SPACE);
    EXPECT_STREQ(buf, "ro");

    g_dbg_level = 1;
    // An id without an entry in the user database is no failure: the number itself becomes the
    // name. The errno of 0 in the log line tells this apart from a look-up that broke.
    EXPECT_EQ(ky_user_name(4000001, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "4000001");
    EXPECT_EQ(ky_user_group_name(4000002, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "4000002");
    EXPECT_TRUE(logged("DBG uname not found for uid [4000001] errno [0]"));
    EXPECT_TRUE(logged("DBG gname not found for uid [4000002] errno [0]"));
    EXPECT_EQ(ky_user_name(4000001, buf, 4), 0) << "the decimal id is cut without an error";
    EXPECT_STREQ(buf, "400");
    // Reset by hand, since this test has no fixture to do it.
    g_dbg_level = 0;
    ky_log_set_debug(0);

    EXPECT_EQ(ky_user_name(0, nullptr, 10), EINVAL);
    EXPECT_EQ(ky_user_group_name(0, nullptr, 10), EINVAL);
    uid_t uid = 12345;
    EXPECT_EQ(ky_user_uid(&uid), 0);
    EXPECT_EQ(uid, getuid());
    EXPECT_EQ(ky_user_uid(nullptr), EINVAL);
}

using SysLargeGroup = kytest::TempDirTest;

// A group whose entry needs far more than the first look-up buffer: every answer must be
// the same as for a small group.
TEST_F(SysLargeGroup, LookupsGrowTheirBuffer)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    // The entry comes to about 43 KB: 4000 names of 8 to 11 characters with their commas. Root
    // stands last, so the membership check succeeds only if the whole list was read.
    std::string members;
    for (int i = 0; i < 4000; ++i)
        members += "member" + std::to_string(i) + ",";
    members += "root";
    std::string db = "root:x:0:\nbig:x:4343:" + members + "\n";
    // The replaced group file is set up in a child, so the look-ups of the test process keep using
    // the real one. The child reports by exit status: 77 if the set-up failed, 1 to 3 for the
    // look-up that went wrong, 0 for success.
    pid_t pid = fork();
    if (pid == 0) {
        if (!kytest::fake_etc_file("/etc/group", dir() / "group", db))
            _exit(77);
        char name[64];
        if (ky_user_group_name(4343, name, sizeof name) != 0 || std::string(name) != "big")
            _exit(1);
        if (ky_user_in_group(0, 4343) != 1)
            _exit(2);
        ky_file_owner *owner = nullptr;
        if (ky_file_owner_new(nullptr, "big", &owner) != 0 || owner->gid != 4343)
            _exit(3);
        ky_file_owner_free(&owner);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so this must be checked before WEXITSTATUS is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace for a test group database";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SysUsers, EnvName)
{
    capture_log();
    // Copied because getpwuid returns static storage that later look-ups may overwrite. The cases
    // below point into this string, so it must outlive them.
    std::string owner = getpwuid(getuid())->pw_name;
    // One pair of variables with the expected result. A non-empty USER wins; when it is empty or
    // unset LOGNAME is taken, even if empty. The mismatch line is expected when the accepted name
    // differs from the process owner, but not when the name was cut or none was found.
    struct Case {
        const char *user; // null: unset
        const char *logname;
        size_t size;
        int rc;
        const char *want;
        bool mismatch_line;
    } cases[] = {
        {owner.c_str(), "other", 64, 0, owner.c_str(), false},
        {"", owner.c_str(), 64, 0, owner.c_str(), false},
        {nullptr, owner.c_str(), 64, 0, owner.c_str(), false},
        {nullptr, "", 64, 0, "", true}, // an empty LOGNAME is accepted
        {"someone-else", nullptr, 64, 0, "someone-else", true},
        {"averyveryverylongname", owner.c_str(), 8, KY_E_BUFFER_SPACE, "averyve", false},
        {nullptr, nullptr, 64, EINVAL, "", false},
    };
    for (const Case &c : cases) {
        // Emptied for each case, or a line logged by an earlier one would satisfy the checks here.
        g_lines.clear();
        c.user ? setenv("USER", c.user, 1) : unsetenv("USER");
        c.logname ? setenv("LOGNAME", c.logname, 1) : unsetenv("LOGNAME");
        // Preset so that the last case can show the buffer being emptied when neither variable is
        // set.
        char buf[64] = "junk";
        std::string label = std::string(c.user ? c.user : "(unset)") + "/" + (c.logname ? c.logname : "(unset)");
        EXPECT_EQ(ky_user_env_name(buf, c.size), c.rc) << label;
        EXPECT_STREQ(buf, c.want) << label;
        EXPECT_EQ(logged("LOG Process owner and $USER name mismatch, using env name"), c.mismatch_line) << label;
        if (c.rc == EINVAL) {
            EXPECT_TRUE(logged("ERR Failed to resolve user name, errno:22, err desc:Invalid argument")) << label;
        }
        if (c.rc == KY_E_BUFFER_SPACE) {
            // The library's own error number is printed in decimal together with its text, just as
            // a system errno is above.
            EXPECT_TRUE(logged("ERR Failed to resolve user name, errno:28677, err desc:Insufficient buffer space"))
                << label;
        }
    }
    EXPECT_EQ(ky_user_env_name(nullptr, 10), EINVAL);
    char b[4] = "abc";
    // With a size of 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(ky_user_env_name(b, 0), EINVAL);
    EXPECT_STREQ(b, "abc");
}

} // namespace
