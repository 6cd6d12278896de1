// Path and command-line composition of the setup program: the log, setup and extract
// paths and the three started command lines. Strings only, no platform calls.
#pragma once

#include "stdafx.h"

// FALSE for an empty string.
BOOL EndsWithBackslash(const CString &strPath);
void AppendBackslashIfMissing(CString &strPath);

// The log folder and the setup folder under the temporary folder.
CString ComposeLogFolder(const CString &strTempFolder);
CString ComposeSetupFolder(const CString &strTempFolder);
// The package path in an extract directory that ends with a backslash.
CString ComposeExtractPath(const CString &strExtractDir);

// The log path with the tag before the file name's extension, or at the end when the
// file name has none.
CString RuntimeLogPath(const CString &strLogPath, LPCWSTR szTag);
CString BuildRuntimeCommandLine(const CString &strPayloadPath, BOOL bLog, const CString &strLogPath, LPCWSTR szTag);
CString BuildPackageCommandLine(const CString &strPayloadPath, BOOL bMsiProperties, const CString &strMsiProperties,
                                BOOL bLog, const CString &strLogPath);

struct InstallStep {
  LPCWSTR szStatusText;
  UINT nResourceId;
  LPCWSTR szFileName;  // appended to the setup folder
  LPCWSTR szLogTag;    // none for the package
  BOOL bStopWhenDone;
};

extern const InstallStep g_installSteps[3];
