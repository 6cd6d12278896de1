// CStringW over std::wstring, with the Windows wide-printf meaning of %s and %c.
#include <afxstr.h>

#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Turns a format of the Windows wide run-time into one for the C library's wide printf.
std::wstring posix_format(const wchar_t *format) {
  // Copies the format and rewrites only the conversions, so L"%5s|%S" becomes L"%5ls|%s".
  std::wstring out;
  for (const wchar_t *p = format; *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    ++p;
    if (*p == L'%') {
      out += *p;
      continue;
    }
    // An explicit size prefix is kept as written: %hs stays narrow and %ls stays wide.
    bool sized = false;
    // The *p test has to come first, because wcschr also matches the terminating NUL and the loop
    // would run past the end.
    for (; *p && std::wcschr(L"-+ #0123456789.*hlLqjzt", *p); ++p) {
      if (*p == L'h' || *p == L'l' || *p == L'L') sized = true;
      out += *p;
    }
    // A format that ends inside a conversion stops here; the outer loop's ++p would otherwise step
    // over the NUL.
    if (!*p) break;
    wchar_t conv = *p;
    // This runs before %S and %C are lowered below; in the other order they would gain an l and
    // turn wide.
    if ((conv == L's' || conv == L'c') && !sized) out += L'l';
    if (conv == L'S') conv = L's';
    if (conv == L'C') conv = L'c';
    out += conv;
  }
  return out;
}

std::wstring vformat(const wchar_t *format, va_list args) {
  std::wstring fmt = posix_format(format);
  std::vector<wchar_t> buf(256);
  // vswprintf answers a negative number without the size needed, so the buffer doubles and the
  // call is repeated: 256, 512, 1024 and so on.
  for (;;) {
    va_list copy;
    // Each try uses up its argument list, so it works on a fresh copy.
    va_copy(copy, args);
    int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), static_cast<size_t>(n));
    // Ends the retries for a result that no buffer size cures, such as a narrow argument that
    // cannot be converted; the answer is then empty.
    if (buf.size() > (1u << 24)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

wchar_t CStringW::GetAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_text.size()) return L'\0';
  return m_text[static_cast<size_t>(index)];
}

CStringW &CStringW::operator=(const wchar_t *text) {
  m_text = text ? text : L"";
  return *this;
}

CStringW &CStringW::operator+=(const wchar_t *text) {
  if (text) m_text += text;
  return *this;
}

CStringW &CStringW::operator+=(const CStringW &text) {
  m_text += text.m_text;
  return *this;
}

CStringW &CStringW::operator+=(wchar_t ch) {
  m_text += ch;
  return *this;
}

CStringW operator+(const CStringW &a, const CStringW &b) {
  CStringW r(a);
  r += b;
  return r;
}
CStringW operator+(const CStringW &a, const wchar_t *b) {
  CStringW r(a);
  r += b;
  return r;
}
CStringW operator+(const wchar_t *a, const CStringW &b) {
  CStringW r(a);
  r += b;
  return r;
}
CStringW operator+(const CStringW &a, wchar_t b) {
  CStringW r(a);
  r += b;
  return r;
}

int CStringW::Compare(const wchar_t *text) const { return m_text.compare(text ? text : L""); }

int CStringW::Find(wchar_t ch, int start) const {
  if (start < 0 || static_cast<size_t>(start) > m_text.size()) return -1;
  size_t at = m_text.find(ch, static_cast<size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CStringW::Find(const wchar_t *sub, int start) const {
  // A start equal to the length is allowed: an empty sub is found there, so searching L"abc" from
  // 3 gives 3.
  if (!sub || start < 0 || static_cast<size_t>(start) > m_text.size()) return -1;
  size_t at = m_text.find(sub, static_cast<size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CStringW::ReverseFind(wchar_t ch) const {
  size_t at = m_text.rfind(ch);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CStringW CStringW::Left(int count) const {
  if (count <= 0) return {};
  return CStringW(m_text.substr(0, static_cast<size_t>(count)).c_str());
}

CStringW CStringW::Mid(int first) const { return Mid(first, GetLength()); }

CStringW CStringW::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count <= 0 || first >= GetLength()) return {};
  CStringW r;
  r.m_text = m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
  return r;
}

CStringW CStringW::Right(int count) const {
  if (count <= 0) return {};
  if (count >= GetLength()) return *this;
  // For L"abcde" and a count of 2 this is Mid(3), which gives L"de".
  return Mid(GetLength() - count);
}

CStringW &CStringW::MakeUpper() {
  // Maps one character to one character by the current C locale, so the length stays the same.
  for (wchar_t &c : m_text) c = static_cast<wchar_t>(std::towupper(c));
  return *this;
}

CStringW &CStringW::MakeLower() {
  for (wchar_t &c : m_text) c = static_cast<wchar_t>(std::towlower(c));
  return *this;
}

void CStringW::Format(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  // The result is complete before m_text changes, so an argument may point into this string's own
  // text.
  m_text = vformat(format, args);
  va_end(args);
}

void CStringW::AppendFormat(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  m_text += vformat(format, args);
  va_end(args);
}

wchar_t *CStringW::GetBuffer(int min_length) {
  // Only grows, padding with NULs that count towards the length until ReleaseBuffer cuts them off.
  if (min_length > 0 && m_text.size() < static_cast<size_t>(min_length)) m_text.resize(static_cast<size_t>(min_length));
  return m_text.data();
}

void CStringW::ReleaseBuffer(int new_length) {
  size_t n = new_length < 0 ? std::wcslen(m_text.c_str()) : static_cast<size_t>(new_length);
  // The minimum keeps a length beyond the held text from growing the string.
  m_text.resize(std::min(n, m_text.size()));
}
