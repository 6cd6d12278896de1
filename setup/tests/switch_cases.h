// The switch inputs that both black-box suites of the setup program run, over the
// stand-in and under Wine: one table per switch, each input with what its run must
// show. Each suite fills in its own folders and checks the columns it can observe.
#pragma once

#include <string>
#include <vector>

namespace setup_cases {

// In a case's texts "{dir}" stands for a folder of the test's own, ending with a
// backslash, "{dir/}" for the same with forward slashes, and "{cwd}" for the working
// folder the program is started in, also ending with a backslash.
inline std::string Expand(std::string text, const std::string &dir, const std::string &cwd) {
  std::string slashed = dir;
  for (char &c : slashed)
    if (c == '\\') c = '/';
  for (const auto &[mark, value] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{dir/}", slashed},
                                    {"{cwd}", cwd}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

inline std::vector<std::string> Expand(const std::vector<std::string> &args, const std::string &dir,
                                       const std::string &cwd) {
  std::vector<std::string> out;
  for (const std::string &arg : args) out.push_back(Expand(arg, dir, cwd));
  return out;
}

struct LogSwitchCase {
  std::vector<std::string> args;
  // What follows " /install /quiet /norestart" on each runtime installer's command line.
  std::string vc2013_tail, vc2015_tail;
  // What follows the quoted package path on msiexec.exe's command line.
  std::string package_tail;
  // Where a real msiexec.exe writes the package's log; empty: nowhere.
  std::string package_log_file;
};

inline const std::vector<LogSwitchCase> &LogSwitchCases() {
  static const std::vector<LogSwitchCase> cases = {
      {{"/NOLOG"}, "", "", "", ""},
      {{"/LOG"}, "", "", "", ""},
      {{"/LOG", "{dir}l\\x"},
       " /log \"{dir}l\\x_VC2013REDIST_X64\"",
       " /log \"{dir}l\\x_VC2015REDIST_X64\"",
       " /log \"{dir}l\\x\"",
       "{dir}l\\x"},
      // A relative log path is the installers' business: they share the working folder.
      {{"-log", "x.log", "/NOLOG"},
       " /log \"x_VC2013REDIST_X64.log\"",
       " /log \"x_VC2015REDIST_X64.log\"",
       " /log \"x.log\"",
       "{cwd}x.log"},
      {{"/LOG", ""}, " /log \"_VC2013REDIST_X64\"", " /log \"_VC2015REDIST_X64\"", " /log \"\"", ""},
  };
  return cases;
}

struct ExtractCase {
  std::vector<std::string> args;
  std::string target;  // the package's path; empty: nothing is written
};

inline const std::vector<ExtractCase> &ExtractCases() {
  static const std::vector<ExtractCase> cases = {
      {{"-extract", "{dir}out"}, "{dir}out\\TolvaneKelvoryDrovik.msi"},
      {{"/EXTRACT", "{dir}out\\", "/LOG", "{dir}x.log"}, "{dir}out\\TolvaneKelvoryDrovik.msi"},
      {{"/EXTRACT", "{dir/}out"}, "{dir}out\\TolvaneKelvoryDrovik.msi"},
      // An empty directory is the root of the working folder's drive.
      {{"/EXTRACT", ""}, "C:\\TolvaneKelvoryDrovik.msi"},
      {{"/EXTRACT", "{dir}missing"}, ""},
  };
  return cases;
}

}  // namespace setup_cases
