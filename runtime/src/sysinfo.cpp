// System information: host, install directory, disk space, the fstab list, locale, user
// and group facts, system texts and 64-bit byte order. Leans on statvfs, the mount-table
// reader, setlocale, uname and the reentrant user/group look-ups.
#include <ky/sysinfo.h>

#include <ky/log.h>
#include <ky/process.h>
#include <ky/str.h>

#include "user_db.h"

#include <locale.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

constexpr const char *default_install_dir = "/opt/kelvory";
constexpr const char *fallback_locale = "en_US.UTF-8";
constexpr size_t mount_line_size = 4096;

// Linear scan by device number, which read_table runs for each table line whose mount point
// answered stat.
bool device_listed(const ky_mount_entry *head, uint64_t dev)
{
    for (const ky_mount_entry *e = head; e != nullptr; e = e->next)
        if (e->dev == dev)
            return true;
    return false;
}

// Fills the sizes of a record whose mount point answered stat; the statvfs errno or 0.
int fill_sizes(ky_mount_entry *e)
{
    struct statvfs vfs;
    if (statvfs(e->dir, &vfs) != 0)
        return errno;
    // Widened to 64 bits first, so the products below cannot wrap where the block counts are
    // 32-bit types.
    uint64_t bsize = vfs.f_bsize;
    e->total_bytes = vfs.f_blocks * bsize;
    // Used and available need not add up to the total, since f_bavail leaves out blocks reserved
    // for root. With 4096-byte blocks, 1000 in total, 200 free and 150 available, this gives
    // 4096000 total, 3276800 used and 614400 available.
    e->used_bytes = (vfs.f_blocks - vfs.f_bfree) * bsize;
    e->avail_bytes = vfs.f_bavail * bsize;
    e->file_count = vfs.f_files;
    return 0;
}

