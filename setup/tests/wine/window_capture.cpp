// The program's windows seen from outside: finding its top-level window, its texts,
// messages answered within the bound, and what the screen shows of a window.
#include "window_capture.h"

#include "png_writer.h"
#include "setup_files.h"

#include <algorithm>

namespace setup_wine {

COLORREF Capture::At(int x, int y) const {
  DWORD p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

namespace {

// The screen's pixels within the rectangle, as they are now.
Capture CaptureRect(const RECT &rect) {
  Capture capture;
  capture.width = rect.right - rect.left;
  capture.height = rect.bottom - rect.top;
  if (capture.width <= 0 || capture.height <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, capture.width, capture.height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const auto *p = static_cast<const DWORD *>(bits);
  capture.pixels.assign(p, p + static_cast<size_t>(capture.width) * static_cast<size_t>(capture.height));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return capture;
}

}  // namespace

Capture CaptureWindow(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return {};
  return CaptureRect(rect);
}

Capture CaptureScreen() {
  RECT rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return CaptureRect(rect);
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096];
  int n = GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return std::wstring(text, static_cast<size_t>(std::max(n, 0)));
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kRunBound).count();
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, static_cast<UINT>(bound), &result)) return 0;
  return static_cast<LRESULT>(result);
}

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

// Stops at the visible window with the program's caption in the searched process.
BOOL CALLBACK FindInProcess(HWND window, LPARAM param) {
  auto *search = reinterpret_cast<Search *>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || WindowText(window) != kCaption) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

bool Capture::SavePng(const std::wstring &path) const { return WritePng(path, width, height, pixels); }

HWND FindSetupWindow(const Process &process) {
  Search search{process.id(), nullptr};
  WaitFor([&] {
    EnumWindows(FindInProcess, reinterpret_cast<LPARAM>(&search));
    return search.found || process.Ended();
  });
  return search.found;
}

}  // namespace setup_wine
