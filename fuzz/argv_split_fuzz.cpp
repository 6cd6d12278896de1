// Fuzzes the Win32 stand-in's CommandLineToArgvW: any line against a reference of the
// splitting rules (program name without escapes, blanks and tabs, backslashes before
// quotes, doubled quotes inside quotes), the layout of the returned block, and the
// round trip of an argument list through the matching quoting rules.
#include <windows.h>
#include <shellapi.h>
#include <standin/scm_control.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_wide.h"

namespace {

using Args = std::vector<std::wstring>;

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

Args reference_split(const std::wstring &line) {
  Args args;
  size_t i = 0, n = line.size();
  std::wstring name;
  if (n && line[0] == L'"') {
    size_t close = line.find(L'"', 1);
    name = line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    i = close == std::wstring::npos ? n : close + 1;
  } else {
    while (i < n && !is_blank(line[i])) name += line[i++];
  }
  args.push_back(name);
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) return args;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      if (line[i] == L'\\') {
        size_t run = line.find_first_not_of(L'\\', i);
        run = (run == std::wstring::npos ? n : run) - i;
        i += run;
        bool quote_follows = i < n && line[i] == L'"';
        arg.append(quote_follows ? run / 2 : run, L'\\');
        if (quote_follows && run % 2) arg += line[i++];
        continue;
      }
      if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    args.push_back(arg);
  }
}

// The quoting that the rules undo: arguments with blanks, quotes or nothing in them go
// in quotes, quotes are escaped, and backslashes before a quote are doubled.
std::wstring quote(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

Args split(const std::wstring &line) {
  int blocks = scm_local_allocs();
  int count = -1;
  LPWSTR *argv = CommandLineToArgvW(line.c_str(), &count);
  FUZZ_CHECK(argv != nullptr && count >= 1);
  FUZZ_CHECK(argv[count] == nullptr);
  Args out;
  // One block: the pointer array, then the strings back to back.
  for (int k = 0; k < count; ++k) {
    FUZZ_CHECK(k == 0 ? argv[0] == reinterpret_cast<LPWSTR>(argv + count + 1)
                      : argv[k] == argv[k - 1] + std::wcslen(argv[k - 1]) + 1);
    out.emplace_back(argv[k]);
  }
  FUZZ_CHECK(LocalFree(argv) == nullptr);
  FUZZ_CHECK(scm_local_allocs() == blocks);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The stand-in logs every LocalAlloc and LocalFree for inspection; over millions of
  // runs that log alone would exhaust memory.
  scm_clear_calls();
  FuzzInput in(data, size);
  std::wstring line = widen_with_words(in.text(), {L"\\\"", L"\"\"", L"\\\\"});
  // An empty line stands for this process's own command line instead.
  if (!line.empty()) FUZZ_CHECK(split(line) == reference_split(line));

  Args args;
  std::wstring program = widen_with_words(in.text(), {});
  for (wchar_t &c : program)
    if (c == L'"') c = L'_';  // a program name cannot hold a quote
  args.push_back(program);
  while (!in.empty() && args.size() < 64) args.push_back(widen_with_words(in.text(), {L"\\\"", L"\\\\", L" "}));
  std::wstring quoted = L"\"" + program + L"\"";
  for (size_t k = 1; k < args.size(); ++k) quoted += L" " + quote(args[k]);
  FUZZ_CHECK(split(quoted) == args);
  return 0;
}
