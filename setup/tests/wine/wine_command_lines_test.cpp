// The command line msiexec.exe gets from the setup program, read back word for word:
// for this suite the system folder's msiexec.exe is one of the recording test
// payloads, so it is started exactly where and how the real one would be. Wine is told
// through its own registry key to run that native file rather than its built-in one;
// this suite needs a prefix of its own, as the Wine runner gives every suite.
#include "setup_runner.h"
#include "switch_cases.h"

namespace setup_wine {
namespace {

std::wstring SystemMsiexec() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\msiexec.exe";
}

// The image a program started as the system folder's msiexec.exe names itself: on 64-bit
// Windows a 32-bit program's system folder is redirected to the 32-bit one.
std::wstring StartedSystemMsiexec() {
  BOOL wow64 = FALSE;
  wchar_t folder[MAX_PATH];
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return SystemMsiexec();
  UINT n = GetSystemWow64DirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\msiexec.exe";
}

class MsiexecCommandLine : public SetupProgram {
 protected:
  static void SetUpTestSuite() {
    const wchar_t native[] = L"native";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kOverrides, L"msiexec.exe", REG_SZ, native, sizeof(native)),
              ERROR_SUCCESS);
    std::wstring msiexec = SystemMsiexec();
    ASSERT_TRUE(MoveFileExW(msiexec.c_str(), (msiexec + L".kept").c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(CopyFileW(HostPath(SETUP_PAYLOAD_VC2013_FILE).c_str(), msiexec.c_str(), FALSE));
  }
  static void TearDownTestSuite() {
    std::wstring msiexec = SystemMsiexec();
    MoveFileExW((msiexec + L".kept").c_str(), msiexec.c_str(), MOVEFILE_REPLACE_EXISTING);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kOverrides, L"msiexec.exe");
  }

  static constexpr const wchar_t *kOverrides = L"Software\\Wine\\DllOverrides";
  std::string Package() const {
    return "msiexec.exe /I \"" + Utf8(SetupFolder()) + "TolvaneKelvoryDrovik.msi\"";
  }
  StartRecord Msiexec() const { return Started(L"msiexec.exe"); }
};

TEST_F(MsiexecCommandLine, DefaultRunStartsTheSystemMsiexecLast) {
  EXPECT_EQ(Run({}), 0);
  StartRecord msi = Msiexec(), vc15 = Started(L"vcredist_2015_x64.exe");
  ASSERT_TRUE(msi.present && vc15.present);
  EXPECT_FALSE(msi.done) << "the program ended without waiting for msiexec.exe";
  std::string log = Utf8(LogFolder()) + "DrovikInstall.log";
  EXPECT_EQ(msi.cmdline, Package() + " /log \"" + log + "\"");
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/I", Utf8(SetupFolder()) + "TolvaneKelvoryDrovik.msi", "/log", log}));
  EXPECT_EQ(msi.image, Utf8(StartedSystemMsiexec()));
  EXPECT_GE(msi.start - vc15.start, 1.0);
}

TEST_F(MsiexecCommandLine, LogAndPropertySwitchesShapeIt) {
  struct Case {
    std::vector<std::wstring> args;
    std::string tail;  // after the quoted package path
  };
  std::vector<Case> cases = {
      {{L"/msicl", L"INSTALLDIR=D:\\My Apps", L"LEVEL=3", L"-NOLOG"}, " INSTALLDIR=\"D:\\My Apps\" LEVEL=\"3\""},
      {{L"A=1", L"/MSICL", L"B=2", L"/NOLOG"}, " B=\"2\""},
      {{L"/MSICL", L"A=", L"=x", L"B=c=d", L"flag", L"/NOLOG"}, " A=\"\" =\"x\" B=\"c=d\""},
      {{L"/msicl", L"prop=Value", L"/MSICL", L"B=2", L"/NOLOG"}, " prop=\"Value\""},
      {{L"/MSICL", L"A=1", L"-B=2", L"C=3", L"/NOLOG"}, " A=\"1\""},
      {{L"/LOG", L"C:\\p.log", L"/MSICL"}, " /log \"C:\\p.log\""},
  };
  // The log switches, as every setup suite runs them.
  for (const setup_cases::LogSwitchCase &c : setup_cases::LogSwitchCases()) {
    Case row{{}, setup_cases::Expand(c.package_tail, Utf8(base_), Utf8(cwd_))};
    for (const std::string &arg : c.args) row.args.push_back(Wide(setup_cases::Expand(arg, Utf8(base_), Utf8(cwd_))));
    cases.push_back(row);
  }
  for (const Case &c : cases) {
    std::string trace;
    for (const std::wstring &arg : c.args) trace += "[" + Utf8(arg) + "]";
    SCOPED_TRACE(trace);
    RemoveTree(rec_);
    CreateDirectories(rec_);
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_EQ(Msiexec().cmdline, Package() + c.tail);
    Release();
    WaitForInstallers();
    DeleteFileW((base_ + L"release").c_str());
  }
}

TEST_F(MsiexecCommandLine, MissingMsiexecEndsTheRunNormally) {
  std::wstring msiexec = SystemMsiexec();
  ASSERT_TRUE(MoveFileExW(msiexec.c_str(), (msiexec + L".aside").c_str(), 0));
  long code = Run({});
  MoveFileExW((msiexec + L".aside").c_str(), msiexec.c_str(), 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Started(L"vcredist_2015_x64.exe").present);
  EXPECT_FALSE(Msiexec().present);
}

}  // namespace
}  // namespace setup_wine
