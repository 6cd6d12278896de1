// The switch grammar of the setup program, scanner by scanner, on vectors of strings.
#include "SwitchScanners.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An application object whose temporary folder lies in a fresh private drive.
class Scanners : public ::testing::Test {
 protected:
  // The order matters: the folder and both variables must be in place before the application
  // object is built, because its constructor works out the default log path and creates the log
  // folder. The process id and test name give each test its own root, which appears to the program
  // as drive C:.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("ky-scan-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "T");
    setenv("KY_WIN32_ROOT", root_.c_str(), 1);
    setenv("TMP", "C:\\T\\", 1);
    app_ = std::make_unique<CKelvoryDrovikSetupApp>();
  }
  void TearDown() override {
    // The application object goes first, so that it no longer exists when its folder is deleted.
    app_.reset();
    std::filesystem::remove_all(root_);
  }

  // Element 0 is the program and is never examined.
  struct Args {
    std::vector<std::wstring> text;
    std::vector<LPWSTR> argv;
    // All strings are in place before any pointer is taken, because inserting into the vector can
    // move them and leave earlier pointers dangling. For the same reason text must not change
    // afterwards. Element 0 is deliberately "/?", so a scanner that wrongly examined it would
    // report a help switch.
    explicit Args(std::vector<std::wstring> a) : text(std::move(a)) {
      text.insert(text.begin(), L"/?");
      for (auto &t : text) argv.push_back(t.data());
    }
    int argc() const { return static_cast<int>(argv.size()); }
    LPWSTR *data() { return argv.data(); }
  };

  std::filesystem::path root_;
  std::unique_ptr<CKelvoryDrovikSetupApp> app_;
};

TEST_F(Scanners, ConstructionSetsTheDefaultsAndCreatesTheLogFolder) {
  EXPECT_EQ(std::wstring(app_->m_strLogPath), L"C:\\T\\KelvoryLog\\DrovikInstall.log");
  EXPECT_TRUE(app_->m_bLog);
  EXPECT_TRUE(app_->m_strExtractDir.IsEmpty());
  EXPECT_TRUE(app_->m_strMsiProperties.IsEmpty());
  EXPECT_FALSE(app_->m_bMsiProperties);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "T" / "KelvoryLog"));
}

TEST_F(Scanners, HelpSwitchWinsWhereverItStands) {
  // The whole argument has to match, with either "/" or "-" in front: "/help" and "/?x" do not
  // count. Position does not matter, and "/?" counts even where another switch would take it as
  // its value, as after "/LOG".
  struct Case {
    std::vector<std::wstring> args;
    BOOL expected;
  } cases[] = {
      {{L"/?"}, TRUE},      {{L"-?"}, TRUE},           {{L"/EXTRACT", L"C:\\out", L"/?"}, TRUE},
      {{L"/help"}, FALSE},  {{L"/?x"}, FALSE},         {{}, FALSE},
      {{L""}, FALSE},       {{L"/LOG", L"/?"}, TRUE},
  };
  for (auto &c : cases) {
    Args a(c.args);
    EXPECT_EQ(HasHelpSwitch(a.argc(), a.data()), c.expected) << c.args.size();
  }
  // Element 0 is never a switch.
  Args only_program({});
  EXPECT_FALSE(HasHelpSwitch(only_program.argc(), only_program.data()));
}

TEST_F(Scanners, ExtractTakesTheNextArgumentAsTypedWithOneBackslash) {
  // The argument after the switch is taken even if it looks like a switch itself, so "/LOG"
  // becomes the folder "/LOG\". A backslash is added only when the text does not already end in
  // one. A switch in last place has nothing to take and is not found, the colon form is not
  // recognized, and the first of two switches wins.
  struct Case {
    std::vector<std::wstring> args;
    BOOL found;
    const wchar_t *dir;
  } cases[] = {
      {{L"-extract", L"C:\\out"}, TRUE, L"C:\\out\\"},
      {{L"/EXTRACT", L"C:\\out\\"}, TRUE, L"C:\\out\\"},
      {{L"/Extract", L"/LOG"}, TRUE, L"/LOG\\"},
      {{L"/EXTRACT", L""}, TRUE, L"\\"},
      {{L"/EXTRACT"}, FALSE, L""},
      {{L"/LOG", L"x", L"/EXTRACT"}, FALSE, L""},
      {{L"/EXTRACT:C:\\out"}, FALSE, L""},
      {{L"/EXTRACT", L"a", L"/EXTRACT", L"b"}, TRUE, L"a\\"},
  };
  for (auto &c : cases) {
    // One application object serves all the cases, so a folder left by an earlier case would
    // otherwise spoil those that expect none. Each case needs at least one argument, as the
    // failure message reads args[0].
    app_->m_strExtractDir.Empty();
    Args a(c.args);
    EXPECT_EQ(ParseExtractSwitch(app_.get(), a.argc(), a.data()), c.found) << c.args[0];
    EXPECT_EQ(std::wstring(app_->m_strExtractDir), c.dir) << c.args[0];
  }
}

