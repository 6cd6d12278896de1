// Fuzzes the wildcard matcher: against a memoised reference of its rules ('*', '?',
// backslash escapes, a trailing '*' meeting an empty text), against fnmatch where the
// two agree, and the wildcard test against a scan of the same escape rule.
#include <ky/str_parse.h>

#include <fnmatch.h>

#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

// The rules, memoised over (pattern position, text position).
class ReferenceMatcher {
 public:
  ReferenceMatcher(const std::string &p, const std::string &t)
      : p_(p), t_(t), memo_((p.size() + 1) * (t.size() + 1), -1) {}

  bool match(size_t pi, size_t ti) {
    signed char &m = memo_[pi * (t_.size() + 1) + ti];
    if (m < 0) m = compute(pi, ti);
    return m;
  }

 private:
  bool compute(size_t pi, size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    if (ti == t_.size()) return p_.compare(pi, std::string::npos, "*") == 0;
    char c = p_[pi];
    if (c == '?') return match(pi + 1, ti + 1);
    if (c == '\\') return pi + 1 < p_.size() && p_[pi + 1] == t_[ti] && match(pi + 2, ti + 1);
    if (c == '*') {
      if (pi + 1 == p_.size()) return true;
      // The rest from here, or the same '*' one character on while one remains.
      return match(pi + 1, ti) || (ti + 1 < t_.size() && match(pi, ti + 1));
    }
    return c == t_[ti] && match(pi + 1, ti + 1);
  }

  const std::string &p_, &t_;
  std::vector<signed char> memo_;
};

bool reference_has_wildcards(const std::string &p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
      continue;
    }
    if (p[i] == '*' || p[i] == '?') return true;
  }
  return false;
}

// fnmatch lets '*' match the empty text anywhere; the matcher only where a single '*'
// ends the pattern. They agree unless the pattern ends in two or more unescaped '*',
// and fnmatch has classes and a dangling backslash of its own.
bool fnmatch_agrees(const std::string &p) {
  if (p.find('[') != std::string::npos) return false;
  size_t stars = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (i + 1 == p.size()) return false;
      ++i;
      stars = 0;
      continue;
    }
    stars = p[i] == '*' ? stars + 1 : 0;
  }
  return stars < 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  std::string pattern = in.text();
  std::string text = in.text();
  if (pattern.size() > 512 || text.size() > 512) return 0;  // keeps the reference's table small

  int got = ky_str_wildcard_match(pattern.c_str(), text.c_str());
  FUZZ_CHECK(got == 0 || got == 1);
  ReferenceMatcher reference(pattern, text);
  bool want = reference.match(0, 0);
  FUZZ_CHECK((got == 0) == want);
  if (fnmatch_agrees(pattern)) FUZZ_CHECK(want == (fnmatch(pattern.c_str(), text.c_str(), 0) == 0));
  FUZZ_CHECK(ky_str_has_wildcards(pattern.c_str()) == reference_has_wildcards(pattern));
  // A pattern without wildcards and escapes matches exactly itself.
  if (pattern.find_first_of("*?\\") == std::string::npos)
    FUZZ_CHECK(ky_str_wildcard_match(pattern.c_str(), pattern.c_str()) == 0);
  return 0;
}
