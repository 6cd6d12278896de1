// Composition of the setup program's paths and started command lines, kept apart from
// the platform so that it can be checked on plain strings.
#include "InstallCommands.h"

#include "resource.h"

// The runtimes precede the package, and only the package row has the stop flag. File names start
// with a backslash because ComposeSetupFolder returns its path without a trailing one.
const InstallStep g_installSteps[3] = {
    {L"Extracting and installing Visual C++ 2013 Runtime x64 Redistributable...", IDR_VCREDIST_2013_X64,
     L"\\vcredist_2013_x64.exe", L"_VC2013REDIST_X64", FALSE},
    {L"Extracting and installing Visual C++ 2015 Runtime x64 Redistributable...", IDR_VCREDIST_2015_X64,
     L"\\vcredist_2015_x64.exe", L"_VC2015REDIST_X64", FALSE},
    {L"Extracting and launching Tolvane Kelvory Drovik Setup Wizard...", IDR_PACKAGE_MSI,
     L"\\TolvaneKelvoryDrovik.msi", nullptr, TRUE},
};

namespace {

// The leading space separates the switch from whatever precedes it, and the quotes keep a path
// with spaces in one argument.
CString LogArgument(const CString &strPath) { return L" /log \"" + strPath + L"\""; }

// Works on a copy, so the caller's string keeps its form; "C:\Temp" and "C:\Temp\" give the same
// result.
CString UnderTempFolder(const CString &strTempFolder, LPCWSTR szName) {
  CString strPath = strTempFolder;
  AppendBackslashIfMissing(strPath);
  return strPath + szName;
}

}  // namespace

BOOL EndsWithBackslash(const CString &strPath) {
  return !strPath.IsEmpty() && strPath[strPath.GetLength() - 1] == L'\\';
}

void AppendBackslashIfMissing(CString &strPath) {
  if (!EndsWithBackslash(strPath)) strPath += L'\\';
}

CString ComposeLogFolder(const CString &strTempFolder) { return UnderTempFolder(strTempFolder, L"KelvoryLog"); }

CString ComposeSetupFolder(const CString &strTempFolder) {
  return UnderTempFolder(strTempFolder, L"KelvoryDrovikSetup");
}

// No separator is added here: "D:\out" without its final backslash would run straight into the
// file name.
CString ComposeExtractPath(const CString &strExtractDir) {
  CString strPath;
  strPath.Format(L"%sTolvaneKelvoryDrovik.msi", static_cast<LPCWSTR>(strExtractDir));
  return strPath;
}

CString RuntimeLogPath(const CString &strLogPath, LPCWSTR szTag) {
  // Both separators end a folder name, so a dot in a folder never takes the tag.
  int nDot = strLogPath.ReverseFind(L'.');
  int nSep = std::max(strLogPath.ReverseFind(L'\\'), strLogPath.ReverseFind(L'/'));
  // With the tag "_X", "C:\a\i.log" becomes "C:\a\i_X.log". In "C:\a.b\log" the dot at 4 lies
  // before the separator at 6, so the tag goes to the end: "C:\a.b\log_X".
  if (nDot >= 0 && nDot > nSep) return strLogPath.Left(nDot) + szTag + strLogPath.Mid(nDot);
  return strLogPath + szTag;
}

// The tag gives each runtime its own log beside the package's. With bLog FALSE, neither the log
// path nor the tag is used.
CString BuildRuntimeCommandLine(const CString &strPayloadPath, BOOL bLog, const CString &strLogPath, LPCWSTR szTag) {
  CString strCommandLine = L"\"" + strPayloadPath + L"\" /install /quiet /norestart";
  if (bLog) strCommandLine += LogArgument(RuntimeLogPath(strLogPath, szTag));
  return strCommandLine;
}

CString BuildPackageCommandLine(const CString &strPayloadPath, BOOL bMsiProperties, const CString &strMsiProperties,
                                BOOL bLog, const CString &strLogPath) {
  CString strCommandLine = L"msiexec.exe /I \"" + strPayloadPath + L"\"";
  // The properties follow the closing quote directly, so the string must bring its own leading
  // space.
  if (bMsiProperties) strCommandLine += strMsiProperties;
  if (bLog) strCommandLine += LogArgument(strLogPath);
  return strCommandLine;
}
