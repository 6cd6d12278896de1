/* Version-block constants, usable from resource scripts (plain defines, nothing the
 * resource compiler cannot read). */
#ifndef KY_STANDIN_WINVER_H
#define KY_STANDIN_WINVER_H

#define VS_VERSION_INFO 1
#define VS_FFI_FILEFLAGSMASK 0x0000003FL
#define VS_FF_DEBUG 0x00000001L
#define VOS_NT_WINDOWS32 0x00040004L
#define VOS__WINDOWS32 0x00000004L
#define VFT_APP 0x00000001L
#define VFT2_UNKNOWN 0x00000000L

#endif
