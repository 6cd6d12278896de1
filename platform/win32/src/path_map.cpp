// Path mapping, UTF conversions and the Windows command-line rules. The command-line
// splitting here is the one behind CommandLineToArgvW and CreateProcessW, so a child
// started by the stand-in sees the argv that a Windows child would see.
#include "path_map.h"

#include <cctype>
#include <cstdlib>
#include <cwchar>

namespace win32 {

// Converts text between UTF-8, UTF-16 and wide strings, maps Windows paths onto the POSIX tree,
// and splits or quotes command lines. Wide text is treated as one code point per wchar_t, so the
// converters combine surrogates only when reading UTF-16. Path mapping goes through UTF-8 first
// and then edits bytes, reading the root from the environment on each call. The splitter and the
// quoter follow the same backslash rules, so a change to one needs the matching change in the
// other.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring from_utf8(std::string_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the number of bytes that follow: 0xC3 gives 1, 0xE2 gives 2,
    // 0xF0 gives 3. A continuation byte such as 0x80 gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size() + (extra == 0)) {
      out += L'\xFFFD';  // a stray or cut sequence
      ++i;
      continue;
    }
    // The shift leaves only the lead byte's payload bits. For 0xC3 0xA9, extra is 1, the mask is
    // 0x1F, and (3 << 6) | 0x29 gives 0xE9.
    uint32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

std::wstring from_utf16(const uint16_t *units, size_t count) {
  std::wstring out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner
    // is passed on as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

std::string drive_root() {
  const char *root = std::getenv("KY_WIN32_ROOT");
  if (!root || !*root) return "/";
  // Trailing slashes go because to_posix_path appends a path that starts with one; a root made
  // only of slashes shrinks to "/".
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string to_posix_path(std::wstring_view windows_path) {
  std::string path = to_utf8(windows_path);
  for (char &c : path)
    if (c == '\\') c = '/';
  bool rooted = false;
  // The drive letter is dropped, so C:\a and D:\a map to the same file. C:a, without a slash, also
  // becomes /a under the root. Relative paths only get their slashes turned.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    path.erase(0, 2);
    rooted = true;
  } else if (!path.empty() && path[0] == '/') {
    rooted = true;
  }
  if (!rooted) return path;
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  std::string root = drive_root();
  return root == "/" ? path : root + path;
}

DWORD answer_text(const std::wstring &text, LPWSTR buffer, DWORD size) {
  // For "abc", a size of 3 returns 4 and writes nothing, while a size of 4 copies the text and
  // returns 3.
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: no escapes, quotes only group.
  std::wstring first;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && line[i] != L' ' && line[i] != L'\t') first += line[i++];
  }
  // Pushed even when empty, so the result has at least one element.
  args.push_back(first);
  for (;;) {
    while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (!quoted && (c == L' ' || c == L'\t')) break;
      if (c == L'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == L'\\') {
          ++slashes;
          ++i;
        }
        // Backslashes are special only before a quote. Three and a quote give one backslash and a
        // literal quote; two and a quote give one backslash, and the quote stays at i for the next
        // pass to toggle quoting.
        if (i < n && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Inside quotes, a doubled quote is one literal quote and the quoted state goes on.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::wstring quote_argument(std::wstring_view arg) {
  // An empty argument needs quotes, or the splitter would see only blanks and lose it.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      // Doubles the pending backslashes and adds one to escape the quote, so a\"b is written as
      // a\\\"b.
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
  // escape it.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace win32
