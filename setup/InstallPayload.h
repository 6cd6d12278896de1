// The platform side of the install: the machine-wide claim of the install run, folder
// queries, writing a payload resource to a file and starting a process.
#pragma once

#include "stdafx.h"

// The temporary folder, ending with a backslash; FALSE when the system's answer is
// empty or does not fit in MAX_PATH characters.
BOOL QueryTempFolder(CString &strFolder);
// The path of msiexec.exe in the system folder; FALSE when the folder is unknown.
BOOL QueryMsiexecPath(CString &strPath);
// Writes the program's RT_RCDATA resource to the file. On any failure (no resource, or
// the open, write or close failed) no partial file stays and the answer is FALSE.
BOOL WritePayloadFile(const CString &strPath, UINT nResourceId);
// Starts the command line, waits until the process is ready for input (20 s at most)
// and one second more. 0, or the system error code of a failed start. With no
// application name the system searches for the first token of the command line.
DWORD LaunchProcess(const CString &strCommandLine, LPCWSTR szApplicationName = nullptr);
// Claims the install run for this process: the named mutex, taken. None when another
// run holds it (or it cannot be had at all): that run's payload files are in use, so
// this run must write and start nothing.
HANDLE ClaimInstallRun();
// Gives a claim back; a claim of none is ignored.
void ReleaseInstallRun(HANDLE hClaim);
