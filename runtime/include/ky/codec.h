/* Hexadecimal and base64 (standard alphabet with padding, URL-safe without)
 * into caller buffers. Every call checks the room before writing (the lenient
 * decoder as it goes); KY_E_BUFFER_SPACE when it does not suffice, EINVAL for
 * input not of the encoding. Decoders append no NUL.
 */
#ifndef KY_CODEC_H
#define KY_CODEC_H

#include <stddef.h>

#include <ky/errors.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "0123456789ABCDEF", no NUL. */
extern const char ky_str_hex_chars[16];
/* Digit values of "0"-"9", "A"-"F", "a"-"f"; 0xFF for every other byte. */
extern const unsigned char _ky_str_base16_lookup[256];

/* Upper-case hex of n bytes and a NUL: needs 2n + 1 bytes. */
int ky_str_to_hex(const void *data, size_t n, char *out, size_t out_size);
/* len SIZE_MAX measures the text. *out_len is set to len / 2 before the room
 * check, so after KY_E_BUFFER_SPACE it names the size needed. */
int ky_str_hex_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len);
/* n >= 1; needs more than 4 * ceil(n / 3) bytes. */
int ky_str_to_base64(const void *data, size_t n, char *out, size_t out_size);
/* No padding, but the same room as the padded form. */
int ky_str_to_base64url(const void *data, size_t n, char *out, size_t out_size);
/* Strict: white space skipped, anything else outside the alphabet and '='
 * refused (logged); needs more than 3 * (m / 4) bytes for m kept characters. */
int ky_str_base64_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len);
/* Skips every byte outside the alphabet; ends at len or a NUL. */
int ky_str_base64_to_buf_lenient(const char *text, size_t len, void *out, size_t out_size,
                                 size_t *out_len);
/* Strict URL-safe, no padding; needs more than 3 * floor((len + 2) / 4) bytes. */
int ky_str_base64url_to_buf(const char *text, size_t len, void *out, size_t out_size, size_t *out_len);
/* 1 for the 64 characters of the standard alphabet, else 0. */
int ky_str_is_base64_char(int c);

#ifdef __cplusplus
}
#endif

#endif
