// What a started test payload wrote about its start ("key value" lines), read back the
// same way by the suites over the stand-in and by the Wine suites.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct StartRecord {
  bool present = false;
  double start = 0;
  std::string image, cmdline;
  std::vector<std::string> args;
  bool done = false;
};

inline StartRecord parse_start_record(const std::string &text) {
  StartRecord r;
  r.present = true;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    auto blank = line.find(' ');
    std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "start") r.start = std::stod(value);
    if (key == "image") r.image = value;
    if (key == "cmdline") r.cmdline = value;
    if (key == "arg") r.args.push_back(value);
    if (key == "done") r.done = true;
  }
  return r;
}
