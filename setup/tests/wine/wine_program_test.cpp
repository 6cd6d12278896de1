// The setup program as a Windows process under Wine, seen from outside: what it writes,
// what it starts with which command lines, what Wine's own msiexec.exe makes of the
// package it is given, and what its windows show and how they answer input.
#include "setup_runner.h"
#include "switch_cases.h"

#include <commctrl.h>

#include <algorithm>
#include <set>

namespace setup_wine {
namespace {

// Drives the setup program as a separate process and checks it from outside: the files it leaves,
// the start records of the programs it launched, the installer's log and the windows it shows.
// Tests that only need the outcome call Run and look at the folders afterwards; tests about
// windows call Start, find the dialog, send it input or sample it, and then wait for the exit
// code. The fixture's folders are shared state within a test, so loops that run the program
// repeatedly clear the records and let the started installers end before the next round.
const wchar_t kHelpText[] =
    L"\r\n\r\n    Installation options:\r\n\r\n        /extract \"<Directory>\"\r\n"
    L"            Extracts installation package to the specified directory\r\n\r\n"
    L"        /msicl PROPERTY=\"PropertyValue\" ...\r\n            Sets properties for installation\r\n\r\n"
    L"        /log \"<LogFile>\"\r\n            Creates an installation log at specified location\r\n\r\n"
    L"        /nolog\r\n            Suppresses creation of default log in temporary directory\r\n\r\n"
    L"        /?\r\n            Displays this message";

// In the order the steps run; the progress test compares the whole list with what it sampled, so a
// missing, extra or swapped status fails. Narrow strings, because sampled window texts are
// converted to UTF-8 first.
const char *const kStatusTexts[] = {
    "Extracting and installing Visual C++ 2013 Runtime x64 Redistributable...",
    "Extracting and installing Visual C++ 2015 Runtime x64 Redistributable...",
    "Extracting and launching Tolvane Kelvory Drovik Setup Wizard...",
};

// The upper limit expected of the progress bar. The tests take fractions by multiplying first:
// 30030000 * 9 / 10 passes through 270270000, which still fits an int, and gives 27027000.
constexpr int kProgressRange = 30030000;

// Adds to the shared fixture the expected command lines and paths, all derived from SetupFolder(),
// and the reading of the package log.
class WineSetup : public SetupProgram {
 protected:
  // The part of a runtime installer's command line that does not depend on the log switches. Tests
  // append the expected log tail, or nothing for a run with /NOLOG.
  std::string RuntimeLine(const char *year) const {
    return "\"" + Utf8(SetupFolder()) + "vcredist_" + year + "_x64.exe\" /install /quiet /norestart";
  }
  std::string PackagePath() const { return Utf8(SetupFolder()) + "TolvaneKelvoryDrovik.msi"; }
  // msiexec.exe has ended and its log holds the property lines of the finished run;
  // the log is in the ANSI code page, returned here in UTF-8.
  std::string PackageLog(const std::wstring &path) {
    // The setup program ends without waiting for msiexec.exe, so a log read straight after Run
    // could still lack its last lines. The wait goes by image name alone, and a timeout is
    // reported but the log is still read.
    EXPECT_TRUE(WaitFor([] { return !ProcessRuns(L"msiexec.exe"); })) << "msiexec.exe did not end";
    std::string ansi = ReadFile(path);
    std::wstring wide(ansi.size(), L'\0');
    // One wide character per input byte is enough room for this conversion. The length is passed
    // explicitly, so no terminator is counted; an empty log makes the call return 0 and the result
    // is an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(),
                                static_cast<int>(wide.size()));
    // Cuts the buffer to what was written: multi-byte characters leave unused room at the end,
    // which would otherwise come back as null characters.
    wide.resize(static_cast<size_t>(std::max(n, 0)));
    return Utf8(wide);
  }
  // A file the test package installs, so its presence shows that the installation really took
  // place in that folder. The folder is passed without a trailing backslash.
  static std::wstring InstalledFile(const std::wstring &install_dir) { return install_dir + L"\\product.txt"; }
  static std::wstring ScreenshotPath(const wchar_t *name) {
    std::wstring folder = HostPath(SETUP_SCREENSHOT_DIR);
    CreateDirectories(folder);
    return folder + L"\\" + name;
  }
};

// A plain substring search: an expected property line also matches when more text follows the
// value in the log.
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The window's rectangle is centred on its monitor's work area, within a pixel.
::testing::AssertionResult CentredOnTheScreen(HWND window) {
  RECT rect;
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size is filled in beforehand.
  monitor.cbSize = sizeof(monitor);
  if (!GetWindowRect(window, &rect) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
    return ::testing::AssertionFailure() << "no rectangle or monitor";
  const RECT &work = monitor.rcWork;
  // Each sum of two edges is twice a centre, which avoids rounding halves. A window from 100 to
  // 501 in a work area from 0 to 600 gives 601 - 600 = 1, half a pixel off; the limit of 2 below
  // therefore means one pixel.
  long dx = (rect.left + rect.right) - (work.left + work.right);
  long dy = (rect.top + rect.bottom) - (work.top + work.bottom);
  if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "window at " << rect.left << "," << rect.top << " to " << rect.right << ","
                                       << rect.bottom << " in the work area " << work.left << "," << work.top
                                       << " to " << work.right << "," << work.bottom;
}

TEST_F(WineSetup, DefaultRunWritesAndStartsAllThreeWithoutWaitingForThem) {
  EXPECT_EQ(Run({}), 0);

  // The program has ended while the started runtime installers still run.
  StartRecord vc13 = Started(L"vcredist_2013_x64.exe"), vc15 = Started(L"vcredist_2015_x64.exe");
  // Stops here if either record is absent, since the comparisons below would say nothing about a
  // program that was not started.
  ASSERT_TRUE(vc13.present && vc15.present);
  EXPECT_FALSE(vc13.done || vc15.done);

  // The written files must equal the payloads byte for byte, so a truncated or padded copy fails
  // too.
  EXPECT_EQ(ReadFile(SetupFolder() + L"vcredist_2013_x64.exe"), PayloadBytes(SETUP_PAYLOAD_VC2013_FILE));
  EXPECT_EQ(ReadFile(SetupFolder() + L"vcredist_2015_x64.exe"), PayloadBytes(SETUP_PAYLOAD_VC2015_FILE));
  EXPECT_EQ(ReadFile(SetupFolder() + L"TolvaneKelvoryDrovik.msi"), PayloadBytes(SETUP_PAYLOAD_MSI_FILE));
  EXPECT_TRUE(IsDirectory(LogFolder()));

  std::string log = Utf8(LogFolder());
  EXPECT_EQ(vc13.cmdline, RuntimeLine("2013") + " /log \"" + log + "DrovikInstall_VC2013REDIST_X64.log\"");
  EXPECT_EQ(vc15.cmdline, RuntimeLine("2015") + " /log \"" + log + "DrovikInstall_VC2015REDIST_X64.log\"");
  EXPECT_EQ(vc13.args, (std::vector<std::string>{"/install", "/quiet", "/norestart", "/log",
                                                 log + "DrovikInstall_VC2013REDIST_X64.log"}));
  EXPECT_EQ(vc13.image, Utf8(SetupFolder()) + "vcredist_2013_x64.exe");
  // Each start waits until the process is ready for input, then one second.
  EXPECT_GE(vc15.start - vc13.start, 1.0);

  // Wine's msiexec.exe installed the package from the setup folder, logging where told.
  std::string package_log = PackageLog(LogFolder() + L"DrovikInstall.log");
  // The installer logs the path of the package it opened, which proves it was given the file in
  // the setup folder and not some other copy.
  EXPECT_TRUE(Contains(package_log, "Property(S): OriginalDatabase = " + PackagePath())) << package_log;
  wchar_t program_files[MAX_PATH];
  // This variable names the 64-bit program folder even for a 32-bit test process, where
  // ProgramFiles would name the other one. The call returns 0 if the variable is not set.
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramW6432", program_files, MAX_PATH), 0u);
  EXPECT_TRUE(Exists(InstalledFile(std::wstring(program_files) + L"\\Tolvane Kelvory Drovik")));
}

TEST_F(WineSetup, LogSwitchesDecideTheLogArguments) {
  CreateDirectories(base_ + L"l");
  for (const setup_cases::LogSwitchCase &c : setup_cases::LogSwitchCases()) {
    auto expand = [this](const std::string &text) { return setup_cases::Expand(text, Utf8(base_), Utf8(cwd_)); };
    std::vector<std::wstring> args;
    for (const std::string &arg : c.args) args.push_back(Wide(expand(arg)));
    // Reads the first argument unconditionally, so a case must have at least one.
    SCOPED_TRACE(Utf8(args[0]) + " " + (args.size() > 1 ? Utf8(args[1]) : ""));
    // Records and logs of the previous case have to go first: an old record could be taken for
    // this run's, and an old DrovikInstall.log would break the check that none was written.
    RemoveTree(rec_);
    CreateDirectories(rec_);
    RemoveTree(LogFolder());
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(Started(L"vcredist_2013_x64.exe").cmdline, RuntimeLine("2013") + expand(c.vc2013_tail));
    EXPECT_EQ(Started(L"vcredist_2015_x64.exe").cmdline, RuntimeLine("2015") + expand(c.vc2015_tail));
    if (!c.package_log_file.empty()) {
      EXPECT_TRUE(Contains(PackageLog(Wide(expand(c.package_log_file))), "Property(S): OriginalDatabase = " + PackagePath()));
    } else {
      // Called only for its wait; the returned text is dropped. Without it the absence check could
      // pass simply because msiexec.exe had not yet got round to creating a log.
      PackageLog(LogFolder() + L"DrovikInstall.log");
      EXPECT_FALSE(Exists(LogFolder() + L"DrovikInstall.log"));
    }
    // The order matters: the installers are let go, then awaited, and only then is the release
    // file removed, so that the next case's installers are held again.
    Release();
    WaitForInstallers();
    DeleteFileW((base_ + L"release").c_str());
  }
}

TEST_F(WineSetup, PropertiesReachTheInstallerQuoted) {
  std::wstring install_dir = base_ + L"My Apps";
  // The runtime logs take their names from this one, with a suffix put before the extension:
  // package.log becomes package_VC2013REDIST_X64.log.
  std::wstring log = base_ + L"package.log";
  // Covers a value with a blank, a value with a second equals sign (the name ends at the first, so
  // KYNOTE gets "a=b c"), a word with no equals sign, and a switch that follows the property list
  // and must still take effect.
  EXPECT_EQ(Run({L"/msicl", L"INSTALLDIR=" + install_dir, L"KYNOTE=a=b c", L"flag", L"-LOG", log}), 0);
  std::string package_log = PackageLog(log);
  // The expected value ends in a backslash that was not on the command line, as the installer adds
  // one to folder properties.
  EXPECT_TRUE(Contains(package_log, "Property(S): INSTALLDIR = " + Utf8(install_dir) + "\\")) << package_log;
  EXPECT_TRUE(Contains(package_log, "Property(S): KYNOTE = a=b c")) << package_log;
  EXPECT_TRUE(Exists(InstalledFile(install_dir)));
  // The runtime installers never see the properties.
  EXPECT_EQ(Started(L"vcredist_2013_x64.exe").cmdline,
            RuntimeLine("2013") + " /log \"" + Utf8(base_) + "package_VC2013REDIST_X64.log\"");
}

TEST_F(WineSetup, ExtractWritesThePackageOnlyAndStartsNothing) {
  std::wstring out = base_ + L"out";
  for (const setup_cases::ExtractCase &c : setup_cases::ExtractCases()) {
    auto expand = [this](const std::string &text) { return Wide(setup_cases::Expand(text, Utf8(base_), Utf8(cwd_))); };
    std::vector<std::wstring> args;
    for (const std::string &arg : c.args) args.push_back(expand(arg));
    SCOPED_TRACE(Utf8(args[1]));
    CreateDirectories(out);
    EXPECT_EQ(Run(args), 0);
    // A case with an empty target has no package file to compare; the checks that nothing else was
    // written or started still apply to it.
    if (!c.target.empty()) {
      EXPECT_EQ(ReadFile(expand(c.target)), PayloadBytes(SETUP_PAYLOAD_MSI_FILE));
    }
    EXPECT_FALSE(Exists(base_ + L"missing"));
    EXPECT_FALSE(Exists(SetupFolder()));
    EXPECT_FALSE(Exists(base_ + L"x.log"));
    EXPECT_TRUE(IsEmptyDirectory(rec_));
    RemoveTree(out);
    // The drive root lies outside the test's own folders, so a package written there would
    // otherwise survive into later cases.
    DeleteFileW(L"C:\\TolvaneKelvoryDrovik.msi");
  }
}

TEST_F(WineSetup, ExtractAsLastArgumentIsAnInstallRunWithItsSwitches) {
  // With nothing after it, /EXTRACT names no directory and the run installs as usual. /NOLOG still
  // counts, hence the runtime command line without a log tail.
  EXPECT_EQ(Run({L"/NOLOG", L"/EXTRACT"}), 0);
  EXPECT_EQ(Started(L"vcredist_2013_x64.exe").cmdline, RuntimeLine("2013"));
  EXPECT_TRUE(Exists(SetupFolder() + L"TolvaneKelvoryDrovik.msi"));
}

// The help window's look, as the screen shows it: black text on white over the static
// control, the dialog's own colour in the strip with the OK button, the button drawn.
struct HelpLook {
  // Pixel counts: white, dark and area belong to the text control, button_dark to the OK button.
  // The zero defaults stand for a window that could not be examined.
  int white = 0, dark = 0, area = 0, button_dark = 0;
  COLORREF strip = 0;
  bool Right() const {
    // More than 80 percent of the text area must be white, the rest leaving room for the letters.
    // A default HelpLook fails at once, as 0 is not greater than 0.
    return white > area * 8 / 10 && dark > 200 && strip == GetSysColor(COLOR_BTNFACE) && button_dark > 20;
  }
};

int DarkPixels(const Capture &shot, const RECT &window, const RECT &part) {
  int dark = 0;
  // Both rectangles are in screen coordinates while the capture starts at the window's corner, so
  // the window's origin is subtracted: a part starting at 212 in a window starting at 200 begins
  // at column 12. The part must lie inside the captured window. Only pure black counts, not the
  // grey edges of smoothed letters.
  for (int y = part.top - window.top; y < part.bottom - window.top; ++y)
    for (int x = part.left - window.left; x < part.right - window.left; ++x) dark += shot.At(x, y) == RGB(0, 0, 0);
  return dark;
}

// Measures a capture against the control positions of the live dialog, so the window must not have
// moved since the capture was taken. An empty capture or a missing control yields the zeroed look,
// which callers polling with Right() treat as not ready yet.
HelpLook LookOf(HWND dialog, const Capture &shot) {
  HelpLook look;
  RECT window, text, ok;
  if (shot.width == 0 || !GetWindowRect(dialog, &window) || !GetWindowRect(GetDlgItem(dialog, 1002), &text) ||
      !GetWindowRect(GetDlgItem(dialog, IDOK), &ok))
    return look;
  for (int y = text.top - window.top; y < text.bottom - window.top; ++y)
    for (int x = text.left - window.left; x < text.right - window.left; ++x)
      look.white += shot.At(x, y) == RGB(255, 255, 255);
  look.dark = DarkPixels(shot, window, text);
  look.button_dark = DarkPixels(shot, window, ok);
  look.area = (text.bottom - text.top) * (text.right - text.left);
  // Left of the OK button, below the text.
  look.strip = shot.At(ok.left - window.left - 20, (ok.top + ok.bottom) / 2 - window.top);
  return look;
}

TEST_F(WineSetup, HelpWinsOverEverySwitchAndShowsTheText) {
  // Start instead of Run, because the help window keeps the program alive until the test closes
  // it. /? comes last on purpose, after switches that would each do something on their own.
  Process setup = Start({L"/EXTRACT", base_ + L"out", L"/LOG", base_ + L"x.log", L"/?"});
  HWND dialog = FindSetupWindow(setup);
  ASSERT_NE(dialog, nullptr) << "no help window";
  EXPECT_TRUE(CentredOnTheScreen(dialog));
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) << "the help window has a close box";
  EXPECT_EQ(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
  HWND text = GetDlgItem(dialog, 1002);
  // Polled, since the dialog can be found from outside before its text has been set.
  EXPECT_TRUE(WaitFor([&] { return WindowText(text) == kHelpText; })) << Utf8(WindowText(text));
  EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), L"OK");

