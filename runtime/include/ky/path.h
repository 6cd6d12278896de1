/* Canonical path texts of the ky_ runtime library and the operations built on
 * them: formatted build, parent, join, and the relative and escape tests. The
 * form understands drive letters, UNC roots and backslashes as well as POSIX
 * paths and leaves URL texts alone. Pure functions over caller buffers.
 *
 * Unlike the rest of the library these calls return 0 (or a length) for
 * success and -1 for failure, with no code and no log line; after a failure
 * the out buffer's content is undefined.
 */
#ifndef KY_PATH_H
#define KY_PATH_H

#include <stddef.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Canonical form of src into out: a root ("/", "C:/" or "//server/share/"),
 * then names joined by single '/', without ".", empty names, ".." above a
 * root or a trailing '/'. A null or empty src gives the empty text; a text
 * that canonicalises to nothing gives ".". A src holding a line feed gives -1
 * with out untouched. out may be src itself. */
int ky_path_canonicalize(const char *src, char *out, size_t size);

/* out holding the canonical form of the formatted text, or null. The optional
 * err cell gets 0, EINVAL (no buffer, logged; or a failed canonicalisation) or
 * ERANGE (a formatted text of KY_PATH_MAX characters or more). */
char *ky_path_build_canonical_path(char *out, size_t size, int *err, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Length of the canonical parent of path in out, or -1. out may overlap path. */
int ky_path_parent(const char *path, char *out, size_t size);

/* Canonical form of base/rel in out, or -1. A rooted rel is appended below any
 * base other than "/" and the empty text. out may overlap the inputs. */
int ky_path_join(const char *base, const char *rel, char *out, size_t size);

/* 1 for a relative path (also the empty or blank text), 0 for a rooted one, a
 * drive path or a URL. */
int ky_path_is_relative(const char *text);

/* 1 when rel leaves the directory it is applied to. */
int ky_path_escapes_root(const char *rel);

/* "//", two more characters, and a '/' at or after the fourth one. */
int ky_path_is_unc(const char *text);
/* A letter and ':' after any leading white space. */
int ky_path_has_drive(const char *text);
/* Begins with "tessel://". */
int ky_path_is_tessel_url(const char *text);

/* After the text's leading '/' characters, the next '/', or null. */
const char *ky_path_next_separator(const char *text);

#ifdef __cplusplus
}
#endif

#endif
