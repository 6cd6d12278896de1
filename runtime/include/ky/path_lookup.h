/* Path look-ups: home and current directories, the running program's path,
 * existence tests, searches of ':'-separated directory lists and of PATH, a
 * few in-place path texts, and a record holding a path as a list of names.
 * Results are lengths or 0 with -1 for failure unless a comment names codes.
 */
#ifndef KY_PATH_LOOKUP_H
#define KY_PATH_LOOKUP_H

#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entries a record holds: every name of a KY_PATH_MAX path fits. */
#define KY_PATH_PARTS_MAX (KY_PATH_MAX / 2 + 1)

typedef struct ky_path_part {
    const char *text; /* into the split text; not owned, not terminated */
    uint64_t length;
} ky_path_part;

typedef struct ky_path_parts {
    char root[KY_PATH_MAX]; /* written in front of the names by the join */
    int32_t count;
    ky_path_part entries[KY_PATH_PARTS_MAX + 1]; /* the one after the last is cleared */
    int32_t overflow; /* set by a refused push; the join then fails */
} ky_path_parts;

/* Canonical HOME. */
int ky_path_home(char *out, size_t size);
/* 0 with the user's canonical home; EINVAL; ENOENT for an unknown user. */
int ky_path_user_home(const char *user, char *out, size_t size);
/* getcwd: buf, or null with errno set. */
char *ky_path_cwd(char *buf, size_t size);
/* The link target of the running program (not canonical) and its length; -1,
 * out emptied and the failure logged, also when the path does not fit out. */
int ky_path_exe(char *out, size_t size);
/* Canonical directory of the running program. */
int ky_path_exe_dir(char *out, size_t size);
/* 1 when path exists (links followed), else 0. */
int ky_path_exists(const char *path);
/* 1 when path is a directory (links followed), else 0. */
int ky_path_is_dir(const char *path);
/* 0 with the first existing element "/" name of list in out. An element too
 * long for out ends the search. */
int ky_path_search_list(const char *name, const char *list, char *out, size_t size);
/* Canonical real path of a program: a name with '/' from the current
 * directory, any other from PATH. -1 (no path from a name with '/'), -2 (not
 * on PATH), -3 (not resolvable), -4 (not canonicalisable). */
int ky_path_which(const char *name, char *out, size_t size);
/* Drops leading white space, turns '\' into '/', prefixes a relative text with
 * '/'. 0; EINVAL for a drive letter not followed by '/'; ENAMETOOLONG. */
int ky_path_make_rooted(char *buf, size_t size);
/* Drops each '/' followed by another within length characters, keeping a
 * leading "//". */
void ky_path_collapse_slashes(char *text, size_t length);
/* Copy of src without trailing '/' in out; its length, or -1. */
int ky_path_copy_trimmed(const char *src, char *out, size_t size);

/* Count 0, empty root. */
void ky_path_parts_clear(ky_path_parts *parts);
/* Pushes each name of text (which must outlive the record's use). */
void ky_path_parts_split(ky_path_parts *parts, const char *text);
/* Ignores "" and "."; ".." removes the last name where a name can go. */
void ky_path_parts_push(ky_path_parts *parts, const char *name, size_t length);
/* root, then the names joined by '/'; "." for nothing. 0, or -1. */
int ky_path_parts_join(const ky_path_parts *parts, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
