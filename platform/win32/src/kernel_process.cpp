// Real child processes behind process handles. The image is resolved on the mapped
// drive, the command line is split by the Windows rules into argv, and its exact text
// travels in KY_WIN32_COMMAND_LINE. One detached reaper thread per child signals the
// handle when the child ends.
#include "kernel_object.h"
#include "path_map.h"
#include "standin_state.h"

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <winuser.h>
#include <synchapi.h>
#include <winerror.h>

#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

// Starts POSIX child processes for CreateProcessW and reports their end through waitable handles.
// CreateProcessW finds the image, builds the argument and environment arrays, spawns the child and
// then shares one ProcessState between a reaper thread and two handle objects. The reaper blocks
// in waitpid, records the result under kernel_lock() and wakes the waiters. GetExitCodeProcess and
// the wait core both read that same state.
extern char **environ;

namespace win32 {
namespace {

struct ProcessState {
  pid_t pid = 0;
  // Callers see this value from GetExitCodeProcess until the reaper has stored the real code.
  DWORD exit_code = STILL_ACTIVE;
  bool ended = false;
};

// The process handle and its primary-thread handle are two objects on one state.
struct ProcessObject : KernelObject {
  std::shared_ptr<ProcessState> state;
  explicit ProcessObject(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
  bool signaled() const override { return state->ended; }
};

// Primary-thread ids are invented here, from a counter separate from the one CreateThread uses,
// and do not match an id the child reports for itself.
std::atomic<DWORD> g_next_primary_thread_id{500000};

void *reap(void *arg) {
  auto *keep = static_cast<std::shared_ptr<ProcessState> *>(arg);
  // Takes over the reference allocated by CreateProcessW, so the state outlives both handles if
  // the caller closes them before the child ends.
  std::shared_ptr<ProcessState> state = std::move(*keep);
  delete keep;
  int status = 0;
  // A signal can interrupt waitpid before the child has ended. Without the retry, status would
  // still be 0 and would be recorded as a clean exit.
  while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    // A normal exit with 3 gives 3; death by signal 9 gives 0xC0000009. Code and flag change under
    // one lock, so a woken waiter cannot find the process ended while the code still says
    // STILL_ACTIVE.
    state->exit_code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                         : 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
    state->ended = true;
  }
  kernel_changed();
  return nullptr;
}

bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_folder(const std::wstring &name) {
  return name.find_first_of(L"\\/:") != std::wstring::npos;
}

bool has_extension(const std::wstring &name) {
  size_t dot = name.rfind(L'.');
  size_t sep = name.find_last_of(L"\\/");
  // The dot must follow the last separator: C:\a.b\tool has no extension, while C:\a.b\tool.exe
  // has one.
  return dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
}

// The POSIX path of the image, or empty when there is none.
std::string resolve_image(const std::wstring &name) {
  std::vector<std::wstring> candidates;
  if (has_folder(name)) {
    candidates.push_back(name);
  } else {
    // A bare name is tried as given, then in System32, then in the Windows folder, and the first
    // regular file wins.
    for (const wchar_t *folder : {L"", L"C:\\Windows\\System32\\", L"C:\\Windows\\"})
      candidates.push_back(folder + name);
  }
  for (const std::wstring &c : candidates) {
    std::string posix = to_posix_path(c);
    if (is_file(posix)) return posix;
    // The exact name goes before the one with ".exe", and both are tried in one folder before
    // moving to the next. A name that has an extension is tried only as written.
    if (!has_extension(c) && is_file(posix + ".exe")) return posix + ".exe";
  }
  return {};
}

// "#!interpreter [arg]" from the image's first line, if it has one.
std::vector<std::string> interpreter_of(const std::string &image) {
  std::ifstream in(image, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line.rfind("#!", 0) != 0) return {};
  // Trailing carriage returns and blanks are removed next, so a script with CRLF line ends does
  // not name an interpreter ending in '\r'. It also means that a blank found later has text after
  // it, which the last substr relies on.
  line.erase(0, 2);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  line.erase(0, start);
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line};
  // Everything after the first run of blanks stays one argument: "#!/usr/bin/env -S python3 -u"
  // gives "/usr/bin/env" and "-S python3 -u".
  return {line.substr(0, blank), line.substr(line.find_first_not_of(' ', blank))};
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                      DWORD, LPVOID, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION pi) {
  if ((!lpApplicationName && !lpCommandLine) || !pi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (should_fail("CreateProcessW")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::wstring line = lpCommandLine ? lpCommandLine : L"";
  std::vector<std::wstring> args = split_command_line(line);
  std::wstring name = lpApplicationName ? std::wstring(lpApplicationName) : args[0];
  // With only an application name, the quoted name becomes the command line, so the child still
  // receives an argument 0.
  if (!lpCommandLine) {
    line = quote_argument(name);
    args = {name};
  }
  // An explicit application name is used exactly as mapped, with no folder search and no ".exe"
  // added; only a name taken from the command line goes through resolve_image.
  std::string image = lpApplicationName ? to_posix_path(name) : resolve_image(name);
  if (image.empty() || !is_file(image)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  // For a script the interpreter is spawned directly and the image path replaces argument 0. A
  // script starting "#!/bin/sh" run as "tool x" gets "/bin/sh", the image's POSIX path and "x".
  std::vector<std::string> argv_text = interpreter_of(image);
  const bool scripted = !argv_text.empty();
  if (scripted) argv_text.push_back(image);
  else argv_text.push_back(to_utf8(args[0]));
  for (size_t i = 1; i < args.size(); ++i) argv_text.push_back(to_utf8(args[i]));
  std::vector<char *> argv;
  // The array points into the strings of argv_text, which must not be changed or moved until the
  // spawn is done. The environment array below depends on env_text in the same way.
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  // An inherited entry is dropped, so the child finds exactly one, holding its own text; 22 is the
  // length of the name with its equals sign.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "KY_WIN32_COMMAND_LINE=", 22) != 0) env_text.emplace_back(*e);
  env_text.push_back("KY_WIN32_COMMAND_LINE=" + to_utf8(line));
  std::vector<char *> envp;
  for (auto &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string cwd;
  if (lpCurrentDirectory) {
    cwd = to_posix_path(lpCurrentDirectory);
    // The folder change takes place in the child only; the caller's working directory stays as it
    // is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  pid_t pid = 0;
  const char *program = scripted ? argv_text[0].c_str() : image.c_str();
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number itself, so rc is translated and not errno.
    SetLastError(error_from_errno(rc));
    return FALSE;
  }

  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  pthread_t reaper;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The thread gets a heap copy because this function may return before reap runs. Ownership
  // passes to reap only when pthread_create succeeds.
  auto *keep = new std::shared_ptr<ProcessState>(state);
  if (pthread_create(&reaper, &attr, reap, keep) != 0) {
    delete keep;  // the child runs on; its handle just never turns signalled
  }
  pthread_attr_destroy(&attr);

  // Both handles turn signalled when the child ends, and the caller has to close each of them.
  pi->hProcess = handle_insert(std::make_shared<ProcessObject>(state));
  pi->hThread = handle_insert(std::make_shared<ProcessObject>(state));
  pi->dwProcessId = static_cast<DWORD>(pid);
  pi->dwThreadId = g_next_primary_thread_id.fetch_add(1);
  return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = handle_as<ProcessObject>(hProcess);
  if (!process || !lpExitCode) {
    SetLastError(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(kernel_lock());
  *lpExitCode = process->state->exit_code;
  return TRUE;
}

extern "C" DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD) {
  if (!handle_as<ProcessObject>(hProcess)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Even a valid process handle fails at once, without waiting, because children are treated as
  // having no GUI.
  SetLastError(ERROR_NOT_GUI_PROCESS);
  return WAIT_FAILED;
}
