// The class-library headers every module of the setup program uses.
#pragma once

#include <afxwin.h>
#include <afxdialogex.h>
#include <afxcmn.h>