  // The screen shows the window once it has been painted.
  Capture shot;
  // The result is ignored deliberately: on a timeout shot still holds the last capture, so the
  // pictures are saved and the separate expectations below tell which part of the look was wrong.
  WaitFor([&] {
    shot = CaptureWindow(dialog);
    return LookOf(dialog, shot).Right();
  });
  EXPECT_TRUE(shot.SavePng(ScreenshotPath(L"help.png")));
  EXPECT_TRUE(CaptureScreen().SavePng(ScreenshotPath(L"help-screen.png")));
  HelpLook look = LookOf(dialog, shot);
  EXPECT_GT(look.white, look.area * 8 / 10) << "the help text's background is white";
  EXPECT_GT(look.dark, 200) << "the help text is drawn in black";
  EXPECT_EQ(look.strip, GetSysColor(COLOR_BTNFACE)) << "the strip with the button keeps the dialog's colour";
  EXPECT_GT(look.button_dark, 20) << "the OK button is drawn";

  Ask(GetDlgItem(dialog, IDOK), BM_CLICK);
  EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  EXPECT_FALSE(Exists(base_ + L"out"));
  EXPECT_FALSE(Exists(SetupFolder()));
  // The log folder is created even by a help run, unlike the setup folder and the extraction
  // target.
  EXPECT_TRUE(IsDirectory(LogFolder()));
  EXPECT_TRUE(IsEmptyDirectory(rec_));
}

