/* The stand-in's umbrella header, included by product code exactly as on Windows. */
#ifndef KY_STANDIN_WINDOWS_H
#define KY_STANDIN_WINDOWS_H

#include "minwindef.h"
#include "winerror.h"
#include "errhandlingapi.h"
#include "winbase.h"
#include "winuser.h"
#include "winsvc.h"

#endif