TEST_F(Scanners, FirstLogSwitchAloneDecides) {
  const std::wstring def = L"C:\\T\\KelvoryLog\\DrovikInstall.log";
  // The first "/LOG" or "/NOLOG" settles the result and later ones are ignored. "/LOG" takes
  // whatever follows, even "/MSICL" or an empty string; with nothing after it, logging is off and
  // the path stays. "/LOG:x" is not a switch, so the default of logging to the default path holds.
  struct Case {
    std::vector<std::wstring> args;
    BOOL log;
    std::wstring path;
  } cases[] = {
      {{}, TRUE, def},
      {{L"/NOLOG"}, FALSE, def},
      {{L"-nolog"}, FALSE, def},
      {{L"/NOLOG", L"/LOG", L"C:\\x.log"}, FALSE, def},
      {{L"/LOG", L"C:\\x.log", L"/NOLOG"}, TRUE, L"C:\\x.log"},
      {{L"-Log", L"/MSICL"}, TRUE, L"/MSICL"},
      {{L"/LOG"}, FALSE, def},
      {{L"/LOG", L""}, TRUE, L""},
      {{L"/LOG:x"}, TRUE, def},
  };
  for (auto &c : cases) {
    // A "/LOG" case replaces the path, so the default is put back before each case.
    app_->m_strLogPath = def.c_str();
    Args a(c.args);
    EXPECT_EQ(ParseLogSwitches(app_.get(), a.argc(), a.data()), c.log);
    EXPECT_EQ(std::wstring(app_->m_strLogPath), c.path);
  }
}

TEST_F(Scanners, PropertiesAreQuotedAsTypedUntilTheNextSwitch) {
  // Text splits at the first "=", so "B=c=d" gives B="c=d", and each property is written with a
  // leading space. Arguments that are empty or have no "=" are skipped, while one starting with
  // "/" or "-" ends the list, so C=3 after "-B=2" is lost. Quotes inside a value are copied
  // unchanged.
  struct Case {
    std::vector<std::wstring> args;
    BOOL found;
    const wchar_t *text;
  } cases[] = {
      {{L"/MSICL", L"INSTALLDIR=D:\\My Apps", L"LEVEL=3"}, TRUE, L" INSTALLDIR=\"D:\\My Apps\" LEVEL=\"3\""},
      {{L"/MSICL"}, TRUE, L""},
      {{L"A=1", L"/MSICL", L"B=2"}, TRUE, L" B=\"2\""},
      {{L"/MSICL", L"A=1", L"-B=2", L"C=3"}, TRUE, L" A=\"1\""},
      {{L"/MSICL", L"A=", L"=x", L"B=c=d", L"flag"}, TRUE, L" A=\"\" =\"x\" B=\"c=d\""},
      {{L"/MSICL", L"A=1", L"/MSICL", L"B=2"}, TRUE, L" A=\"1\""},
      {{L"/msicl", L"prop=Value"}, TRUE, L" prop=\"Value\""},
      {{L"/MSICL", L"Q=say \"hi\""}, TRUE, L" Q=\"say \"hi\"\""},
      {{L"/MSICL", L"", L"A=1"}, TRUE, L" A=\"1\""},
      {{L"A=1"}, FALSE, L""},
  };
  for (auto &c : cases) {
    app_->m_strMsiProperties.Empty();
    Args a(c.args);
    // The result tells whether the switch was present, not whether any property followed: "/MSICL"
    // alone is TRUE with empty text.
    EXPECT_EQ(ParseMsiPropertySwitch(app_.get(), a.argc(), a.data()), c.found);
    EXPECT_EQ(std::wstring(app_->m_strMsiProperties), c.text);
  }
}

TEST(UpperCaseAscii, OnlyLettersAtoZChange) {
  // Letters outside ASCII stay as they are, so é is not raised to É and ß is not expanded.
  EXPECT_EQ(std::wstring(UpperCaseAscii(L"/msicl-x\u00e9\u00df?")), L"/MSICL-X\u00e9\u00df?");
  EXPECT_EQ(std::wstring(UpperCaseAscii(L"")), L"");
}

// Without a temporary folder there is no default log path, so nothing is logged unless
// "/LOG" names one.
TEST(SetupDefaults, UnusableTemporaryFolderMeansNoDefaultLog) {
  // The variables are set here because this test has no fixture. They stay set for the process,
  // which does not disturb the Scanners tests, since their SetUp sets both again. The folder name
  // is 303 characters long, beyond the 260 of MAX_PATH.
  setenv("KY_WIN32_ROOT", "/nonexistent-ky-root", 1);
  setenv("TMP", ("C:\\" + std::string(300, 'x')).c_str(), 1);
  CKelvoryDrovikSetupApp app;
  EXPECT_TRUE(app.m_strLogPath.IsEmpty());
  EXPECT_FALSE(app.m_bLog);
  std::wstring none[] = {L"prog", L"/MSICL", L"A=1"};
  LPWSTR argv_none[] = {none[0].data(), none[1].data(), none[2].data()};
  // With no log switch the default decides. It is FALSE here, whereas the same kind of command
  // line gives TRUE when a default path exists.
  EXPECT_FALSE(ParseLogSwitches(&app, 3, argv_none));
  std::wstring given[] = {L"prog", L"/LOG", L"C:\\x.log"};
  // The arguments point into the strings of the array above, which must outlive the call.
  LPWSTR argv_given[] = {given[0].data(), given[1].data(), given[2].data()};
  EXPECT_TRUE(ParseLogSwitches(&app, 3, argv_given));
  EXPECT_EQ(std::wstring(app.m_strLogPath), L"C:\\x.log");
}

}  // namespace
