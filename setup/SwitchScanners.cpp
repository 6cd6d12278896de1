// Command-line switch scanners of the setup program. They depend on strings alone, so
// the whole switch grammar can be exercised on a vector of wide strings.
#include "SwitchScanners.h"

#include "InstallCommands.h"

namespace {

// Index of the first argument equal to one of the switch texts, or 0 for none.
int FindSwitch(int nArgs, LPWSTR *szArglist, std::initializer_list<LPCWSTR> switches) {
  for (int i = 1; i < nArgs; ++i) {
    CString strUpper = UpperCaseAscii(szArglist[i]);
    for (LPCWSTR sw : switches)
      if (strUpper == sw) return i;
  }
  return 0;
}

}  // namespace

CString UpperCaseAscii(const CString &strArg) {
  CString strUpper;
  for (int i = 0; i < strArg.GetLength(); ++i) {
    WCHAR ch = strArg[i];
    strUpper += (ch >= L'a' && ch <= L'z') ? static_cast<WCHAR>(ch - L'a' + L'A') : ch;
  }
  return strUpper;
}

BOOL HasHelpSwitch(int nArgs, LPWSTR *szArglist) { return FindSwitch(nArgs, szArglist, {L"/?", L"-?"}) != 0; }

BOOL ParseExtractSwitch(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist) {
  int i = FindSwitch(nArgs, szArglist, {L"/EXTRACT", L"-EXTRACT"});
  if (i == 0 || i + 1 >= nArgs) return FALSE;
  pApp->m_strExtractDir = szArglist[i + 1];
  AppendBackslashIfMissing(pApp->m_strExtractDir);
  return TRUE;
}

BOOL ParseLogSwitches(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist) {
  int i = FindSwitch(nArgs, szArglist, {L"/NOLOG", L"-NOLOG", L"/LOG", L"-LOG"});
  // Without a switch the default path decides; there is none when the temporary
  // folder could not be found, and then nothing is logged.
  if (i == 0) return !pApp->m_strLogPath.IsEmpty();
  CString strUpper = UpperCaseAscii(szArglist[i]);
  if (strUpper == L"/NOLOG" || strUpper == L"-NOLOG") return FALSE;
  if (i + 1 >= nArgs) return FALSE;
  pApp->m_strLogPath = szArglist[i + 1];
  return TRUE;
}

BOOL ParseMsiPropertySwitch(CKelvoryDrovikSetupApp *pApp, int nArgs, LPWSTR *szArglist) {
  int i = FindSwitch(nArgs, szArglist, {L"/MSICL", L"-MSICL"});
  if (i == 0) return FALSE;
  for (int k = i + 1; k < nArgs; ++k) {
    CString strArg = szArglist[k];
    WCHAR chFirst = strArg.GetAt(0);  // NUL for an empty argument
    if (chFirst == L'/' || chFirst == L'-') break;
    int nEquals = strArg.Find(L'=');
    if (nEquals < 0) continue;
    pApp->m_strMsiProperties += L" " + strArg.Left(nEquals + 1) + L"\"" + strArg.Mid(nEquals + 1) + L"\"";
  }
  return TRUE;
}
