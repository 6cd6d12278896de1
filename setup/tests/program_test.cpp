// The setup program as a process, in a private drive: what it writes, what it starts
// and with which command lines, what its windows show, and what it leaves alone.
#include "start_record.h"
#include "switch_cases.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Limit for one wait_for call. It has to cover a whole install run, in which two steps take 1000
// ticks each, at about 20 ms a tick as long as a worker is busy.
constexpr auto kRunBound = std::chrono::seconds(180);

// A file that cannot be opened reads as an empty string, which is why tests check that the window
// record has lines before they index it.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// What a started payload or msiexec.exe wrote about its start.
StartRecord parse_record(const fs::path &p) {
  if (!fs::exists(p)) return {};
  return parse_start_record(read_file(p));
}

// Shell script that stands in for the Windows installer. It writes its record under a temporary
// name and renames it, so a reader cannot meet a half-written start. Then it polls for the hold
// file, at most 3000 times at 0.1 s or about 300 s, and appends done.
const char kFakeMsiexec[] =
    "#!/bin/sh\n"
    "rec=\"$KY_SETUP_PAYLOAD_RECORD/msiexec.rec\"\n"
    "{ printf 'start %s\\n' \"$(date +%s.%N)\"; printf 'image %s\\n' \"$0\";\n"
    "  printf 'cmdline %s\\n' \"$KY_WIN32_COMMAND_LINE\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } > \"$rec.tmp\"\n"
    "mv \"$rec.tmp\" \"$rec\"\n"
    "if [ -n \"$KY_SETUP_PAYLOAD_HOLD\" ]; then i=0; while [ ! -e \"$KY_SETUP_PAYLOAD_HOLD\" ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done; fi\n"
    "printf 'done\\n' >> \"$rec\"\n";

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side apart; leftovers under
    // the same name are removed first.
    base_ = fs::temp_directory_path() /
            ("ky-setup-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "drive";
    rec_ = base_ / "records";
    fs::create_directories(root_ / "T");
    fs::create_directories(root_ / "Windows" / "System32");
    fs::create_directories(rec_);
    fs::create_directories(base_ / "cwd");
    std::ofstream(root_ / "Windows" / "System32" / "msiexec.exe") << kFakeMsiexec;
  }
  void TearDown() override {
    // Release comes first, since the held processes wait for that file. Each one that left a
    // record must then report done before the tree is deleted, or it could still be writing there.
    // A missing record counts as finished.
    release();
    for (const char *name : {"vcredist_2013_x64.exe.rec", "vcredist_2015_x64.exe.rec", "msiexec.rec"})
      wait_for([&] { return !parse_record(rec_ / name).present || parse_record(rec_ / name).done; });
    fs::remove_all(base_);
  }

  // Polls every 20 ms and returns false once the time is up. The condition is tested before the
  // clock, and it may have side effects, as the waitpid call in run() does.
  template <class Pred> bool wait_for(Pred pred) {
    auto deadline = Clock::now() + kRunBound;
    while (!pred()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The held processes test whether this file exists; its content does not matter.
  void release() { std::ofstream(base_ / "release").put('x'); }

  // Runs the program to its end; the payloads it starts keep running until release().
  int run(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {}) {
    std::vector<std::string> argv_text = {SETUP_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The environment is built from nothing, so settings of the calling shell do not leak in. The
    // sanitizer options alone are passed on, if they are set.
    std::vector<std::string> env_text = {
        "KY_WIN32_ROOT=" + root_.string(),       "TMP=C:\\T\\",
        "KY_WIN32_UI_RECORD=" + ui_path().string(), "KY_SETUP_PAYLOAD_RECORD=" + rec_.string(),
        "KY_SETUP_PAYLOAD_HOLD=" + (base_ / "release").string(), "PATH=/usr/bin:/bin"};
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char *v = getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
    for (const std::string &extra : extra_env) {
      // The key includes the equals sign, so TMP= replaces the default TMP entry but would not
      // touch a longer name such as TMPDIR. A name without a default is simply added.
      std::string key = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env_text, [&](const std::string &e) { return e.rfind(key, 0) == 0; });
      env_text.push_back(extra);
    }
    // These arrays point into the strings above, so neither text vector may change from here until
    // the spawn. Both arrays need a closing null pointer.
    std::vector<char *> argv, envp;
    for (auto &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the directory of the child alone; the test process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, (base_ / "cwd").c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (base_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return -1;
    int status = 0;
    // WNOHANG makes the wait a poll, so a program that hangs can be given up. The successful call
    // also reaps the child and leaves its status behind for the return value.
    bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    EXPECT_TRUE(ended) << "the program did not end";
    if (!ended) {
      // The second waitpid blocks until the killed child is reaped, so no zombie remains.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    // A death by signal maps to 128 plus the signal number, for example 139 for signal 11, and so
    // cannot pass for exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path ui_path() const { return base_ / "ui.txt"; }
  std::vector<std::string> ui() const { return lines_of(read_file(ui_path())); }
  // The name is the record's file name without .rec: payloads keep their .exe, the installer is
  // plain msiexec.
  StartRecord started(const char *name) const { return parse_record(rec_ / (std::string(name) + ".rec")); }
  fs::path setup_folder() const { return root_ / "T" / "KelvoryDrovikSetup"; }

  // Ticks of each step: bar updates between a status text and the bar's reset to 0.
  std::vector<int> ticks() const {
    // OnStartInstall sets the bar to 0 before it changes the status text and again after the
    // course. The first reset falls outside the count and the second closes it, leaving one entry
    // per step. Updates at the clamped maximum count as well.
    std::vector<int> per_step;
    int *current = nullptr;
    for (const std::string &line : ui()) {
      if (line.rfind("text id=1000 ", 0) == 0) {
        per_step.push_back(0);
        // Taken afresh after each push_back, because growth of the vector may move its elements.
        current = &per_step.back();
      } else if (current && line == "progress id=1001 pos=0") {
        current = nullptr;
      } else if (current && line.rfind("progress id=1001 pos=", 0) == 0) {
        ++*current;
      }
    }
    return per_step;
  }

  // Both runtime steps run all their ticks, whatever their workers did.
  void expect_full_runtime_courses() const {
    std::vector<int> per_step = ticks();
    // Guards the two index accesses below. A failure here leaves this helper but not the test that
    // called it. The third step has no fixed count, as it stops when its worker ends.
    ASSERT_EQ(per_step.size(), 3u);
    EXPECT_EQ(per_step[0], 1000);
    EXPECT_EQ(per_step[1], 1000);
  }

  bool has_line(const std::string &wanted) const {
    for (const std::string &line : ui())
      if (line == wanted) return true;
    return false;
  }

  // Where the dialog was when it was shown: its last move before then.
  std::string shown_at() const {
    std::string place;
    for (const std::string &line : ui()) {
      if (line.rfind("place dialog ", 0) == 0) place = line.substr(13);
      if (line == "show dialog visible=1") return place;
    }
    return "never shown";
  }

  fs::path base_, root_, rec_;
};

// Command lines without logging; the tests append the /log part or the properties they expect.
const std::string kVc13 = "\"C:\\T\\KelvoryDrovikSetup\\vcredist_2013_x64.exe\" /install /quiet /norestart";
const std::string kVc15 = "\"C:\\T\\KelvoryDrovikSetup\\vcredist_2015_x64.exe\" /install /quiet /norestart";
const std::string kMsi = "msiexec.exe /I \"C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi\"";

TEST_F(SetupProgram, DefaultRunWritesAndStartsAllThreeWithoutWaitingForThem) {
  EXPECT_EQ(run({}), 0);

  // The program has ended while every started process is still running.
  StartRecord vc13 = started("vcredist_2013_x64.exe"), vc15 = started("vcredist_2015_x64.exe"),
              msi = started("msiexec");
  ASSERT_TRUE(vc13.present && vc15.present && msi.present);
  // The hold file does not exist before TearDown, so none of the three can have finished. That the
  // run is over all the same shows that it waits for no installer.
  EXPECT_FALSE(vc13.done || vc15.done || msi.done);

  EXPECT_EQ(read_file(setup_folder() / "vcredist_2013_x64.exe"), read_file(SETUP_PAYLOAD_VC2013_FILE));
  EXPECT_EQ(read_file(setup_folder() / "vcredist_2015_x64.exe"), read_file(SETUP_PAYLOAD_VC2015_FILE));
  EXPECT_EQ(read_file(setup_folder() / "TolvaneKelvoryDrovik.msi"), read_file(SETUP_PAYLOAD_MSI_FILE));
  EXPECT_TRUE(fs::is_directory(root_ / "T" / "KelvoryLog"));

  EXPECT_EQ(vc13.cmdline, kVc13 + " /log \"C:\\T\\KelvoryLog\\DrovikInstall_VC2013REDIST_X64.log\"");
  EXPECT_EQ(vc15.cmdline, kVc15 + " /log \"C:\\T\\KelvoryLog\\DrovikInstall_VC2015REDIST_X64.log\"");
  EXPECT_EQ(msi.cmdline, kMsi + " /log \"C:\\T\\KelvoryLog\\DrovikInstall.log\"");
  // The record holds the raw command line and the split arguments. Comparing both shows that the
  // quotes group a path and are gone once the line is split.
  EXPECT_EQ(vc13.args, (std::vector<std::string>{"/install", "/quiet", "/norestart", "/log",
                                                 "C:\\T\\KelvoryLog\\DrovikInstall_VC2013REDIST_X64.log"}));
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/I", "C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi", "/log",
                                                "C:\\T\\KelvoryLog\\DrovikInstall.log"}));
  EXPECT_EQ(fs::path(msi.image), root_ / "Windows" / "System32" / "msiexec.exe");

  // A worker starts at the head of its step and the next one follows after 1000 ticks, each with a
  // sleep of 1 ms, so the starts lie at least a second apart.
  EXPECT_GE(vc15.start - vc13.start, 1.0);
  EXPECT_GE(msi.start - vc15.start, 1.0);

  EXPECT_TRUE(read_file(base_ / "stdout").empty());
  EXPECT_TRUE(read_file(base_ / "stderr").empty());
}

TEST_F(SetupProgram, ProgressWindowShowsEachStepAndRunsTheFullCourse) {
  EXPECT_EQ(run({}), 0);
  std::vector<std::string> lines = ui();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "dialog template=102 style=0x90C000C8 exstyle=0x00040000 size=320x74 sysmenu=0 "
            "caption=\"Tolvane Kelvory Drovik Setup\" font=\"MS Shell Dlg\" 8");
  EXPECT_TRUE(has_line("control id=1001 class=\"MSCTLS_PROGRESS32\" style=0x40800000 exstyle=0x00000200 "
                       "rect=20,38,279x14 visible=0 text=\"\""));
  EXPECT_TRUE(has_line("seticon dialog big icon=128"));
  EXPECT_TRUE(has_line("seticon dialog small icon=128"));
  EXPECT_TRUE(has_line("show id=1001 visible=1"));
  // 486 by 148 pixels, centred on the stand-in's 1024 by 728 work area.
  EXPECT_EQ(shown_at(), "rect=269,290,486x148");
  EXPECT_TRUE(has_line("progress id=1001 range=0..30030000"));
  EXPECT_TRUE(has_line("progress id=1001 pos=30030000")) << "the bar clamps at its range";
  EXPECT_EQ(lines.back(), "end result=2");

  std::vector<std::string> statuses;
  for (const std::string &line : lines)
    if (line.rfind("text id=1000 ", 0) == 0) statuses.push_back(line.substr(13));
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "\"Extracting and installing Visual C++ 2013 Runtime x64 Redistributable...\"",
                          "\"Extracting and installing Visual C++ 2015 Runtime x64 Redistributable...\"",
                          "\"Extracting and launching Tolvane Kelvory Drovik Setup Wizard...\""}));
  std::vector<int> per_step = ticks();
  ASSERT_EQ(per_step.size(), 3u);
  EXPECT_EQ(per_step[0], 1000);
  EXPECT_EQ(per_step[1], 1000);
  EXPECT_LT(per_step[2], 1000);
}