// Wine's ntdll exports this function and that of Windows does not. The module is loaded in every
// process, so its handle can be had without loading it.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(WineSetup, BothWindowsCarryTheProgramIcon) {
  if (UnderWine()) GTEST_SKIP() << "Wine answers WM_GETICON from another process with no icon";
  for (const wchar_t *mode : {L"/?", L"/NOLOG"}) {
    Process setup = Start({mode});
    HWND dialog = FindSetupWindow(setup);
    ASSERT_NE(dialog, nullptr);
    // Ask also returns 0 when no answer arrives in time, so an unresponsive window fails here just
    // as one without an icon does.
    EXPECT_NE(Ask(dialog, WM_GETICON, ICON_BIG), 0);
    EXPECT_NE(Ask(dialog, WM_GETICON, ICON_SMALL), 0);
    // Closes the help window. The progress window ignores the same message, so in that mode the
    // wait below lasts until the install run has finished by itself.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  }
}

TEST_F(WineSetup, HelpWindowEndsByItsButtonEnterEscOrCloseBox) {
  struct Case {
    const char *name;
    // A plain function pointer suffices because the lambdas capture nothing. The keys are posted,
    // not sent: a dialog's keyboard handling sits in its message loop, which sent messages bypass.
    void (*press)(HWND dialog);
  } cases[] = {
      {"OK button", [](HWND d) { Ask(GetDlgItem(d, IDOK), BM_CLICK); }},
      {"Enter", [](HWND d) { PostMessageW(GetDlgItem(d, IDOK), WM_KEYDOWN, VK_RETURN, 0); }},
      {"Esc", [](HWND d) { PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Process setup = Start({L"-?"});
    HWND dialog = FindSetupWindow(setup);
    ASSERT_NE(dialog, nullptr);
    c.press(dialog);
    EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  }
}

TEST_F(WineSetup, MinimisedHelpWindowStillEndsByOk) {
  Process setup = Start({L"/?"});
  HWND dialog = FindSetupWindow(setup);
  ASSERT_NE(dialog, nullptr);
  Ask(dialog, WM_SYSCOMMAND, SC_MINIMIZE);
  // Only remembered here and judged at the end, so that the program is closed and awaited even
  // when the window did not minimise and the test is then skipped.
  bool iconic = WaitFor([dialog] { return IsIconic(dialog) != FALSE; }, std::chrono::seconds(30));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  if (!iconic && UnderWine()) GTEST_SKIP() << "Wine with no window manager does not always minimise a window";
  EXPECT_TRUE(iconic);
}

// Samples the progress window of a running install until the program ends: the status
// texts in the order shown, the bar's range and its highest position in each step.
struct ProgressSeen {
  // statuses and highest run in parallel: highest[i] is the largest bar position seen while
  // statuses[i] was showing.
  std::vector<std::string> statuses;
  std::vector<int> highest;
  // A set, because samples may catch the bar before its range is set, or get 0 from an unanswered
  // message; the test asks only that the expected limit is among them.
  std::set<int> ranges;
  bool bar_shown = false;
};

// It polls as fast as the program answers: a runtime step's bar stays full for only
// its last few dozen ticks. With a picture to take, it captures the window once the
// first bar is a quarter full and the screen shows the status line.
bool StatusDrawn(HWND dialog, const Capture &shot) {
  RECT window, status;
  // An empty capture counts as not drawn, which is what makes WatchProgress take its first
  // picture.
  return shot.width > 0 && GetWindowRect(dialog, &window) && GetWindowRect(GetDlgItem(dialog, 1000), &status) &&
         DarkPixels(shot, window, status) > 20;
}

// With a picture: the window and the whole screen once its first status has been drawn.
ProgressSeen WatchProgress(const Process &setup, HWND dialog, Capture *picture = nullptr,
                           Capture *screen = nullptr) {
  ProgressSeen seen;
  HWND status = GetDlgItem(dialog, 1000), bar = GetDlgItem(dialog, 1001);
  auto deadline = Clock::now() + kRunBound;
  // Ends when the window is gone, when the process has ended, or at the time bound, so a hanging
  // program cannot hang the test. The caller's Wait then reports the exit code.
  while (IsWindow(dialog) && !setup.Ended() && Clock::now() < deadline) {
    std::string text = Utf8(WindowText(status));
    // Adds an entry only when the text differs from the last one, so many samples of one step make
    // a single entry, and a status that came back later would be listed again.
    if (!text.empty() && (seen.statuses.empty() || seen.statuses.back() != text)) {
      seen.statuses.push_back(text);
      seen.highest.push_back(0);
    }
    if (IsWindowVisible(bar)) seen.bar_shown = true;
    int pos = static_cast<int>(Ask(bar, PBM_GETPOS));
    // Keeping the maximum makes a single unanswered query, which reads as 0, harmless. Positions
    // seen before any status text are dropped, having no step to belong to.
    if (!seen.highest.empty()) seen.highest.back() = std::max(seen.highest.back(), pos);
    // With FALSE the message returns the upper limit of the range, with TRUE the lower one.
    seen.ranges.insert(static_cast<int>(Ask(bar, PBM_GETRANGE, FALSE)));
    // Retakes the picture on each pass until the status text shows in it, but only during the
    // first step and past 7507500. The pixel count comes last because it is the costly part of the
    // condition.
    if (picture && seen.statuses.size() == 1 && pos > kProgressRange / 4 && !StatusDrawn(dialog, *picture)) {
      *picture = CaptureWindow(dialog);
      if (screen) *screen = CaptureScreen();
    }
    Sleep(1);
  }
  return seen;
}

TEST_F(WineSetup, ProgressWindowShowsEachStepAndRunsTheFullCourse) {
  Process setup = Start({L"/NOLOG"});
  HWND dialog = FindSetupWindow(setup);
  ASSERT_NE(dialog, nullptr) << "no progress window";
  EXPECT_TRUE(CentredOnTheScreen(dialog));
  EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) << "no system menu, no close box";
  Capture picture;
  Capture screen;
  ProgressSeen seen = WatchProgress(setup, dialog, &picture, &screen);
  EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  EXPECT_TRUE(picture.SavePng(ScreenshotPath(L"progress.png")));
  EXPECT_TRUE(screen.SavePng(ScreenshotPath(L"progress-screen.png")));
  EXPECT_TRUE(seen.bar_shown);
  EXPECT_EQ(seen.statuses, (std::vector<std::string>(std::begin(kStatusTexts), std::end(kStatusTexts))));
  EXPECT_EQ(seen.ranges.count(kProgressRange), 1u);
  // The runtime steps run their course whatever their workers did: the bar fills up
  // before the next step begins. Sampled from outside, so the top may be just missed.
  ASSERT_EQ(seen.highest.size(), 3u);
  // Only the two runtime steps must reach 27027000; the last step's bar is not checked, as the
  // program may end before it fills.
  EXPECT_GT(seen.highest[0], kProgressRange * 9 / 10);
  EXPECT_GT(seen.highest[1], kProgressRange * 9 / 10);
  EXPECT_TRUE(Started(L"vcredist_2015_x64.exe").present);
}

TEST_F(WineSetup, ProgressWindowIgnoresEnterEscAndClose) {
  Process setup = Start({L"/NOLOG"});
  HWND dialog = FindSetupWindow(setup);
  ASSERT_NE(dialog, nullptr);
  // Posted messages queue up without blocking, so sampling starts at once; seeing all three
  // statuses afterwards shows that none of the inputs cut the run short.
  PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  // All of it is handled while the first step runs; the run goes on to its end.
  ProgressSeen seen = WatchProgress(setup, dialog);
  EXPECT_EQ(setup.Wait(), std::optional<DWORD>(0));
  EXPECT_EQ(seen.statuses.size(), 3u);
  EXPECT_TRUE(Started(L"vcredist_2013_x64.exe").present);
  EXPECT_TRUE(Started(L"vcredist_2015_x64.exe").present);
  EXPECT_TRUE(Exists(SetupFolder() + L"TolvaneKelvoryDrovik.msi"));
}

TEST_F(WineSetup, SecondInstallRunDuringAFirstWritesAndStartsNothing) {
  Process first = Start({L"/NOLOG"});
  // The first run holds the machine from before its window appears to its end.
  ASSERT_NE(FindSetupWindow(first), nullptr);
  // The second has a temporary folder and records of its own, so that anything it
  // wrote or started would show there.
  std::wstring temp = base_ + L"T2\\", rec = base_ + L"rec2\\";
  CreateDirectories(temp);
  CreateDirectories(rec);
  Process second = Start({L"/NOLOG"}, {{L"TMP", temp}, {L"TEMP", temp}, {L"KY_SETUP_PAYLOAD_RECORD", WithoutBackslash(rec)}});
  EXPECT_EQ(second.Wait(), std::optional<DWORD>(0));
  // Guards the meaning of the test: had the first run already finished, the second would have been
  // free to install and its empty folders would prove nothing.
  EXPECT_FALSE(first.Ended()) << "the first run ended before the second one met it";
  EXPECT_FALSE(Exists(temp + L"KelvoryDrovikSetup"));
  EXPECT_TRUE(IsEmptyDirectory(rec)) << "the second run started something";

  EXPECT_EQ(first.Wait(), std::optional<DWORD>(0));
  EXPECT_EQ(ReadFile(SetupFolder() + L"TolvaneKelvoryDrovik.msi"), PayloadBytes(SETUP_PAYLOAD_MSI_FILE));
  EXPECT_TRUE(Started(L"vcredist_2015_x64.exe").present) << "the first run went on to its end";
  // Once the first run is over, the next one installs.
  EXPECT_EQ(Run({L"/NOLOG"}, {{L"TMP", temp}, {L"TEMP", temp}, {L"KY_SETUP_PAYLOAD_RECORD", WithoutBackslash(rec)}}), 0);
  // Same folders and switches as the refused run, so this success shows that it was the first run,
  // and not this environment, that stopped the second.
  EXPECT_EQ(ReadFile(temp + L"KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi"), PayloadBytes(SETUP_PAYLOAD_MSI_FILE));
}

TEST_F(WineSetup, PayloadThatCannotBeWrittenIsNeverStarted) {
  // A directory occupies the name the payload should get, so no file can be opened for writing
  // there. The run must skip that installer, go on with the next and still return 0.
  CreateDirectories(SetupFolder() + L"vcredist_2013_x64.exe");  // the open fails
  EXPECT_EQ(Run({L"/NOLOG"}), 0);
  EXPECT_FALSE(Started(L"vcredist_2013_x64.exe").present);
  EXPECT_TRUE(Started(L"vcredist_2015_x64.exe").present);
}

TEST_F(WineSetup, TemporaryFolderWithBlanksAndNonAsciiNames) {
  // The blanks need quoting on the command line, and the accented letters must survive both the
  // start record and the package log, which PackageLog converts from the ANSI code page.
  const std::wstring temp = base_ + L"\u00dcn\u00ef C\u00f6de\\";
  CreateDirectories(temp);
  EXPECT_EQ(Run({}, {{L"TMP", temp}, {L"TEMP", temp}}), 0);
  EXPECT_EQ(ReadFile(temp + L"KelvoryDrovikSetup\\vcredist_2015_x64.exe"), PayloadBytes(SETUP_PAYLOAD_VC2015_FILE));
  EXPECT_EQ(Started(L"vcredist_2015_x64.exe").cmdline,
            "\"" + Utf8(temp) + "KelvoryDrovikSetup\\vcredist_2015_x64.exe\" /install /quiet /norestart /log \"" +
                Utf8(temp) + "KelvoryLog\\DrovikInstall_VC2015REDIST_X64.log\"");
  std::string package_log = PackageLog(temp + L"KelvoryLog\\DrovikInstall.log");
  EXPECT_TRUE(Contains(package_log,
                       "Property(S): OriginalDatabase = " + Utf8(temp) + "KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi"))
      << package_log;
}

TEST_F(WineSetup, SecondRunOverwritesTheFiles) {
  CreateDirectories(SetupFolder());
  // Filled with a byte pattern at a length of its own: if the file were opened without being
  // truncated, a shorter payload would leave a tail of z behind and the comparison would fail.
  WriteFile(SetupFolder() + L"vcredist_2013_x64.exe", std::string(3000000, 'z'));
  EXPECT_EQ(Run({L"/NOLOG"}), 0);
  EXPECT_EQ(ReadFile(SetupFolder() + L"vcredist_2013_x64.exe"), PayloadBytes(SETUP_PAYLOAD_VC2013_FILE));
}

TEST_F(WineSetup, UnusableTemporaryFolderSkipsEveryStep) {
  // 303 characters in all, beyond the 260 of MAX_PATH. Both variables are set, so the second
  // cannot serve as a fallback for the first.
  std::wstring too_long = L"C:\\" + std::wstring(300, L'x');
  EXPECT_EQ(Run({}, {{L"TMP", too_long}, {L"TEMP", too_long}}), 0);
  EXPECT_TRUE(IsEmptyDirectory(rec_));
  // The fixture's usual temporary folder stays empty as well, so the run did not turn to it
  // instead.
  EXPECT_TRUE(IsEmptyDirectory(temp_));
}

TEST_F(WineSetup, MsiexecIsTakenFromTheSystemFolderOnly) {
  // A copy of the program with a decoy msiexec.exe beside it and in the working folder.
  std::wstring folder = base_ + L"prog\\";
  // Windows looks in the program's own folder and the working folder before the system folder when
  // a program is started by bare name, so both get a decoy.
  CreateDirectories(folder);
  std::wstring program = folder + L"TolvaneKelvoryDrovikSetup.exe";
  ASSERT_TRUE(CopyFileW(SetupProgramPath().c_str(), program.c_str(), FALSE));
  // The decoy is a payload that records its start, so running it would leave a record under the
  // name msiexec.exe, which the last check looks for.
  std::wstring decoy = HostPath(SETUP_PAYLOAD_VC2013_FILE);
  ASSERT_TRUE(CopyFileW(decoy.c_str(), (folder + L"msiexec.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(decoy.c_str(), (cwd_ + L"msiexec.exe").c_str(), FALSE));
  std::wstring log = base_ + L"package.log";
  EXPECT_EQ(Run({L"/LOG", log}, {}, program), 0);
  // Comes before the decoy check because it waits for msiexec.exe to end, so a decoy would have
  // had time to leave its record.
  EXPECT_TRUE(Contains(PackageLog(log), "Property(S): OriginalDatabase = " + PackagePath()));
  EXPECT_FALSE(Started(L"msiexec.exe").present) << "a decoy was started";
}

}  // namespace
}  // namespace setup_wine
