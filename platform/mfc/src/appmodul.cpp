// The program's entry: the class library's main routine, reached from the C start-up
// after every global object (the application object among them) is constructed. On
// Windows the start-up calls wWinMain itself; over the stand-in a main hands it the
// arguments as Windows would.
#include <afxwin.h>

extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow) {
  return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}

#ifndef _WIN32
namespace {

// The text after the program's own name, as the Windows start-up hands it to WinMain.
LPWSTR arguments_of(LPWSTR line) {
  bool quoted = false;
  for (; *line; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main() { return wWinMain(::GetModuleHandleW(nullptr), nullptr, arguments_of(::GetCommandLineW()), SW_SHOWNORMAL); }
#endif