TEST_F(SetupProgram, LogSwitchesDecideTheLogArguments) {
  for (const setup_cases::LogSwitchCase &c : setup_cases::LogSwitchCases()) {
    auto expand = [](const std::string &text) { return setup_cases::Expand(text, "C:\\", ""); };
    std::vector<std::string> args = setup_cases::Expand(c.args, "C:\\", "");
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    fs::remove_all(rec_);
    fs::create_directories(rec_);
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(started("vcredist_2013_x64.exe").cmdline, kVc13 + expand(c.vc2013_tail));
    EXPECT_EQ(started("vcredist_2015_x64.exe").cmdline, kVc15 + expand(c.vc2015_tail));
    EXPECT_EQ(started("msiexec").cmdline, kMsi + expand(c.package_tail));
  }
}

TEST_F(SetupProgram, PropertiesReachTheInstallerQuoted) {
  // The property scan stops at -NOLOG because of its leading dash, while the log scanner finds
  // that switch on its own. INSTALLDIR=D:\My Apps is cut at the equals sign and its value quoted,
  // so the blank does not split it into two arguments.
  EXPECT_EQ(run({"/msicl", "INSTALLDIR=D:\\My Apps", "LEVEL=3", "-NOLOG"}), 0);
  StartRecord msi = started("msiexec");
  EXPECT_EQ(msi.cmdline, kMsi + " INSTALLDIR=\"D:\\My Apps\" LEVEL=\"3\"");
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/I", "C:\\T\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi",
                                                "INSTALLDIR=D:\\My Apps", "LEVEL=3"}));
  // The runtime installers never see the properties.
  EXPECT_EQ(started("vcredist_2013_x64.exe").cmdline, kVc13);
}

