// The four command-line scanners. Each reads the argument vector from element 1 on,
// compares an upper-cased copy of each argument with its switch texts and stores only
// values as typed.
#pragma once

#include "KelvoryDrovikSetup.h"

BOOL HasHelpSwitch(int nArgs, LPWSTR *szArglist);
BOOL ParseExtractSwitch(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist);
BOOL ParseLogSwitches(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist);
BOOL ParseMsiPropertySwitch(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist);

// The argument with only the letters a to z upper-cased.
CString UpperCaseAscii(const CString &strArg);
