/* System information: host name, default installation directory, disk space, the
 * file-system table, the locale, user and group facts, texts that name the system and the
 * byte order of 64-bit values. Texts are cut on UTF-8 boundaries by the bounded copies of
 * <ky/str.h>. Results follow <ky/errors.h> unless a comment says otherwise. */
#ifndef KY_SYSINFO_H
#define KY_SYSINFO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One file system of /etc/fstab. Sizes use the block size f_bsize of statvfs; a record
 * whose error is not 0 (its mount point could not be queried) has all sizes 0 and dev
 * KY_MOUNT_NO_DEV. */
typedef struct ky_mount_entry {
    char fsname[KY_PATH_MAX];
    char dir[KY_PATH_MAX];
    char type[KY_PATH_MAX];
    uint64_t total_bytes;
    uint64_t used_bytes;
    uint64_t avail_bytes;
    uint64_t file_count;
    int32_t error;
    uint64_t dev;
    struct ky_mount_entry *next;
} ky_mount_entry;

#define KY_MOUNT_NO_DEV UINT64_MAX

typedef struct ky_root_entry {
    char path[KY_PATH_MAX];
    struct ky_root_entry *next;
} ky_root_entry;

#define KY_LOCALE_FIELD_SIZE 129

typedef struct ky_locale_info {
    char language[KY_LOCALE_FIELD_SIZE];
    char territory[KY_LOCALE_FIELD_SIZE];
    char codeset[KY_LOCALE_FIELD_SIZE];
} ky_locale_info;

/* statvfs of path: fragment size, blocks available to unprivileged users, total blocks,
 * written only on success. EINVAL for a missing pointer or an empty path; EIO for any
 * statvfs failure. */
int ky_sys_disk_space(const char *path, uint64_t *block_size, uint64_t *avail_blocks, uint64_t *total_blocks);
/* "/opt/kelvory". */
int ky_sys_default_install_dir(char *buf, size_t size);
/* One record per device from /etc/fstab, skipping mount points named "none"; the first
 * line of a device wins. The head is none on failure. */
int ky_sys_mount_list(ky_mount_entry **head);
int ky_sys_mount_list_free(ky_mount_entry **head);
/* Exactly one record, "/". */
int ky_sys_root_list(ky_root_entry **head);
int ky_sys_root_list_free(ky_root_entry **head);
/* Sets the locale from the environment and splits its name (that of LC_CTYPE when the
 * categories differ); a name without "UTF-8" is taken as "en_US.UTF-8". KY_E_LOCALE when the
 * name does not split into language, territory and code set. */
int ky_sys_locale(ky_locale_info *info);

/* The process's real user id. */
int ky_user_uid(uid_t *uid);
/* 1 when gid is the user's primary group or the user is a listed member of it, else 0. */
int ky_user_in_group(uid_t uid, gid_t gid);
/* The login or group name, or the id in decimal when there is no entry (still 0). */
int ky_user_name(uid_t uid, char *buf, size_t size);
int ky_user_group_name(gid_t gid, char *buf, size_t size);
/* "USER", or "LOGNAME" when USER is unset or empty; KY_E_BUFFER_SPACE when USER is cut. */
int ky_user_env_name(char *buf, size_t size);

/* gethostname, no domain added: 0, or -1 with errno set. */
int ky_host_name(char *buf, size_t size);
/* "<sysname> <release> <version>" of uname, cut to the buffer. */
int ky_sys_uname_text(char *buf, size_t size);
/* "<name>/<version>, (<sysname> <release>)". ERANGE when size is below the lengths of
 * sysname and release plus 18; a long name or version is cut while the call returns 0. */
int ky_sys_version_text(char *buf, size_t size, const char *name, const char *version);
/* "Linux" into a buffer of at least 6 bytes; nothing for a missing buffer. */
void ky_sys_os_name(char *buf);
/* "x.x.x.x" into a buffer of at least 8 bytes: this platform reports no version here. */
void ky_sys_os_version(char *buf);
/* Byte reversal: host and network order differ on this little-endian platform. */
uint64_t ky_sys_hton64(uint64_t value);
uint64_t ky_sys_ntoh64(uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
