/* Unicode and URL helpers of the ky_ runtime library: the URL-scheme test the
 * path calls use to leave URLs alone, UTF-8 <-> UTF-16 conversion, and UTF-8
 * validation, measuring and repair, and the trim that keeps a cut on a
 * character boundary. Results follow <ky/errors.h>; nothing here
 * logs or keeps state.
 */
#ifndef KY_UNICODE_H
#define KY_UNICODE_H

#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the first n characters form a scheme name (a letter, then letters,
 * digits, '+', '-' or '.'), else 0; n = 0 gives 0. Classes follow the locale. */
int ky_url_is_scheme_n(const char *text, size_t n);
/* ky_url_is_scheme_n over the whole text. */
int ky_url_is_scheme(const char *text);
/* 1 when the text begins with a scheme of at least two characters, "://" and
 * at least one more character, else 0. */
int ky_url_has_scheme(const char *text);

/* Units before the 0 unit; 0 for null. */
size_t ky_utf16_len(const uint16_t *text);
/* Bytes before the NUL; 0 for null. */
size_t ky_utf8_len(const char *text);

/* Convert a 0-terminated text, terminator included. *size is the destination's
 * capacity in bytes; when it is too small the size needed goes back in *size
 * with ERANGE and nothing is written (a null dst with *size 0 asks for the size
 * only). EINVAL for a missing argument or an illegal source. In lenient mode an
 * unpaired surrogate is written as its own three-byte form; UTF-8 input is
 * always checked strictly. */
int ky_utf16_to_utf8(const uint16_t *src, int lenient, char *dst, size_t *size);
int ky_utf8_to_utf16(const char *src, int lenient, uint16_t *dst, size_t *size);

/* Bytes of the longest prefix of whole legal characters, at most max. */
size_t ky_utf8_valid_prefix_len(const char *text, size_t max);
/* 1 when the whole text is legal UTF-8 and at most max bytes; null gives 0. */
int ky_utf8_is_valid(const char *text, size_t max);
/* Null when a legal character starts at pos (or avail is 0); else the last
 * byte of the ill-formed part (its maximal subpart), so the next character
 * starts right after the result. */
const char *ky_utf8_bad_seq(const char *pos, size_t avail);
/* Drops a last UTF-8 character that is incomplete (or has more continuation
 * bytes than announced). len is the text's length in and out, or null for
 * strlen. EINVAL, nothing changed, when the tail is no UTF-8 at all. */
int ky_utf8_trim_tail(char *text, size_t *len);

/* Copies src to dst with each ill-formed part replaced by repl (null: U+FFFD;
 * repl_len is then unused). *size is the capacity in, the length written
 * (without NUL) out. KY_E_BUFFER_SPACE when cut, never inside a character or
 * a replacement; EINVAL for a missing argument or a capacity of 0. */
int ky_utf8_sanitize(char *dst, const char *src, size_t *size, const char *repl, size_t repl_len);

#ifdef __cplusplus
}
#endif

#endif
