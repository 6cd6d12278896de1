/* Directory calls of the ky_ runtime library: making a directory with its
 * missing parents, directory handle cells, a depth-first walk, recursive
 * removal, entry paths, and the text and type predicates of a mode word.
 * Builds on <ky/file.h>; results follow <ky/errors.h>. Nothing here logs.
 */
#ifndef KY_DIR_H
#define KY_DIR_H

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>
#include <ky/file.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Directory handle cell: an open stream of the system, or null. */
typedef DIR *ky_dir;

/* Called by ky_dir_make_ex for each directory it handles: made is 1 when this
 * call created it, 0 when it was there. A non-zero result ends the make and
 * becomes its result. */
typedef int (*ky_dir_make_fn)(const char *path, unsigned long made, unsigned long word);

/* Walk kinds; they differ from the ky_file_type codes. */
#define KY_DIR_WALK_FILE 1  /* regular file (links followed), or a root that is a file */
#define KY_DIR_WALK_DIR 2   /* directory (links followed); its entries follow */
#define KY_DIR_WALK_UP 3    /* the innermost directory was left; the path is ".." */
#define KY_DIR_WALK_OTHER 6 /* anything else */

typedef struct ky_dir_walk_level {
    ky_dir dir; /* null for a root that is a file */
    char path[KY_PATH_MAX];
    struct ky_dir_walk_level *next; /* the enclosing level */
} ky_dir_walk_level;

typedef struct ky_dir_walk {
    ky_dir_walk_level *top; /* innermost open level; null once the walk is over */
    uint32_t is_file;       /* 1 when the root is a regular file */
} ky_dir_walk;

/* 0 when the directory exists afterwards (made now, already there, or made
 * meanwhile by someone else), or the callback's result. ENOTDIR when the path
 * or a prefix is something else; ERANGE, before anything is touched, for a
 * prefix of 8192 or more characters with parents set. mode is less the umask. */
int ky_dir_make_ex(const char *path, unsigned mode, int parents, ky_dir_make_fn fn, unsigned long word);
int ky_dir_make(const char *path, unsigned mode, int parents);

int ky_dir_init(ky_dir *dir);
/* 1 or 0; EINVAL for no cell. */
int ky_dir_is_open(const ky_dir *dir);
/* On failure the cell holds null. */
int ky_dir_open(const char *path, ky_dir *dir);
/* The next entry's name ("." and ".." included, system order) into name, a
 * buffer of KY_PATH_MAX bytes. KY_E_END_OF_DIR after the last; EIO for an
 * empty name. The cell must hold an open stream. */
int ky_dir_read(ky_dir *dir, char *name);
/* The stream is released and the cell emptied even when close fails. EINVAL
 * for no cell or an empty one. */
int ky_dir_close(ky_dir *dir);

/* Starts a walk at root, a directory or a regular file; ENOTDIR for anything
 * else. On failure *walk is null. */
int ky_dir_walk_open(ky_dir_walk **walk, const char *root);
/* Next path in depth-first pre-order, its kind in *kind when given; a
 * KY_DIR_WALK_UP step ends each directory. KY_E_END_OF_DIR once over. A failed
 * step leaves the walk usable: the next call goes on with the next entry. */
int ky_dir_walk_next(ky_dir_walk *walk, char *out, size_t size, int *kind);
/* Closes and frees the innermost level; EINVAL when there is none. */
int ky_dir_walk_pop(ky_dir_walk *walk);
/* Closes every level, frees the walk and empties the cell. */
int ky_dir_walk_close(ky_dir_walk **walk);

/* Removes the directory, with recursive set also its whole content; links in
 * the tree are deleted, never followed, and a root that is a link is refused
 * with ENOTDIR. The first failure is reported and the rest is left. */
int ky_dir_remove(const char *path, int recursive);

/* dir, '/' when needed, name. out may be dir itself (append in place).
 * KY_E_BUFFER_SPACE with nothing written when it does not fit (also size 0). */
int ky_dir_entry_path(const char *dir, const char *name, char *out, size_t size);

/* Ten characters like "drwxr-xr-x" ('f' for a FIFO) and a NUL;
 * KY_E_BUFFER_SPACE for a size of 10 or less. */
int ky_file_mode_string(const ky_file_info *info, char *out, size_t size);

/* 1 when the mode's type bits are that type, else 0. */
int ky_file_mode_is_dir(unsigned mode);
int ky_file_mode_is_reg(unsigned mode);
int ky_file_mode_is_lnk(unsigned mode);
int ky_file_mode_is_chr(unsigned mode);
int ky_file_mode_is_blk(unsigned mode);
int ky_file_mode_is_fifo(unsigned mode);
int ky_file_mode_is_sock(unsigned mode);

/* Kept in the interface for old callers; they do nothing. */
void ky_file_nop_a(const char *path);
int ky_file_nop_b(void);

#ifdef __cplusplus
}
#endif

#endif
