// The fixture of the Wine suites of the setup program: a private folder per test, and
// the built program started with its own temporary folder and environment. It brings
// the suites' files, process and window helpers with it.
#pragma once

#include "setup_files.h"
#include "setup_process.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace setup_wine {

// Each test gets a folder of its own under C:\kytest with the temporary folder "T" the
// program is given, a records folder for the payloads and a working folder.
class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Process Start(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env = {},
                const std::wstring &program = {});
  // Runs the program to its end and answers its exit code (-1 when it did not end).
  long Run(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env = {},
           const std::wstring &program = {});
  // Lets the held payloads end and waits until they and every installer have ended.
  void Release();
  void WaitForInstallers();

  StartRecord Started(const std::wstring &image_name) const { return ParseRecord(rec_ + image_name + L".rec"); }
  std::wstring SetupFolder() const { return temp_ + L"KelvoryDrovikSetup\\"; }
  std::wstring LogFolder() const { return temp_ + L"KelvoryLog\\"; }

  std::wstring base_, temp_, rec_, cwd_;
};

std::wstring SetupProgramPath();

}  // namespace setup_wine