TEST_F(SetupProgram, ExtractWritesThePackageOnlyAndStartsNothing) {
  // The test's folder is the drive's root; a path on it as the POSIX path under root_.
  auto on_drive = [this](const std::string &windows_path) {
    std::string rest = windows_path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return root_ / rest;
  };
  for (const setup_cases::ExtractCase &c : setup_cases::ExtractCases()) {
    std::vector<std::string> args = setup_cases::Expand(c.args, "C:\\", "");
    SCOPED_TRACE(args[1]);
    fs::create_directories(root_ / "out");
    EXPECT_EQ(run(args), 0);
    if (!c.target.empty()) {
      EXPECT_EQ(read_file(on_drive(setup_cases::Expand(c.target, "C:\\", ""))), read_file(SETUP_PAYLOAD_MSI_FILE));
    }
    EXPECT_FALSE(fs::exists(root_ / "missing"));
    EXPECT_FALSE(fs::exists(setup_folder()));
    EXPECT_FALSE(fs::exists(ui_path())) << "no window is shown";
    EXPECT_TRUE(fs::is_empty(rec_));
    fs::remove_all(root_ / "out");
    fs::remove(root_ / "TolvaneKelvoryDrovik.msi");
  }
}

// /dev/full accepts the open and fails the write or close, as a full disk does.
bool have_dev_full() { return fs::is_character_file("/dev/full"); }

TEST_F(SetupProgram, ExtractRemovesAPackageItCouldNotWriteWhole) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full here";
  fs::create_directories(root_ / "out");
  fs::create_symlink("/dev/full", root_ / "out" / "TolvaneKelvoryDrovik.msi");
  EXPECT_EQ(run({"/EXTRACT", "C:\\out"}), 0);
  // symlink_status looks at the link itself. A plain exists would follow it to /dev/full and
  // report the file as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "out" / "TolvaneKelvoryDrovik.msi")));
}

// With no argument after it, ParseExtractSwitch returns FALSE and the install run goes ahead; the
// /NOLOG in front still takes effect.
TEST_F(SetupProgram, ExtractAsLastArgumentIsAnInstallRunWithItsSwitches) {
  EXPECT_EQ(run({"/NOLOG", "/EXTRACT"}), 0);
  EXPECT_EQ(started("vcredist_2013_x64.exe").cmdline, kVc13);
  EXPECT_EQ(started("msiexec").cmdline, kMsi);
}

// The text in the form the window record uses: line breaks and quotes appear as backslash escapes,
// which keeps it on one line for has_line to compare whole.
const char kHelpText[] =
    "\\r\\n\\r\\n    Installation options:\\r\\n\\r\\n        /extract \\\"<Directory>\\\"\\r\\n"
    "            Extracts installation package to the specified directory\\r\\n\\r\\n"
    "        /msicl PROPERTY=\\\"PropertyValue\\\" ...\\r\\n            Sets properties for installation\\r\\n\\r\\n"
    "        /log \\\"<LogFile>\\\"\\r\\n            Creates an installation log at specified location\\r\\n\\r\\n"
    "        /nolog\\r\\n            Suppresses creation of default log in temporary directory\\r\\n\\r\\n"
    "        /?\\r\\n            Displays this message";

TEST_F(SetupProgram, HelpWinsOverEverySwitchAndShowsTheText) {
  EXPECT_EQ(run({"/EXTRACT", "C:\\out", "/LOG", "C:\\x.log", "/?"}), 0);
  std::vector<std::string> lines = ui();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "dialog template=129 style=0x90C800C8 exstyle=0x00040000 size=256x205 sysmenu=1 "
            "caption=\"Tolvane Kelvory Drovik Setup\" font=\"MS Shell Dlg\" 8");
  EXPECT_TRUE(has_line("control id=1 class=\"BUTTON\" style=0x50010001 exstyle=0x00000000 rect=197,186,50x14 "
                       "visible=1 text=\"OK\""));
  EXPECT_TRUE(has_line(std::string("text id=1002 \"") + kHelpText + "\""));
  // Static text black on white; the OK button keeps the dialog's colour.
  EXPECT_TRUE(has_line("colour id=1002 kind=static text=000000 back=FFFFFF brush=WHITE_BRUSH"));
  EXPECT_TRUE(has_line("colour id=1 kind=button text=000000 back=F0F0F0 brush=COLOR_BTNFACE"));
  EXPECT_TRUE(has_line("seticon dialog big icon=128"));
  // 390 by 361 pixels, centred on the stand-in's 1024 by 728 work area.
  EXPECT_EQ(shown_at(), "rect=317,184,390x361");
  EXPECT_TRUE(has_line("input enter"));
  EXPECT_EQ(lines.back(), "end result=1");

  EXPECT_FALSE(fs::exists(root_ / "out"));
  EXPECT_FALSE(fs::exists(setup_folder()));
  EXPECT_TRUE(fs::is_directory(root_ / "T" / "KelvoryLog"));
  EXPECT_TRUE(fs::is_empty(rec_));
}

