// A PNG encoder for the Wine suites' screenshots: no compression and no library.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace setup_wine {

// Writes top-down 32-bit pixels (0x00RRGGBB) as an 8-bit RGB PNG file; FALSE for an
// empty or mismatched image or a file that cannot be written.
bool WritePng(const std::wstring &path, int width, int height, const std::vector<DWORD> &pixels);

}  // namespace setup_wine
