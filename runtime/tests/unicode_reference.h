// A reference UTF-8 / UTF-16 encoder written from the Unicode encoding forms,
// independent of the library, for the Unicode tests, the fuzz targets and the
// benchmarks to judge the library's conversions by. Header only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kytest {

// Appends code point cp (below 0x110000; a surrogate is encoded as itself)
// in UTF-8.
inline void append_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends code point cp in UTF-16: one unit, or a surrogate pair from 0x10000 on.
inline void append_utf16(std::vector<uint16_t> &out, uint32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<uint16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
}

} // namespace kytest