// Reads the table line by line into the list at *head; the first error, or 0.
int read_table(FILE *table, ky_mount_entry **head)
{
    // Points at the link the next record goes into, so records keep the table's order without a
    // walk to the end.
    ky_mount_entry **tail = head;
    // The strings in ent point into this buffer and are overwritten by the next read, so each kept
    // record needs its own copies.
    char line[mount_line_size];
    struct mntent ent;
    while (getmntent_r(table, &ent, line, sizeof line) != nullptr) {
        if (std::strcmp(ent.mnt_dir, "none") == 0)
            continue;
        struct stat st;
        int query_error = stat(ent.mnt_dir, &st) == 0 ? 0 : errno;
        // The first line of a device wins. This drops bind mounts, and also a directory with
        // nothing mounted on it, which reports the device of its parent file system, if that one
        // is already listed.
        if (query_error == 0 && device_listed(*head, st.st_dev))
            continue;
        // Zeroed memory ends the list at this record and leaves the sizes at 0 if they are never
        // filled.
        auto *e = static_cast<ky_mount_entry *>(std::calloc(1, sizeof(ky_mount_entry)));
        if (e == nullptr)
            return errno;
        *tail = e;
        tail = &e->next;
        ky_str_copy(e->fsname, ent.mnt_fsname, sizeof e->fsname);
        ky_str_copy(e->dir, ent.mnt_dir, sizeof e->dir);
        ky_str_copy(e->type, ent.mnt_type, sizeof e->type);
        e->error = query_error;
        // A record without a device of its own must never match a real one.
        e->dev = query_error == 0 ? static_cast<uint64_t>(st.st_dev) : KY_MOUNT_NO_DEV;
        // A mount point that fails stat stays in the list with its errno and zero sizes, and
        // reading goes on.
        if (query_error != 0)
            continue;
        // A statvfs failure, unlike a stat failure, ends the whole read. The record is already
        // linked, so mount_list_from frees it with the rest.
        int rc = fill_sizes(e);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Works for any entry type that has a next link and was allocated as one block by calloc. The head
// is cleared, so a second call does nothing.
template <typename Entry> int free_list(Entry **head)
{
    if (head == nullptr)
        return 0;
    for (Entry *e = *head; e != nullptr;) {
        Entry *next = e->next;
        std::free(e);
        e = next;
    }
    *head = nullptr;
    return 0;
}

// The id in decimal stands in for a name the databases do not have.
int id_as_name(unsigned id, char *buf, size_t size, const char *what, int lookup_error)
{
    // The look-up error reaches only this debug line. The caller gets 0 and cannot tell a decimal
    // id from a real name by the result.
    if (g_dbg_level > 0)
        ky_log_dbg("%s not found for uid [%u] errno [%d]", what, id, lookup_error);
    std::snprintf(buf, size, "%u", id);
    return 0;
}

const char *entry_name(const passwd &p)
{
    return p.pw_name;
}

const char *entry_name(const group &g)
{
    return g.gr_name;
}

// The name of a user or group id, or the id in decimal when the database has none.
template <typename Entry> int name_or_id(unsigned id, char *buf, size_t size, const char *what)
{
    if (buf == nullptr)
        return EINVAL;
    ky::detail::DbEntry<Entry> entry;
    int rc = 0;
    if constexpr (std::is_same_v<Entry, passwd>)
        rc = ky::detail::fetch_user(entry, static_cast<uid_t>(id));
    else
        rc = ky::detail::fetch_group(entry, static_cast<gid_t>(id));
    // A name too long for buf is cut and gives KY_E_BUFFER_SPACE; it does not fall back to the
    // decimal id.
    if (rc == 0 && entry.found() && entry_name(entry.get()) != nullptr)
        return ky_str_copy(buf, entry_name(entry.get()), size);
    return id_as_name(id, buf, size, what, rc);
}

bool process_owner_is(const char *name)
{
    ky::detail::DbEntry<passwd> owner;
    return ky::detail::fetch_user(owner, getuid()) == 0 && owner.found() && owner.get().pw_name != nullptr &&
           std::strcmp(owner.get().pw_name, name) == 0;
}

} // namespace

namespace ky::sysinfo {

// The mount list from any table file; ky_sys_mount_list reads /etc/fstab through it.
int mount_list_from(const char *table_path, ky_mount_entry **head)
{
    if (head == nullptr)
        return EINVAL;
    *head = nullptr;
    FILE *table = setmntent(table_path, "r");
    if (table == nullptr)
        return errno;
    int rc = read_table(table, head);
    endmntent(table);
    // The caller gets either the full list or an empty one with the error, never a partial list.
    if (rc != 0)
        free_list(head);
    return rc;
}

} // namespace ky::sysinfo

extern "C" {

// Both counts are in units of f_frsize, so bytes are count times *block_size. Any statvfs failure
// becomes EIO, and the outputs are written only on success.
int ky_sys_disk_space(const char *path, uint64_t *block_size, uint64_t *avail_blocks, uint64_t *total_blocks)
{
    if (path == nullptr || path[0] == '\0' || block_size == nullptr || avail_blocks == nullptr ||
        total_blocks == nullptr)
        return EINVAL;
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0)
        return EIO;
    *block_size = vfs.f_frsize;
    *avail_blocks = vfs.f_bavail;
    *total_blocks = vfs.f_blocks;
    return 0;
}

int ky_sys_default_install_dir(char *buf, size_t size)
{
    return ky_str_copy(buf, default_install_dir, size);
}

int ky_sys_mount_list(ky_mount_entry **head)
{
    return ky::sysinfo::mount_list_from("/etc/fstab", head);
}

int ky_sys_mount_list_free(ky_mount_entry **head)
{
    return free_list(head);
}

// Builds a list of one record, "/", which the caller releases with ky_sys_root_list_free.
int ky_sys_root_list(ky_root_entry **head)
{
    if (head == nullptr)
        return EINVAL;
    auto *e = static_cast<ky_root_entry *>(std::calloc(1, sizeof(ky_root_entry)));
    if (e == nullptr) {
        *head = nullptr;
        return errno;
    }
    *head = e;
    return ky_str_copy_at(e->path, "/", sizeof e->path, nullptr);
}

int ky_sys_root_list_free(ky_root_entry **head)
{
    return free_list(head);
}

int ky_sys_locale(ky_locale_info *info)
{
    if (info == nullptr)
        return EINVAL;
    // Adopts the environment's locale for the whole process, not just for this query. If that
    // fails, the locale stays as it was and the next call reads it.
    setlocale(LC_ALL, "");
    const char *all = setlocale(LC_ALL, nullptr);
    if (all == nullptr)
        return KY_E_LOCALE;
    // Categories that differ give "LC_CTYPE=...;LC_NUMERIC=...": the character type is the
    // one that decides how texts are read.
    const char *current = std::strchr(all, ';') != nullptr ? setlocale(LC_CTYPE, nullptr) : all;
    if (current == nullptr)
        return KY_E_LOCALE;
    std::string name = current;
    // The match is case-sensitive, so "C" and "de_DE.utf8" are both replaced by the fallback.
    if (name.find("UTF-8") == std::string::npos) {
        if (g_dbg_level > 0)
            ky_log_dbg("WARNING: unsupported locale %s, assuming default locale %s", name.c_str(), fallback_locale);
        name = fallback_locale;
    }
    std::memset(info, 0, sizeof *info);
    // "de_DE.UTF-8@euro" gives "de", "DE" and "UTF-8". "C.UTF-8" has no underscore, so only the
    // first part is read and the result is KY_E_LOCALE. A width of 128 excludes the NUL, so each
    // field needs room for 129 bytes.
    int parts = std::sscanf(name.c_str(), "%128[^_]_%128[^.].%128[^@]", info->language, info->territory,
                            info->codeset);
    return parts == 3 ? 0 : KY_E_LOCALE;
}

int ky_user_uid(uid_t *uid)
{
    if (uid == nullptr)
        return EINVAL;
    *uid = getuid();
    return 0;
}

int ky_user_in_group(uid_t uid, gid_t gid)
{
    ky::detail::DbEntry<passwd> user;
    // The primary group is checked first because group member lists usually omit users who have it
    // as their primary group.
    if (ky::detail::fetch_user(user, uid) == 0 && user.found() && user.get().pw_gid == gid)
        return 1;
    ky::detail::DbEntry<group> grp;
    if (ky::detail::fetch_group(grp, gid) != 0 || !grp.found() || grp.get().gr_mem == nullptr)
        return 0;
    for (char **member = grp.get().gr_mem; *member != nullptr; ++member) {
        ky::detail::DbEntry<passwd> m;
        // Members are names, so each is resolved and compared by uid; another login name with the
        // same uid also counts. A member that cannot be looked up is skipped.
        if (ky::detail::fetch_user(m, *member) == 0 && m.found() && m.get().pw_uid == uid)
            return 1;
    }
    return 0;
}

int ky_user_name(uid_t uid, char *buf, size_t size)
{
    return name_or_id<passwd>(uid, buf, size, "uname");
}

int ky_user_group_name(gid_t gid, char *buf, size_t size)
{
    return name_or_id<group>(gid, buf, size, "gname");
}

int ky_user_env_name(char *buf, size_t size)
{
    KY_ASSERT_RETURN(buf != nullptr && size != 0, EINVAL);
    buf[0] = '\0';
    int rc = ky_env_get("USER", buf, size);
    // LOGNAME is tried when USER is unset or empty, but not when USER is too long: that error is
    // returned instead of a different name.
    if (rc != KY_E_BUFFER_SPACE && (rc != 0 || buf[0] == '\0'))
        rc = ky_env_get("LOGNAME", buf, size);
    if (rc != 0) {
        char text[4096];
        ky_log_err("Failed to resolve user name, errno:%d, err desc:%s", rc,
                   ky_err_text_or_default(rc, text, sizeof text));
        return rc;
    }
    // A mismatch, or a failed look-up of the owner, is only logged; the environment's name is
    // still returned.
    if (!process_owner_is(buf))
        ky_log_msg("Process owner and $USER name mismatch, using env name");
    return 0;
}

int ky_host_name(char *buf, size_t size)
{
    // Failure gives a plain -1 instead of an error code; the cause is left in errno.
    return gethostname(buf, size) == 0 ? 0 : -1;
}

int ky_sys_uname_text(char *buf, size_t size)
{
    if (buf == nullptr)
        return EINVAL;
    struct utsname u;
    if (uname(&u) != 0)
        return errno;
    std::snprintf(buf, size, "%s %s %s", u.sysname, u.release, u.version);
    return 0;
}

int ky_sys_version_text(char *buf, size_t size, const char *name, const char *version)
{
    if (buf == nullptr || name == nullptr || version == nullptr)
        return EINVAL;
    struct utsname u;
    if (uname(&u) != 0)
        return errno;
    // With a 5-character system name and a 5-character release, size must be at least 28. A
    // smaller one gives ERANGE and leaves buf untouched.
    if (size < std::strlen(u.sysname) + std::strlen(u.release) + 18)
        return ERANGE;
    std::snprintf(buf, size, "%s/%s, (%s %s)", name, version, u.sysname, u.release);
    return 0;
}

void ky_sys_os_name(char *buf)
{
    // Copies five letters and the NUL; with no size argument, the caller must provide at least 6
    // bytes.
    if (buf != nullptr)
        std::memcpy(buf, "Linux", 6);
}

void ky_sys_os_version(char *buf)
{
    // Seven characters and the NUL, so buf must hold at least 8 bytes.
    if (buf != nullptr)
        std::memcpy(buf, "x.x.x.x", 8);
}

uint64_t ky_sys_hton64(uint64_t value)
{
    // Reverses all eight bytes: 0x0102030405060708 becomes 0x0807060504030201. ky_sys_ntoh64 does
    // the same swap, so applying both returns the original value.
    return __builtin_bswap64(value);
}

uint64_t ky_sys_ntoh64(uint64_t value)
{
    return __builtin_bswap64(value);
}

} // extern "C"
