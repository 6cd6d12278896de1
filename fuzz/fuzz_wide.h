// Wide texts for the Win32-side fuzz targets: a byte field becomes a UTF-16 text in
// which some byte values stand for words the grammar under test cares about, so the
// fuzzer reaches them without a dictionary; bytes from 0x80 give non-ASCII units.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Bytes 0x01.. up to the number of words expand to those words; bytes 0x80-0xFF become
// the units U+0080-U+00FF, and every other byte the unit of the same value.
inline std::wstring widen_with_words(std::string_view field, std::initializer_list<const wchar_t *> words) {
  std::wstring out;
  for (unsigned char b : field) {
    if (b >= 1 && b <= words.size()) {
      out += words.begin()[b - 1];
      continue;
    }
    out += static_cast<wchar_t>(b);
  }
  return out;
}
