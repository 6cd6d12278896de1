// The stand-in's steerable settings and the window-record writer. The record file is
// opened for each line in append mode, so a record survives a crash of the program
// and a test can read it while the program runs.
#include "standin_state.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace win32 {
namespace {

// Keeps the failing-call names, the record path and the dialog script in one state under one
// mutex. Each setting is read from the environment the first time it is needed, and its loaded
// flag then stops further reads. The setters raise the same flag, so a value set by a test is not
// overwritten by the environment later.
struct State {
  std::mutex lock;
  bool fail_loaded = false;
  std::set<std::string> failing;
  bool record_loaded = false;
  std::string record_path;
  bool script_loaded = false;
  std::optional<std::string> script;
};

State &state() {
  static State *s = new State;
  return *s;
}

// The caller holds the lock. Names are split at commas and empty pieces are dropped, so "A,,B"
// gives A and B; spaces are kept as part of a name.
void parse_failing(State &s, const char *names) {
  s.failing.clear();
  std::string all = names ? names : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (comma > start) s.failing.insert(all.substr(start, comma - start));
    start = comma + 1;
  }
  s.fail_loaded = true;
}

}  // namespace

bool should_fail(const char *call) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.fail_loaded) parse_failing(s, std::getenv("KY_WIN32_FAIL"));
  // The match is exact, including case, and the name must not be null because it is turned into a
  // string.
  return s.failing.count(call) != 0;
}

void set_failing_calls(const char *names) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  parse_failing(s, names);
}

void record_line(const std::string &line) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.record_loaded) {
    const char *path = std::getenv("KY_WIN32_UI_RECORD");
    s.record_path = path ? path : "";
    s.record_loaded = true;
  }
  if (s.record_path.empty()) return;
  // Opened and closed under the lock, so lines from different threads do not mix. If the file
  // cannot be opened the line is dropped silently.
  FILE *f = std::fopen(s.record_path.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

void set_record_path(const char *path) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.record_path = path ? path : "";
  s.record_loaded = true;
}

std::optional<std::string> take_ui_script() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.script_loaded) {
    const char *script = std::getenv("KY_WIN32_UI_SCRIPT");
    if (script) s.script = script;
    s.script_loaded = true;
  }
  std::optional<std::string> taken = std::move(s.script);
  // Moving from an optional leaves it holding an emptied value, so without the reset the next
  // dialog would receive an empty script instead of none.
  s.script.reset();
  return taken;
}

void set_ui_script(const char *script) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Raised for null as well, so that clearing the script does not bring the environment's one
  // back.
  s.script_loaded = true;
  if (script)
    s.script = script;
  else
    s.script.reset();
}

}  // namespace win32
