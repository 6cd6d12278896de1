/* The library's records as C and C++ each see them: one list of types,
 * expanded once in a C unit and once in the C++ test, so any difference in
 * size, alignment or field offset between the two languages shows up.
 */
#ifndef KY_TEST_C_HEADERS_LAYOUTS_H
#define KY_TEST_C_HEADERS_LAYOUTS_H

#include <stddef.h>

#include <ky/codec.h>
#include <ky/config.h>
#include <ky/crash.h>
#include <ky/dir.h>
#include <ky/errors.h>
#include <ky/file.h>
#include <ky/fileops.h>
#include <ky/hash.h>
#include <ky/log.h>
#include <ky/path.h>
#include <ky/path_lookup.h>
#include <ky/process.h>
#include <ky/str.h>
#include <ky/str_parse.h>
#include <ky/sync.h>
#include <ky/sysinfo.h>
#include <ky/thread.h>
#include <ky/time.h>
#include <ky/unicode.h>
#include <ky/uuid.h>

#define KY_TEST_RECORDS(X)                                                                         \
    X(ky_fd) X(ky_file_type) X(ky_file_info) X(ky_file_owner) X(ky_dir) X(ky_dir_walk_level)      \
    X(ky_dir_walk) X(ky_hash_entry) X(ky_hash_bucket) X(ky_hash_table) X(ky_hash_insert_result)  \
    X(ky_hash_stats) X(ky_log_type) X(ky_log_level) X(ky_path_part) X(ky_path_parts)             \
    X(ky_rwlock) X(ky_sem) X(ky_proclock) X(ky_mount_entry) X(ky_root_entry) X(ky_locale_info)   \
    X(ky_mutex) X(ky_cond) X(ky_thread) X(ky_stopwatch) X(ky_stopwatch_stats) X(ky_uuid)

/* The fields the lock-file tool reads from the file record. */
#define KY_TEST_FILE_INFO_FIELDS(X)                                                                \
    X(inode) X(size) X(type) X(mode) X(uid) X(gid) X(ctime) X(mtime) X(atime) X(nlink)

struct ky_test_layout {
    const char *name;
    size_t size;
    size_t align;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by the C unit. */
extern const struct ky_test_layout ky_test_c_records[];
extern const size_t ky_test_c_record_count;
extern const size_t ky_test_c_file_info_offsets[];

/* The argument checks and a bounded copy, driven from C. */
int ky_test_c_copy(char *dst, const char *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif
