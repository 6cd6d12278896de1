// The class-library headers every module of the setup program uses: the core
// classes, the extended dialog and the common-control wrappers.
#pragma once

#include <afxwin.h>
#include <afxdialogex.h>
#include <afxcmn.h>
