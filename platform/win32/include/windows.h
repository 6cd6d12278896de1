/* The stand-in's umbrella header, included by product code exactly as on Windows. */
#ifndef KY_STANDIN_WINDOWS_H
#define KY_STANDIN_WINDOWS_H

#include "minwindef.h"
#include "winerror.h"
#include "errhandlingapi.h"
#include "minwinbase.h"
#include "handleapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "processenv.h"
#include "fileapi.h"
#include "sysinfoapi.h"
#include "libloaderapi.h"
#include "winbase.h"
#include "wingdi.h"
#include "winuser.h"
#include "winsvc.h"

#endif
