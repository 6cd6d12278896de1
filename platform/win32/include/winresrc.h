/* What a resource script includes for the window, control and version constants;
 * every header it pulls in keeps its C declarations out of RC_INVOKED. */
#ifndef KY_STANDIN_WINRESRC_H
#define KY_STANDIN_WINRESRC_H

#include "winuser.h"
#include "commctrl.h"
#include "winver.h"

#ifndef LANG_ENGLISH
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#endif

#endif
