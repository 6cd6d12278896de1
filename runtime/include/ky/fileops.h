/* File utilities beyond the descriptor calls of <ky/file.h>: owners by user and group name,
 * hard and symbolic links, link resolution, file times, buffered read streams, the
 * directory part, last name and prefix test of path texts, and file copies. None of these
 * calls writes a log line of its own. Results follow <ky/errors.h>. */
#ifndef KY_FILEOPS_H
#define KY_FILEOPS_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ids to give a file; (uid_t)-1 / (gid_t)-1 leave that id unchanged. */
typedef struct ky_file_owner {
    uid_t uid;
    gid_t gid;
} ky_file_owner;

/* Reserved time values of ky_file_set_times (others are seconds since the epoch). */
#define KY_TIME_NOW ((int64_t)-1)
#define KY_TIME_KEEP ((int64_t)-2)

/* A new record in *cell: a user name gives its id and primary group, a group name (one that
 * begins with '-' means "unchanged") its id; a missing name leaves that id at -1.
 * KY_E_USER_NAME for an unknown user, ENOENT for an unknown group, ENOMEM; the cell holds
 * none after any failure. */
int ky_file_owner_new(const char *user, const char *group, ky_file_owner **cell);
/* Frees the record and empties the cell. */
int ky_file_owner_free(ky_file_owner **cell);
/* Changes the owner of path (following links) unless it already is as asked. EINVAL for no
 * record or no path. */
int ky_file_chown(const ky_file_owner *owner, const char *path);
/* As ky_file_chown, on a final symbolic link itself. */
int ky_file_lchown(const ky_file_owner *owner, const char *path);
/* ky_file_owner_new, ky_file_chown and ky_file_owner_free in one: the first failure. */
int ky_file_chown_names(const char *path, const char *user, const char *group);

int ky_file_link(const char *existing, const char *new_path);
int ky_file_symlink(const char *target, const char *link_path);
/* The link's target text; KY_E_BUFFER_SPACE for size 0 or when the text had to be cut
 * (on a character boundary); EINVAL when path is no symbolic link. */
int ky_file_readlink(const char *path, char *buf, size_t size);
/* The resolved absolute path; KY_E_BUFFER_SPACE when cut. */
int ky_file_realpath(const char *path, char *buf, size_t size);
/* Follows a chain of links from path (which must be a link: else EINVAL) and gives the final
 * target, a relative target taken from the directory of the link that holds it. A missing
 * final target is no error. ENAMETOOLONG when the chain does not end within 20 links or
 * path is not shorter than KY_PATH_MAX. */
int ky_file_resolve_links(const char *path, char *buf, size_t size);

/* Modification and access time of path: KY_TIME_KEEP keeps that time to the nanosecond;
 * KY_TIME_NOW in either sets both to now; both KEEP does nothing (not even a look at path). */
int ky_file_set_times(const char *path, int64_t mtime, int64_t atime);
/* ky_file_set_times with time for both. */
int ky_file_set_time(const char *path, int64_t time);

/* A buffered stream (mode "r") in *cell; errno with none in the cell. */
int ky_file_fopen_read(const char *path, FILE **cell);
/* Closes the stream and empties the cell either way. EINVAL for no cell; EBADF for an empty
 * cell or a failed close. */
int ky_file_fclose(FILE **cell);

/* Cuts path in place to its directory part ("." when there is none). Always 0. */
int ky_path_dirname(char *path);
/* *base points at the last name inside path; KY_E_BASENAME (with *base none) for an empty
 * path or one that ends with '/'. */
int ky_path_basename(const char *path, const char **base);
/* 0 when path equals dir or lies below it (byte comparison, no canonical forms);
 * KY_E_PATH_MISMATCH otherwise. An empty dir matches only an empty path. */
int ky_path_check_prefix(const char *dir, const char *path);

/* Copies the bytes of src into dst (created with mode when missing). EISDIR for a directory
 * as src and EINVAL for src and dst naming one file, both before dst is touched; dst is
 * emptied only after those checks. A failed close of dst is reported. */
int ky_file_copy(const char *src, const char *dst, unsigned mode);

#ifdef __cplusplus
}
#endif

#endif
