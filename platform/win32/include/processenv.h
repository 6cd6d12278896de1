/* The process's command line. A process started by the stand-in's CreateProcessW gets
 * the exact text it was given; any other process gets its argv joined and quoted by the
 * Windows rules, so that CommandLineToArgvW gives the argv back. */
#ifndef KY_STANDIN_PROCESSENV_H
#define KY_STANDIN_PROCESSENV_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN
LPWSTR WINAPI GetCommandLineW(void);
KY_WIN32_EXTERN_C_END

#endif
