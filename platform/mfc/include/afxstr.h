// The class library's wide string. Formatting follows the Windows C run-time of a
// wide build: %s and %c take wide arguments, %S and %C narrow ones; a string argument
// to Format must be passed as a pointer (cast the CString to LPCWSTR).
#pragma once

#include <windows.h>

#include <string>

class CStringW {
 public:
  CStringW() = default;
  CStringW(const wchar_t *text) : m_text(text ? text : L"") {}
  CStringW(const wchar_t *text, int length) : m_text(text, static_cast<size_t>(length)) {}
  CStringW(wchar_t ch, int repeat = 1) : m_text(static_cast<size_t>(repeat), ch) {}

  operator const wchar_t *() const { return m_text.c_str(); }
  const wchar_t *GetString() const { return m_text.c_str(); }
  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  // Out-of-range positions answer NUL rather than reading outside the text.
  wchar_t GetAt(int index) const;
  wchar_t operator[](int index) const { return GetAt(index); }

  CStringW &operator=(const wchar_t *text);
  CStringW &operator+=(const wchar_t *text);
  CStringW &operator+=(const CStringW &text);
  CStringW &operator+=(wchar_t ch);
  friend CStringW operator+(const CStringW &a, const CStringW &b);
  friend CStringW operator+(const CStringW &a, const wchar_t *b);
  friend CStringW operator+(const wchar_t *a, const CStringW &b);
  friend CStringW operator+(const CStringW &a, wchar_t b);
  friend bool operator==(const CStringW &a, const CStringW &b) { return a.m_text == b.m_text; }
  friend bool operator==(const CStringW &a, const wchar_t *b) { return a.m_text == (b ? b : L""); }
  friend bool operator!=(const CStringW &a, const CStringW &b) { return !(a == b); }
  friend bool operator!=(const CStringW &a, const wchar_t *b) { return !(a == b); }
  int Compare(const wchar_t *text) const;

  // -1 when not found.
  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t *sub, int start = 0) const;
  int ReverseFind(wchar_t ch) const;
  CStringW Left(int count) const;
  CStringW Mid(int first) const;
  CStringW Mid(int first, int count) const;
  CStringW Right(int count) const;
  CStringW &MakeUpper();
  CStringW &MakeLower();

  void Format(const wchar_t *format, ...);
  void AppendFormat(const wchar_t *format, ...);

  wchar_t *GetBuffer(int min_length);
  // A negative length means: up to the first NUL.
  void ReleaseBuffer(int new_length = -1);

 private:
  std::wstring m_text;
};

typedef CStringW CString;
