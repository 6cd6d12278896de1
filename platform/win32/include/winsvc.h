/* Filled in by the stand-in for this area. */
#ifndef KY_STANDIN_WINSVC_H
#define KY_STANDIN_WINSVC_H
#include "minwindef.h"
#endif
