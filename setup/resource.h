// Resource ids of the setup program, shared by the resource script and the code, so
// a dialog template and the class that runs it always agree on control numbers.
#pragma once

#define IDD_SETUP_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_HELP_DIALOG 129
#define IDR_PACKAGE_MSI 130
#define IDR_VCREDIST_2013_X64 131
#define IDR_VCREDIST_2015_X64 132

#define IDC_STATUS_TEXT 1000
#define IDC_INSTALL_PROGRESS 1001
#define IDC_HELP_TEXT 1002
