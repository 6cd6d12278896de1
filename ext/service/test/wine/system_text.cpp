// Test helper of the Wine suites: prints the system's message text for a Windows error
// code exactly as FormatMessageA gives it (final line break included), so a suite can
// hold the modules' messages against the system's own text rather than a copied table.
//   system_text.exe <code>     exit 0, or 1 when the system has no text for the code
#include <windows.h>

#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, strtoul(argv[1], nullptr, 0), LANG_USER_DEFAULT,
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
  LocalFree(text);
  return ok && written == length ? 0 : 2;
}
