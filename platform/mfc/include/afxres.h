/* What a resource script of the class library includes: the window, control and
 * version constants, readable by the resource compiler. */
#ifndef KY_MFC_AFXRES_H
#define KY_MFC_AFXRES_H

#include <winresrc.h>

#endif