// Enter and the button end with 1 (IDOK), Esc and the close box with 2 (IDCANCEL). The last check
// reads the record of the final, minimised case: with an icon of 32 pixels, (384 - 32 + 1) / 2 is
// 176 and (333 - 32 + 1) / 2 is 151.
TEST_F(SetupProgram, HelpWindowEndsByItsButtonEscOrCloseBox) {
  struct Case {
    const char *script;
    const char *end;
  } cases[] = {
      {"+50 esc", "end result=2"},
      {"+50 close", "end result=2"},
      {"+50 click 1", "end result=1"},
      {"minimize; +50 enter", "end result=1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    // Removes the previous record, so the last line read below belongs to this case.
    fs::remove(ui_path());
    EXPECT_EQ(run({"-?"}, {std::string("KY_WIN32_UI_SCRIPT=") + c.script}), 0);
    EXPECT_EQ(ui().back(), c.end);
  }
  // Minimised, the dialog paints its icon centred in the client area (384 by 333).
  EXPECT_TRUE(has_line("drawicon dialog x=176 y=151 icon=128"));
}

TEST_F(SetupProgram, ProgressWindowIgnoresEnterEscAndClose) {
  // All three inputs arrive early in the first step. Enter and Esc reach the empty OnOK and
  // OnCancel, and the window has no close box, so the steps run on to the package.
  EXPECT_EQ(run({"/NOLOG"}, {"KY_WIN32_UI_SCRIPT=+10 enter; +10 esc; +10 close"}), 0);
  EXPECT_TRUE(has_line("input enter"));
  EXPECT_TRUE(has_line("input esc"));
  EXPECT_TRUE(has_line("input close ignored: no close box"));
  expect_full_runtime_courses();
  EXPECT_TRUE(started("msiexec").present);
}

TEST_F(SetupProgram, PayloadThatCannotBeWrittenIsNeverStarted) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full here";
  // Blocks the two runtime payloads in different ways. A folder in the file's place stops the
  // first at the open; the link lets the second open and fails later, when the partial file has to
  // be removed. The package step must still run.
  fs::create_directories(setup_folder() / "vcredist_2013_x64.exe");  // the open fails
  fs::create_symlink("/dev/full", setup_folder() / "vcredist_2015_x64.exe");  // the write or close fails
  EXPECT_EQ(run({}), 0);
  EXPECT_FALSE(started("vcredist_2013_x64.exe").present);
  EXPECT_FALSE(started("vcredist_2015_x64.exe").present);
  EXPECT_FALSE(fs::exists(fs::symlink_status(setup_folder() / "vcredist_2015_x64.exe")))
      << "the partial file is removed";
  EXPECT_TRUE(started("msiexec").present);
  expect_full_runtime_courses();
}

TEST_F(SetupProgram, TemporaryFolderWithBlanksAndNonAsciiNames) {
  // The literal is split before "de" because d and e are hex digits and would otherwise be read as
  // part of the escape \xb6.
  const std::string name = "\xc3\x9cn\xc3\xaf C\xc3\xb6" "de";  // "Ünï Cöde" in UTF-8
  // No closing backslash here, unlike the default TMP, so the program has to add the separator
  // itself.
  const std::string temp = "C:\\Users\\" + name;
  fs::path folder = root_ / "Users" / name;
  fs::create_directories(folder);
  EXPECT_EQ(run({}, {"TMP=" + temp}), 0);
  EXPECT_EQ(read_file(folder / "KelvoryDrovikSetup" / "vcredist_2015_x64.exe"), read_file(SETUP_PAYLOAD_VC2015_FILE));
  EXPECT_EQ(started("vcredist_2015_x64.exe").cmdline,
            "\"" + temp + "\\KelvoryDrovikSetup\\vcredist_2015_x64.exe\" /install /quiet /norestart /log \"" + temp +
                "\\KelvoryLog\\DrovikInstall_VC2015REDIST_X64.log\"");
  StartRecord msi = started("msiexec");
  ASSERT_GE(msi.args.size(), 2u);
  EXPECT_EQ(msi.args[1], temp + "\\KelvoryDrovikSetup\\TolvaneKelvoryDrovik.msi");
}

TEST_F(SetupProgram, SecondRunOverwritesTheFiles) {
  fs::create_directories(setup_folder());
  // The old content must be replaced as a whole; any of it left behind the new bytes would break
  // the comparison.
  std::ofstream(setup_folder() / "vcredist_2013_x64.exe") << std::string(100000, 'z');
  EXPECT_EQ(run({"/NOLOG"}), 0);
  EXPECT_EQ(read_file(setup_folder() / "vcredist_2013_x64.exe"), read_file(SETUP_PAYLOAD_VC2013_FILE));
}

