// The fixture of the Wine suites: a private folder per test, and the built program
// started with CreateProcessW in that folder with a temporary folder and environment
// of its own.
#include "setup_runner.h"

#include <algorithm>
#include <cwctype>

namespace setup_wine {

void SetupProgram::SetUp() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = Wide(std::string(info->test_suite_name()) + "." + info->name());
  std::replace(name.begin(), name.end(), L'/', L'_');
  base_ = L"C:\\kytest\\" + name + L"\\";
  RemoveTree(base_);
  temp_ = base_ + L"T\\";
  rec_ = base_ + L"rec\\";
  cwd_ = base_ + L"cwd\\";
  for (const std::wstring &folder : {temp_, rec_, cwd_}) CreateDirectories(folder);
}

void SetupProgram::TearDown() {
  Release();
  WaitForInstallers();
  RemoveTree(base_);
}

namespace {

std::wstring KeyOf(const std::wstring &entry) {
  std::wstring key = entry.substr(0, entry.find(L'=', 1));
  for (wchar_t &c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

// The caller's environment with the given variables replaced, as a block for
// CreateProcessW.
std::wstring EnvironmentBlock(const std::map<std::wstring, std::wstring> &overrides) {
  std::map<std::wstring, std::wstring> entries;
  LPWCH strings = GetEnvironmentStringsW();
  for (LPWCH p = strings; *p; p += wcslen(p) + 1) entries[KeyOf(p)] = p;
  FreeEnvironmentStringsW(strings);
  for (const auto &[key, value] : overrides) entries[KeyOf(key)] = key + L"=" + value;
  std::wstring block;
  for (const auto &[key, entry] : entries) block += entry + L'\0';
  return block + L'\0';
}

}  // namespace

Process SetupProgram::Start(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env,
                            const std::wstring &program) {
  std::wstring image = program.empty() ? SetupProgramPath() : program;
  std::wstring command_line = QuoteArgument(image);
  for (const std::wstring &arg : args) command_line += L" " + QuoteArgument(arg);
  std::map<std::wstring, std::wstring> all = {{L"TMP", temp_},
                                              {L"TEMP", temp_},
                                              {L"KY_SETUP_PAYLOAD_RECORD", WithoutBackslash(rec_)},
                                              {L"KY_SETUP_PAYLOAD_HOLD", base_ + L"release"}};
  for (const auto &[key, value] : env) all[key] = value;
  std::wstring block = EnvironmentBlock(all);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  BOOL ok = CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), cwd_.c_str(), &si, &pi);
  EXPECT_TRUE(ok) << "CreateProcessW failed: " << GetLastError();
  return ok ? Process(pi) : Process();
}

long SetupProgram::Run(const std::vector<std::wstring> &args, const std::map<std::wstring, std::wstring> &env,
                       const std::wstring &program) {
  Process process = Start(args, env, program);
  std::optional<DWORD> code = process.Wait();
  EXPECT_TRUE(code.has_value()) << "the program did not end";
  return code ? static_cast<long>(*code) : -1;
}

void SetupProgram::Release() {
  if (!Exists(base_ + L"release")) WriteFile(base_ + L"release", "x");
}

void SetupProgram::WaitForInstallers() {
  EXPECT_TRUE(WaitFor([] {
    return !ProcessRuns(L"vcredist_2013_x64.exe") && !ProcessRuns(L"vcredist_2015_x64.exe") &&
           !ProcessRuns(L"msiexec.exe");
  })) << "a started installer did not end";
}

std::wstring SetupProgramPath() { return HostPath(SETUP_PROGRAM); }

}  // namespace setup_wine
