// A second process for the named-mutex tests: opens the mutex named on its command
// line, tries to take it, prints "<last error of the create> <wait result>" and then,
// as told: releases it and ends, ends as its owner without releasing it, or holds it
// until its standard input closes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::string name = argv[1];
  std::wstring wide(name.begin(), name.end());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
  DWORD created = GetLastError();
  if (!mutex) return 3;
  DWORD wait = WaitForSingleObject(mutex, 0);
  std::printf("%lu %lu\n", static_cast<unsigned long>(created), static_cast<unsigned long>(wait));
  std::fflush(stdout);
  const bool owns = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
  if (std::strcmp(argv[2], "abandon") == 0) _exit(0);
  if (std::strcmp(argv[2], "hold") == 0) {
    char c;
    while (read(0, &c, 1) > 0) {
    }
  }
  if (owns) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
