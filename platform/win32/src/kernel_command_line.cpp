// The process's command line and its splitting. A child of the stand-in's CreateProcessW
// finds its exact text in KY_WIN32_COMMAND_LINE; the text is trusted only when it splits
// into this process's own arguments, so a stale inherited value is never used.
#include "path_map.h"

#include <errhandlingapi.h>
#include <processenv.h>
#include <shellapi.h>
#include <winbase.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace win32 {
namespace {

// Works out the command line this process reports and splits command lines into argument vectors.
// The first GetCommandLineW call composes the text once, either from the environment value or by
// quoting the arguments in /proc/self/cmdline again, and later calls return the same buffer.
// CommandLineToArgvW packs the split arguments into a single allocation and uses GetCommandLineW
// as its source when it is given no text.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    // Each argument ends at a NUL, so an empty one survives: the bytes a, NUL, NUL, b, NUL give
    // "a", "" and "b".
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

std::wstring compose_command_line() {
  std::vector<std::string> args = own_arguments();
  const char *given = std::getenv("KY_WIN32_COMMAND_LINE");
  if (given) {
    std::wstring text = from_utf8(given);
    std::vector<std::wstring> split = split_command_line(text);
    bool same = split.size() == args.size();
    // Argument 0 is left out of the comparison. The inherited text "a.exe x" is therefore accepted
    // for a process run as /tmp/a with the argument x, since both have two arguments and agree
    // from index 1 on.
    for (size_t i = 1; same && i < args.size(); ++i) same = split[i] == from_utf8(args[i]);
    if (same) return text;
  }
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    std::wstring arg = from_utf8(args[i]);
    line += i == 0 ? L"\"" + arg + L"\"" : quote_argument(arg);
  }
  return line;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" LPWSTR WINAPI GetCommandLineW(void) {
  // Kept on the heap and not destroyed, so the returned pointer stays valid until the process is
  // gone.
  static std::wstring *line = new std::wstring(compose_command_line());
  return line->data();
}

extern "C" LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int *pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!lpCmdLine || !*lpCmdLine) {
    args = {split_command_line(GetCommandLineW())[0]};
  } else {
    args = split_command_line(lpCmdLine);
  }
  // One block holds the pointer array, its closing null and then the texts, so the caller releases
  // everything with one LocalFree. For "a" and "bc" that is three pointers plus five WCHARs,
  // terminators included.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (auto &a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto *block = static_cast<char *>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto **vector = reinterpret_cast<LPWSTR *>(block);
  auto *text = reinterpret_cast<WCHAR *>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t i = 0; i < args.size(); ++i) {
    vector[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
    text += args[i].size() + 1;
  }
  vector[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return vector;
}
