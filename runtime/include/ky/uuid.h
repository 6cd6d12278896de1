/* UUIDs: fresh identifiers, their 36-character text form and clearing, over libuuid;
 * the text parser is the library's own and accepts more than libuuid does. */
#ifndef KY_UUID_H
#define KY_UUID_H

#ifdef __cplusplus
extern "C" {
#endif

/* 16 raw bytes in libuuid's byte order. */
typedef unsigned char ky_uuid[16];

/* 36 characters (8-4-4-4-12 lower-case hex digits joined by dashes) and the NUL. */
#define KY_UUID_STR_SIZE 37

/* None of these tests its arguments. */

/* A random UUID (version 4) when a random source can be opened, else a time-based one.
 * Always 0. */
int ky_uuid_generate(ky_uuid out);

/* The lower-case text form into out, which holds at least KY_UUID_STR_SIZE bytes. Always 0. */
int ky_uuid_to_str(const ky_uuid uuid, char *out);

/* All 16 bytes set to 0. Always 0. */
int ky_uuid_clear(ky_uuid uuid);

/* Reads 32 hex digits in either case; dashes are skipped wherever they stand and anything
 * after the 32nd digit is not looked at. ERANGE for an empty or too short text, EINVAL for a
 * foreign character; in both cases the bytes already read stay written. */
int ky_uuid_from_str(const char *text, ky_uuid out);

#ifdef __cplusplus
}
#endif

#endif
