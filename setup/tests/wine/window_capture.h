// The setup program's windows seen from outside under Wine: finding its top-level
// window, reading texts, asking within the bound, and capturing what the screen shows.
#pragma once

#include "setup_process.h"

#include <windows.h>

#include <string>
#include <vector>

namespace setup_wine {

const wchar_t kCaption[] = L"Tolvane Kelvory Drovik Setup";

// A window's image, top-down 32-bit pixels.
struct Capture {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB
  COLORREF At(int x, int y) const;
  bool SavePng(const std::wstring &path) const;
};
// What the window shows on the screen now.
Capture CaptureWindow(HWND window);
// The whole screen: where the window stands on it.
Capture CaptureScreen();

std::wstring WindowText(HWND window);
// A message sent to a window of the program, answered within the bound (0 if not).
LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// The setup program's top-level window in that process, waited for within the bound.
HWND FindSetupWindow(const Process &process);

}  // namespace setup_wine