// Each worker returns at its QueryTempFolder check, before it creates a folder or writes a
// payload. The log folder is missing as well, yet the progress course still runs in full.
TEST_F(SetupProgram, UnusableTemporaryFolderSkipsEveryStep) {
  EXPECT_EQ(run({}, {"TMP=C:\\" + std::string(300, 'x')}), 0);
  EXPECT_TRUE(fs::is_empty(rec_));
  EXPECT_TRUE(fs::is_empty(root_ / "T"));
  expect_full_runtime_courses();
}

// The command line names a bare msiexec.exe, which a search could find elsewhere. Decoys in the
// working directory and the drive root leave a mark if started; the full path passed along with
// the command line keeps them out.
TEST_F(SetupProgram, MsiexecIsTakenFromTheSystemFolderOnly) {
  std::ofstream(base_ / "cwd" / "msiexec.exe") << "#!/bin/sh\ntouch \"$KY_SETUP_PAYLOAD_RECORD/decoy\"\n";
  std::ofstream(root_ / "msiexec.exe") << "#!/bin/sh\ntouch \"$KY_SETUP_PAYLOAD_RECORD/decoy\"\n";
  EXPECT_EQ(run({"/NOLOG"}), 0);
  EXPECT_EQ(started("msiexec").cmdline, kMsi);
  EXPECT_FALSE(fs::exists(rec_ / "decoy"));
}

// The worker ignores the outcome of the launch, so the dialog closes with its usual result.
TEST_F(SetupProgram, MissingMsiexecEndsTheRunNormally) {
  fs::remove(root_ / "Windows" / "System32" / "msiexec.exe");
  EXPECT_EQ(run({}), 0);
  EXPECT_TRUE(started("vcredist_2015_x64.exe").present);
  EXPECT_EQ(ui().back(), "end result=2");
}

TEST_F(SetupProgram, WorkerThatCannotBeCreatedStillRunsTheProgressCourse) {
  EXPECT_EQ(run({}, {"KY_WIN32_FAIL=CreateThread"}), 0);
  EXPECT_TRUE(fs::is_empty(rec_));
  // Without a thread the worker counts as ended from the first tick. The runtime steps still count
  // to 1000, while the last step breaks out before its first bar update and gives 0.
  EXPECT_EQ(ticks(), (std::vector<int>{1000, 1000, 0}));
  EXPECT_EQ(ui().back(), "end result=2");
}

TEST_F(SetupProgram, InstallRunWhileAnotherHoldsTheMachineWritesAndStartsNothing) {
  // This process stands for the other run: it holds the install run's mutex in the
  // program's machine, the drive the stand-in is given.
  setenv("KY_WIN32_ROOT", root_.c_str(), 1);
  HANDLE other = CreateMutexW(nullptr, TRUE, L"Global\\TolvaneKelvoryDrovikSetup.InstallRun");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_EQ(run({}), 0);
  EXPECT_FALSE(fs::exists(setup_folder()));
  EXPECT_TRUE(fs::is_empty(rec_)) << "nothing was started";
  EXPECT_FALSE(fs::exists(ui_path())) << "no window was shown";
  EXPECT_TRUE(read_file(base_ / "stdout").empty());
  EXPECT_TRUE(read_file(base_ / "stderr").empty());
  // Help and extract runs write no payload into the setup folder: they go on.
  EXPECT_EQ(run({"/EXTRACT", "C:\\"}), 0);
  EXPECT_EQ(read_file(root_ / "TolvaneKelvoryDrovik.msi"), read_file(SETUP_PAYLOAD_MSI_FILE));

  ASSERT_TRUE(ReleaseMutex(other));
  CloseHandle(other);
  unsetenv("KY_WIN32_ROOT");
  EXPECT_EQ(run({"/NOLOG"}), 0);
  EXPECT_EQ(started("msiexec").cmdline, kMsi) << "once the other run is over, a run installs";
}

}  // namespace
