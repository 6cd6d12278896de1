/* Bounded copies and formatting into caller-owned buffers. A destination size
 * always counts the NUL; a cut is reported as KY_E_BUFFER_SPACE and never
 * leaves half a UTF-8 character at the end. Results follow <ky/errors.h>.
 */
#ifndef KY_STR_H
#define KY_STR_H

#include <stdarg.h>
#include <stddef.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most src_max bytes of src to dst + *pos (pos may be null: position
 * 0) and advances *pos to the NUL written. 0; KY_E_BUFFER_SPACE when cut;
 * EINVAL, with dst emptied from index 0, for a missing argument or a position
 * not below dst_size (logged at LOG). */
int ky_str_to(char *dst, const char *src, size_t src_max, size_t dst_size, size_t *pos);
/* ky_str_to without a source limit. */
int ky_str_copy_at(char *dst, const char *src, size_t dst_size, size_t *pos);
/* ky_str_copy_at from position 0. */
int ky_str_copy(char *dst, const char *src, size_t dst_size);
/* Appends text to the string in dst; KY_E_BUFFER_SPACE with nothing written
 * when dst is already full; EINVAL (not logged) for a missing argument. */
int ky_str_append(char *dst, const char *text, size_t dst_size);
/* As ky_str_copy_at, with the source's leading and trailing white space left
 * out; a cut keeps white space that ends the kept part. Failures logged at ERR. */
int ky_trimmed_str_to(char *dst, const char *src, size_t dst_size, size_t *pos);

/* Formats into buf + *pos with the cut rule of the copies. Also ENOMEM when a
 * scratch block cannot be had and the formatter's errno when formatting fails. */
int ky_str_vprintf_at(char *buf, size_t size, size_t *pos, const char *fmt, va_list ap);
int ky_str_printf_at(char *buf, size_t size, size_t *pos, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Format or copy into a heap block (*buf, free()d by the caller) that doubles
 * until the text fits; a *size of 0 with an empty *buf starts at 1024 bytes.
 * 0, EINVAL, ENOMEM (the block in *buf stays valid and matches *size). */
int ky_str_vprintf_grow(char **buf, size_t *size, size_t *pos, const char *fmt, va_list ap);
int ky_str_printf_grow(char **buf, size_t *size, size_t *pos, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int ky_str_copy_grow(char **buf, const char *src, size_t *size, size_t *pos);

/* A malloc()ed copy of at most n bytes of src (no boundary trim), or null. */
char *ky_str_ndup(const char *src, size_t n);
/* strnlen. */
size_t ky_str_nlen(const char *s, size_t n);

#ifdef __cplusplus
}
#endif

#endif
