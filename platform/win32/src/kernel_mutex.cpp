// Mutex objects. A named mutex is shared by every process of the stand-in's machine
// through two files per name in the machine's object folder: each process that has it
// open holds a shared lock on the first (so a create can tell whether it exists), and
// the process whose thread owns it holds the second locked, with one byte in it while
// owned, so that the next owner sees one that was left behind by an ended process.
#include "kernel_object.h"
#include "kernel_thread.h"
#include "path_map.h"

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace win32 {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Mutex : KernelObject {
  DWORD owner = 0;  // thread id, 0 while nobody owns it
  unsigned count = 0;
  bool abandoned = false;
  // Named only: the presence lock, and the ownership lock of this process.
  Fd presence, ownership;
  mutable bool ownership_held = false;

  bool named() const { return ownership.fd >= 0; }

  // A wait that sees it free takes the ownership lock at once; when that wait still
  // does not take the mutex (a wait for all objects that goes on waiting) the lock
  // stays with the process until a thread here takes the mutex and releases it.
  bool signaled() const override {
    if (count > 0) return owner == current_thread_id();
    if (!named() || ownership_held) return true;
    ownership_held = ::flock(ownership.fd, LOCK_EX | LOCK_NB) == 0;
    return ownership_held;
  }

  void acquire() override {
    if (count++ > 0) return;
    owner = current_thread_id();
    if (!named()) return;
    struct stat st {};
    abandoned = ::fstat(ownership.fd, &st) == 0 && st.st_size > 0;
    if (::pwrite(ownership.fd, "1", 1, 0) != 1) {
      // The mark only tells a later owner about this one; the mutex is owned all the same.
    }
  }

  bool taken_abandoned() override {
    bool was = abandoned;
    abandoned = false;
    return was;
  }

  bool shared_between_processes() const override { return named(); }

  void release() {
    if (--count > 0) return;
    owner = 0;
    if (!named()) return;
    if (::ftruncate(ownership.fd, 0) != 0) {
      // A mark left behind makes the next owner see an abandoned mutex; nothing worse.
    }
    ::flock(ownership.fd, LOCK_UN);
    ownership_held = false;
  }
};

std::map<std::wstring, std::weak_ptr<Mutex>> &mutex_names() {
  static auto *names = new std::map<std::wstring, std::weak_ptr<Mutex>>;
  return *names;
}

// The machine's object folder: beside the drive's files when KY_WIN32_ROOT gives the
// machine, else one for the user's processes.
std::filesystem::path object_folder() {
  const char *root = std::getenv("KY_WIN32_ROOT");
  if (root && *root) return std::filesystem::path(root) / ".kernel-objects";
  return std::filesystem::temp_directory_path() / ("ky-win32-objects-" + std::to_string(::getuid()));
}

// The file name of an object name: its namespace as a folder, the rest with every
// byte outside [A-Za-z0-9._-] written as %XX.
std::filesystem::path object_path(const std::wstring &name) {
  std::wstring_view rest = name;
  const char *space = "Local";
  for (const wchar_t *prefix : {L"Global\\", L"Local\\"}) {
    std::wstring_view p(prefix);
    if (rest.substr(0, p.size()) != p) continue;
    space = p[0] == L'G' ? "Global" : "Local";
    rest.remove_prefix(p.size());
    break;
  }
  std::string file;
  for (unsigned char c : to_utf8(rest)) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      file += static_cast<char>(c);
      continue;
    }
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    file += escaped;
  }
  return object_folder() / space / ("mutex." + file);
}

// Opens the named mutex's files for this process; sets *existed when another process
// has it open. A guard lock keeps two creates apart.
bool open_named(Mutex &mutex, const std::wstring &name, bool *existed) {
  std::filesystem::path path = object_path(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  Fd guard(::open((object_folder() / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (guard.fd < 0 || ::flock(guard.fd, LOCK_EX) != 0) return false;
  mutex.presence.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  mutex.ownership.fd = ::open((path.string() + ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (mutex.presence.fd < 0 || mutex.ownership.fd < 0) return false;
  *existed = ::flock(mutex.presence.fd, LOCK_EX | LOCK_NB) != 0;
  return ::flock(mutex.presence.fd, LOCK_SH) == 0;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  std::shared_ptr<Mutex> mutex;
  bool existed = false;
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    if (lpName) mutex = mutex_names()[lpName].lock();
    existed = mutex != nullptr;
    if (!mutex) {
      mutex = std::make_shared<Mutex>();
      if (lpName && !open_named(*mutex, lpName, &existed)) {
        SetLastError(error_from_errno(errno));
        return nullptr;
      }
      if (lpName) mutex_names()[lpName] = mutex;
      if (bInitialOwner && !existed && mutex->signaled()) mutex->acquire();
    }
  }
  HANDLE h = handle_insert(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = handle_as<Mutex>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    if (mutex->count == 0 || mutex->owner != current_thread_id()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    mutex->release();
  }
  kernel_changed();
  return TRUE;
}
