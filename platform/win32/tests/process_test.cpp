// Command-line splitting, the mapped drive and real child processes of the stand-in.
#include <shellapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Checks how command lines are split, how Windows paths map under a root folder, how child
// processes start and which temp path is chosen. The quoting round trip starts this same test
// binary again with an environment variable set, and the initializer of g_is_echo_child turns that
// copy into an argument echo. The Drive tests build a root folder, point KY_WIN32_ROOT at it and
// use shell scripts as .exe files, which write what they received to out.txt. Environment changes
// reach the whole process, so Drive removes its variable again in TearDown.
extern char **environ;

namespace {

std::string utf8(const std::wstring &w) {
  std::string out;
  for (wchar_t c : w) out += static_cast<char>(c);  // the round-trip texts are ASCII
  return out;
}

// Started again as a child by the round-trip test: writes its own arguments as it
// reads them from its command line, NUL-separated, and leaves before any test runs.
const bool g_is_echo_child = [] {
  const char *out = std::getenv("KY_TEST_ARGV_ECHO");
  // In the ordinary test process the variable is unset, and the tests run as usual.
  if (!out) return false;
  int n = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::ofstream f(out, std::ios::binary);
  // Skips the program name. A NUL after each argument, not just between them, lets an empty
  // argument show up in the file.
  for (int i = 1; i < n; ++i) f << utf8(argv[i]) << '\0';
  // _exit flushes no C++ streams, so the file has to be closed before it.
  f.close();
  _exit(0);
}();

std::vector<std::wstring> split(const wchar_t *line) {
  int n = 0;
  LPWSTR *argv = CommandLineToArgvW(line, &n);
  // The strings are copied out first, because LocalFree releases the pointer array and the text
  // together.
  std::vector<std::wstring> out(argv, argv + n);
  LocalFree(argv);
  return out;
}

TEST(CommandLineToArgv, FollowsTheWindowsRules) {
  // Backslashes are literal unless a quote follows them. Then each pair gives one backslash, and
  // an odd one left over makes the quote literal: three backslashes and a quote give one backslash
  // and a quote. Inside quotes, a doubled quote gives a single one.
  struct Case {
    const wchar_t *line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\p.exe\" x", {L"C:\\Program Files\\p.exe", L"x"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},
      {L"p a\\\"b", {L"p", L"a\"b"}},
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"\"", {L"p", L""}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p\t a  \t b ", {L"p", L"a", L"b"}},
      {L"C:\\dir\\p.exe /I \"C:\\T\\x.msi\" A=\"1\"", {L"C:\\dir\\p.exe", L"/I", L"C:\\T\\x.msi", L"A=1"}},
      // The program name takes no escapes.
      {L"\"C:\\a\\\" b", {L"C:\\a\\", L"b"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.line), c.args) << std::string(c.line, c.line + wcslen(c.line));
}

TEST(CommandLineToArgv, EmptyLineGivesTheProgramAlone) {
  std::vector<std::wstring> args = split(L"");
  ASSERT_EQ(args.size(), 1u);
  // The program name depends on the running binary, so the test asks only that it is not empty.
  EXPECT_FALSE(args[0].empty());
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
}

TEST(GetCommandLine, ArgumentsSurviveQuotingAndSplitting) {
  std::vector<std::string> args = {"plain", "two words", "", "tab\there", "quote\"inside", "\"", "trail\\",
                                   "C:\\dir with space\\", "back\\\\\"slash", "a\\\\b", "\\\\server\\share",
                                   "--", "end\\\\"};
  fs::path out = fs::temp_directory_path() / ("ky-echo-" + std::to_string(getpid()));
  std::vector<std::string> argv_text = {"/proc/self/exe"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // argv points into the strings of argv_text, so that vector must not change from here until the
  // child has started.
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_echo = "KY_TEST_ARGV_ECHO=" + out.string();
  // The child gets this one variable and nothing from the parent's environment.
  std::vector<char *> envp = {env_echo.data(), nullptr};
  char self[4096] = {};
  // readlink adds no terminator; reading one byte less than the zeroed buffer holds keeps a NUL at
  // the end.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  // The child must have ended before its file is read, and exit status 0 shows that it went
  // through the echo path to its end.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out, std::ios::binary);
  std::vector<std::string> seen;
  // Because each argument ends with a NUL, getline returns an empty argument as an empty string
  // and adds no extra entry at the end.
  std::string one;
  while (std::getline(in, one, '\0')) seen.push_back(one);
  fs::remove(out);
  EXPECT_EQ(seen, args);
}

class Drive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart.
    root_ = fs::temp_directory_path() /
            ("ky-drive-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "Windows" / "System32");
    setenv("KY_WIN32_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KY_WIN32_ROOT");
    fs::remove_all(root_);
  }

  // The script writes next to itself: the raw command line first, then each argument in brackets
  // so that an empty one is visible, then its working directory. Exit code 3 is what run_and_read
  // expects.
  void write_script(const fs::path &p) {
    std::ofstream(p) << "#!/bin/sh\n"
                        "out=\"$(dirname \"$0\")/out.txt\"\n"
                        "printf '%s\\n' \"$KY_WIN32_COMMAND_LINE\" > \"$out\"\n"
                        "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
                        "pwd >> \"$out\"\n"
                        "exit 3\n";
  }

  std::string run_and_read(LPCWSTR app, std::wstring line, LPCWSTR cwd, const fs::path &out) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW takes a writable command line, so it gets a copy with its own terminator.
    std::vector<WCHAR> buf(line.begin(), line.end());
    buf.push_back(0);
    // A failed start is returned as text, so the caller's comparison prints the error code.
    if (!CreateProcessW(app, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi))
      return "start failed " + std::to_string(GetLastError());
    // The output file is complete only once the process has ended, so the wait comes before the
    // read.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(WaitForInputIdle(pi.hProcess, 20000), WAIT_FAILED) << "no window: answers at once";
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(Drive, ChildGetsTheExactCommandLineAndItsSplitArguments) {
  fs::create_directories(root_ / "Apps dir");
  write_script(root_ / "Apps dir" / "tool.exe");
  fs::create_directories(root_ / "work");
  std::string out = run_and_read(nullptr, L"\"C:\\Apps dir\\tool.exe\"  /x \"a b\" c\\\"d \"\"", L"C:\\work",
                                 root_ / "Apps dir" / "out.txt");
  // The first line keeps the double space, which shows that the command line was not rebuilt from
  // its arguments. canonical is needed because pwd reports the real folder even if the temp path
  // contains a symbolic link.
  EXPECT_EQ(out, "\"C:\\Apps dir\\tool.exe\"  /x \"a b\" c\\\"d \"\"\n[/x]\n[a b]\n[c\"d]\n[]\n" +
                     fs::canonical(root_ / "work").string() + "\n");
}

TEST_F(Drive, ApplicationNameIsUsedAsGivenWithoutSearch) {
  write_script(root_ / "Windows" / "System32" / "msiexec.exe");
  // The image comes from the first parameter, here with forward slashes. The name in the command
  // line is just text and need not be a path.
  std::string out = run_and_read(L"C:/Windows/System32/msiexec.exe", L"msiexec.exe /I \"C:\\p.msi\"", nullptr,
                                 root_ / "Windows" / "System32" / "out.txt");
  EXPECT_EQ(out.substr(0, out.find('\n')), "msiexec.exe /I \"C:\\p.msi\"");
  EXPECT_NE(out.find("[C:\\p.msi]"), std::string::npos);
}

TEST_F(Drive, BareNameIsFoundInTheSystemFolderWithExe) {
  write_script(root_ / "Windows" / "System32" / "tool.exe");
  // The name has neither folder nor extension, so finding tool.exe takes both the added .exe and
  // the search of System32.
  std::string out = run_and_read(nullptr, L"tool a", nullptr, root_ / "Windows" / "System32" / "out.txt");
  EXPECT_EQ(out.substr(0, out.find('\n')), "tool a");
}

TEST_F(Drive, MissingImageFailsWithFileNotFound) {
  STARTUPINFOW si{};
  PROCESS_INFORMATION pi{};
  WCHAR line[] = L"C:\\nothing\\here.exe /x";
  EXPECT_FALSE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WCHAR bare[] = L"nosuchprogram";
  EXPECT_FALSE(CreateProcessW(nullptr, bare, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
}

TEST_F(Drive, FoldersMapUnderTheRootWithEitherSeparator) {
  EXPECT_TRUE(CreateDirectoryW(L"C:\\a", nullptr));
  // CreateDirectoryW makes one level at a time, so these calls depend on their order. C:\x\y fails
  // further down because C:\x does not exist.
  EXPECT_TRUE(CreateDirectoryW(L"C:/a/b", nullptr));
  EXPECT_TRUE(CreateDirectoryW(L"\\a\\b\\c", nullptr));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\a", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\x\\y", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The lower-case drive letter must reach the same folder.
  EXPECT_EQ(GetFileAttributesW(L"c:\\a\\b"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(TempPath, AnswersAWindowsPathWithTrailingBackslash) {
  struct Case {
    const char *tmp, *temp;
    const wchar_t *expected;
  } cases[] = {
      {"C:\\T", nullptr, L"C:\\T\\"},
      {"C:\\T\\", nullptr, L"C:\\T\\"},
      {"/tmp", "D:\\Temp", L"D:\\Temp\\"},
      {nullptr, nullptr, L"C:\\Windows\\"},
  };
  // TMP is tried before TEMP. "/tmp" has no drive letter, so the third case moves on to TEMP, and
  // with nothing set the answer is the Windows folder.
  for (const Case &c : cases) {
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    c.temp ? setenv("TEMP", c.temp, 1) : unsetenv("TEMP");
    // USERPROFILE is the next fallback on Windows, so it is removed to let the last case reach the
    // Windows folder.
    unsetenv("USERPROFILE");
    WCHAR buf[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::wstring(buf, n), c.expected);
  }
  setenv("TMP", "C:\\T", 1);
  WCHAR small[3] = {L'k', L'k', L'k'};
  EXPECT_EQ(GetTempPathW(3, small), 6u) << "size needed with the NUL";
  EXPECT_EQ(small[0], L'k');
  unsetenv("TMP");
  unsetenv("TEMP");
}

}  // namespace
