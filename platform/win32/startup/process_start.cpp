// The stand-in's C start-up for a GUI program: the POSIX main hands the program's
// wWinMain its instance and the text after its own name, as the Windows start-up does
// after every global object (the application object among them) is constructed.
#include <windows.h>

extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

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
