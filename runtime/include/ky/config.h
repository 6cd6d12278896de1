/* Installation root and configuration lookup: searches upward from the
 * directory of a start path (such as ky_path_exe's) for "kelvory.conf" and the
 * product marker "product-info.mf", and derives the installation's "lib" and
 * "etc" directories. Every result is a length or 0, with -1 for failure.
 */
#ifndef KY_CONFIG_H
#define KY_CONFIG_H

#include <stddef.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "product-info.mf". */
const char *ky_path_product_info_name(void);
/* 0 with the first dirs[i] "/" name that exists in out; the list ends with a
 * null entry. A directory too long for out ends the search. */
int ky_path_find_in_dirs(const char *name, const char *const *dirs, char *out, size_t size);
/* Length of the found file's path: tried in the start directory d, d/etc, d/..,
 * d/../etc, d/../.. and d/../../etc. */
int ky_path_find_config(const char *name, const char *start, char *out, size_t size);
/* Length of the directory holding the product marker (d, d/.. or d/../..),
 * else of d/... */
int ky_path_find_install_root(const char *start, char *out, size_t size);
/* Two levels above a found "kelvory.conf", else the installation root; plus "/lib". */
int ky_path_lib_dir(const char *start, char *out, size_t size);
/* The directory of a found "kelvory.conf", else the installation root plus "/etc". */
int ky_path_etc_dir(const char *start, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
