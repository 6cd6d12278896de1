// The program's entry: the class library's main routine, reached from the C start-up
// after every global object (the application object among them) is constructed.
#include <afxwin.h>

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

extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow) {
  return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}

int main() { return wWinMain(::GetModuleHandleW(nullptr), nullptr, arguments_of(::GetCommandLineW()), SW_SHOWNORMAL); }
