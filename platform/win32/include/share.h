/* Sharing modes of the C run-time's shared opens, and the wide-path stream calls that
 * take them. Windows paths are mapped as in fileapi.h; sharing is not enforced (the
 * stand-in never denies it). */
#ifndef KY_STANDIN_SHARE_H
#define KY_STANDIN_SHARE_H

#include <stdio.h>
#include <wchar.h>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

#ifdef __cplusplus
extern "C" {
#endif
FILE *_wfsopen(const wchar_t *filename, const wchar_t *mode, int shflag);
FILE *_wfopen(const wchar_t *filename, const wchar_t *mode);
int _wremove(const wchar_t *filename);
#ifdef __cplusplus
}
#endif

#endif
