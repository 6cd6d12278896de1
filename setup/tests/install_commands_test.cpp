// Path and command-line composition of the install run, on plain strings.
#include "InstallCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a CString into a standard string so that the comparisons go by content and a failure
// prints the text.
std::wstring S(const CString &s) { return s.GetString(); }

// The tag goes before the last dot behind the last separator, or at the end if there is no dot
// there. C:\l\x.tar.gz has its last dot before gz and becomes C:\l\x.tar_VC2013REDIST_X64.gz,
// while the dot in C:\my.logs\setup belongs to a folder and is passed over.
TEST(RuntimeLogPath, TagGoesBeforeTheExtensionOfTheFileNameOnly) {
  struct Case {
    const wchar_t *log, *expected;
  } cases[] = {
      {L"C:\\logs\\setup.log", L"C:\\logs\\setup_VC2013REDIST_X64.log"},
      {L"C:\\logs\\setup", L"C:\\logs\\setup_VC2013REDIST_X64"},
      {L"C:\\my.logs\\setup", L"C:\\my.logs\\setup_VC2013REDIST_X64"},
      {L"C:\\a.b\\c", L"C:\\a.b\\c_VC2013REDIST_X64"},
      {L"x.log", L"x_VC2013REDIST_X64.log"},
      {L"C:\\l\\x", L"C:\\l\\x_VC2013REDIST_X64"},
      {L"C:\\l\\x.tar.gz", L"C:\\l\\x.tar_VC2013REDIST_X64.gz"},
      {L"", L"_VC2013REDIST_X64"},
      // A forward slash separates folders too, so the folder's dot is left alone.
      {L"C:/my.logs/setup", L"C:/my.logs/setup_VC2013REDIST_X64"},
      {L"C:\\my.logs/setup", L"C:\\my.logs/setup_VC2013REDIST_X64"},
      {L"C:/logs/setup.log", L"C:/logs/setup_VC2013REDIST_X64.log"},
  };
  for (const Case &c : cases) EXPECT_EQ(S(RuntimeLogPath(c.log, L"_VC2013REDIST_X64")), c.expected) << c.log;
}

TEST(CommandLines, RuntimeInstallerWithAndWithoutLog) {
  const CString payload = L"C:\\T\\KelvoryDrovikSetup\\vcredist_2013_x64.exe";
  EXPECT_EQ(S(BuildRuntimeCommandLine(payload, TRUE, L"C:\\T\\KelvoryLog\\DrovikInstall.log", L"_VC2013REDIST_X64")),
            L"\"C:\\T\\KelvoryDrovikSetup\\vcredist_2013_x64.exe\" /install /quiet /norestart "
            L"/log \"C:\\T\\KelvoryLog\\DrovikInstall_VC2013REDIST_X64.log\"");
  EXPECT_EQ(S(BuildRuntimeCommandLine(payload, FALSE, L"C:\\x.log", L"_VC2013REDIST_X64")),
            L"\"C:\\T\\KelvoryDrovikSetup\\vcredist_2013_x64.exe\" /install /quiet /norestart");
  // The flag decides whether /log appears, not the path: an empty path still yields the switch,
  // with the bare tag as file name.
  EXPECT_EQ(S(BuildRuntimeCommandLine(payload, TRUE, L"", L"_VC2015REDIST_X64")),
            L"\"C:\\T\\KelvoryDrovikSetup\\vcredist_2013_x64.exe\" /install /quiet /norestart /log \"_VC2015REDIST_X64\"");
}

TEST(CommandLines, PackageTakesPropertiesOnlyWhenTheSwitchWasGiven) {
  const CString payload = L"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi";
  // Shaped as ParseMsiPropertySwitch builds it, with a blank before each property, so the text can
  // be spliced in without another separator.
  const CString props = L" A=\"1\" B=\"x y\"";
  struct Case {
    BOOL props, log;
    const wchar_t *log_path, *expected;
  } cases[] = {
      {TRUE, TRUE, L"C:\\l.log",
       L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\" A=\"1\" B=\"x y\" /log \"C:\\l.log\""},
      {FALSE, TRUE, L"C:\\l.log", L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\" /log \"C:\\l.log\""},
      {TRUE, FALSE, L"C:\\l.log", L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\" A=\"1\" B=\"x y\""},
      {FALSE, FALSE, L"", L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\""},
      {FALSE, TRUE, L"", L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\" /log \"\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(S(BuildPackageCommandLine(payload, c.props, props, c.log, c.log_path)), c.expected);
  // With the switch given but no properties, nothing is inserted and a single blank remains before
  // /log.
  EXPECT_EQ(S(BuildPackageCommandLine(payload, TRUE, L"", TRUE, L"C:\\l.log")),
            L"msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\" /log \"C:\\l.log\"");
}

TEST(Folders, BackslashIsAddedOnceAndEmptyIsSafe) {
  EXPECT_EQ(S(ComposeSetupFolder(L"C:\\T\\")), L"C:\\T\\KelvoryDrovikSetup");
  EXPECT_EQ(S(ComposeSetupFolder(L"C:\\T")), L"C:\\T\\KelvoryDrovikSetup");
  EXPECT_EQ(S(ComposeLogFolder(L"C:\\Users\\u\\AppData\\Local\\Temp\\")), L"C:\\Users\\u\\AppData\\Local\\Temp\\KelvoryLog");
  EXPECT_FALSE(EndsWithBackslash(L""));
  // An empty folder becomes a lone backslash, and the extract path built from it names a file in
  // the root of the current drive.
  CString empty;
  AppendBackslashIfMissing(empty);
  EXPECT_EQ(S(empty), L"\\");
  EXPECT_EQ(S(ComposeExtractPath(L"C:\\out\\")), L"C:\\out\\TolvaneKelvoryDrovik.msi");
  EXPECT_EQ(S(ComposeExtractPath(L"\\")), L"\\TolvaneKelvoryDrovik.msi");
}

// The worker indexes this table by step number, so its order is the install order. The ids are
// those of resource.h, a null tag selects the msiexec.exe branch, and bStopWhenDone lets the last
// step cut its ticks short while the first runs its full course.
TEST(InstallSteps, TableMatchesTheThreeSteps) {
  EXPECT_STREQ(g_installSteps[0].szFileName, L"\\vcredist_2013_x64.exe");
  EXPECT_EQ(g_installSteps[0].nResourceId, 131u);
  EXPECT_FALSE(g_installSteps[0].bStopWhenDone);
  EXPECT_STREQ(g_installSteps[1].szLogTag, L"_VC2015REDIST_X64");
  EXPECT_EQ(g_installSteps[1].nResourceId, 132u);
  EXPECT_EQ(g_installSteps[2].nResourceId, 130u);
  EXPECT_EQ(g_installSteps[2].szLogTag, nullptr);
  EXPECT_TRUE(g_installSteps[2].bStopWhenDone);
}

}  // namespace
