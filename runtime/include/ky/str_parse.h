/* Text services beside the bounded copies: an integer parser with base
 * prefixes and range errors, narrowing wrappers, number-to-text writers, a
 * wildcard matcher, a character replacer, a tokeniser and a command-line
 * splitter with quoting. Results follow <ky/errors.h> unless noted.
 */
#ifndef KY_STR_PARSE_H
#define KY_STR_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parses an optional "-" and digits: "0x"/"0X" hex, a leading "0" octal, "%"
 * binary, else decimal. *value is written only on success; *end (may be null)
 * always names where parsing stopped. EINVAL for no digits, ERANGE on overflow. */
int ky_str_to_int64(const char *text, int64_t *value, const char **end);
/* The value, or 0 on any failure. */
int64_t ky_str_get_int64(const char *text);
/* The value when it fits an int, else 0. */
int ky_str_get_int(const char *text);
/* ERANGE outside 0..4294967295. */
int ky_str_to_uint32(const char *text, uint32_t *value, const char **end);
/* ERANGE outside the int32 range. */
int ky_str_to_int32(const char *text, int32_t *value, const char **end);

double ky_str_atof(const char *text);
long long ky_str_atoll(const char *text);
long ky_str_atol(const char *text);
int ky_str_atoi(const char *text);

/* Writers without a size: the buffer must hold the longest text of the type
 * (318 bytes for "%f", 21 for the 64-bit forms, 12 for int32, 11 for uint32).
 * They return the buffer. */
char *ky_str_from_double(double value, char *buf);
char *ky_str_from_uint64(uint64_t value, char *buf);
char *ky_str_from_int64(int64_t value, char *buf);
char *ky_str_from_uint32(uint32_t value, char *buf);
char *ky_str_from_int32(int32_t value, char *buf);

/* 0 when the whole text matches the pattern ('*', '?', '\\' escapes; no
 * classes), 1 when it does not. */
int ky_str_wildcard_match(const char *pattern, const char *text);
/* 1 when the pattern holds an unescaped '*' or '?', else 0. */
int ky_str_has_wildcards(const char *pattern);
/* Replaces every byte equal to find up to the string's original end; s may be null. */
void ky_str_replace_char(char *s, char find, char replacement);
/* Leading bytes among the first n that occur in set (its NUL counts as a member). */
size_t ky_str_nspn(const char *data, size_t n, const char *set);
/* strtok_r. */
char *ky_str_tok_r(char *s, const char *delim, char **save);

/* Splits a command at blanks, with single- or double-quoted tokens. The array
 * holds exactly *argc pointers into one text block; release both with
 * ky_str_free_split. No token: null array, count 0. KY_E_TOKEN_SEPARATOR for
 * an unterminated quote or 1000 tokens or more. */
int ky_str_split_cmdline(const char *cmd, char ***argv, unsigned *argc);
void ky_str_free_split(char **argv);

#ifdef __cplusplus
}
#endif

#endif
