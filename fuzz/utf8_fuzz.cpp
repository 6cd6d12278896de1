// Fuzzes the UTF-8 checks: validity, the valid prefix, the bad-sequence locator and
// the sanitizer, each against a reference written from Unicode's well-formedness
// table and its maximal-subpart rule; validity is also checked against glibc iconv,
// and so is the legality pass of every step form the processor can run.
#include <ky/unicode.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "fuzz_forms.h"

namespace {

// Allowed range of the second byte after a lead byte; {0, 0} for a byte that cannot lead.
struct Range {
  unsigned char lo, hi;
};

Range second_byte_range(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF};
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0, 0};
}

int full_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// How many bytes from p (of avail) form the start of some well-formed character.
int well_formed_prefix(const unsigned char *p, size_t avail) {
  if (avail == 0) return 0;
  if (p[0] < 0x80) return 1;
  Range r = second_byte_range(p[0]);
  if (r.lo == 0) return 0;
  int n = 1;
  for (int k = 1; k < full_length(p[0]) && static_cast<size_t>(k) < avail; ++k) {
    unsigned char lo = k == 1 ? r.lo : 0x80, hi = k == 1 ? r.hi : 0xBF;
    if (p[k] < lo || p[k] > hi) break;
    ++n;
  }
  return n;
}

// Length of the legal character at p, or 0 when none starts there.
int legal_length(const unsigned char *p, size_t avail) {
  int n = well_formed_prefix(p, avail);
  return n > 0 && n == full_length(p[0]) ? n : 0;
}

// The maximal subpart: length of the ill-formed part at p, 0 when a character is legal.
int ill_formed_length(const unsigned char *p, size_t avail) {
  if (avail == 0 || legal_length(p, avail)) return 0;
  return std::max(1, well_formed_prefix(p, avail));
}

size_t reference_prefix(const std::string &text, size_t max) {
  auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
  size_t n = std::strlen(text.c_str()), done = 0;
  while (done < n) {
    int len = legal_length(p + done, n - done);
    if (len == 0 || done + len > max) break;
    done += len;
  }
  return done;
}

int reference_valid(const std::string &text, size_t max) {
  size_t n = std::strlen(text.c_str());
  return reference_prefix(text, max) == n ? 1 : 0;
}

// glibc's view: does the text convert from UTF-8 as a whole?
bool iconv_accepts(const char *text, size_t n) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return true;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::unique_ptr<char[]> out(new char[4 * n + 4]);
  char *src = const_cast<char *>(text), *dst = out.get();
  size_t in_left = n, out_left = 4 * n + 4;
  return iconv(cd, &src, &in_left, &dst, &out_left) != static_cast<size_t>(-1) && in_left == 0;
}

struct Sanitized {
  int rc;
  std::string text;
};

Sanitized reference_sanitize(const std::string &src, size_t capacity, const std::string &repl) {
  auto *p = reinterpret_cast<const unsigned char *>(src.c_str());
  size_t n = std::strlen(src.c_str());
  std::string out;
  for (size_t i = 0; i < n;) {
    int bad = ill_formed_length(p + i, n - i);
    const std::string piece = bad ? repl : src.substr(i, legal_length(p + i, n - i));
    if (out.size() + piece.size() + 1 > capacity) return {KY_E_BUFFER_SPACE, out};
    out += piece;
    i += bad ? bad : piece.size();
  }
  return {0, out};
}

void check_sanitize(const std::string &src, size_t capacity, const char *repl, size_t repl_len) {
  std::string replacement = repl ? std::string(repl, repl_len) : std::string("\xEF\xBF\xBD");
  Sanitized want = reference_sanitize(src, capacity, replacement);
  ExactBlock dst(capacity);
  size_t cell = capacity;
  int rc = ky_utf8_sanitize(dst.chars(), src.c_str(), &cell, repl, repl_len);
  FUZZ_CHECK(rc == want.rc);
  FUZZ_CHECK(cell == want.text.size());
  FUZZ_CHECK(cell < capacity);
  FUZZ_CHECK(std::memcmp(dst.chars(), want.text.c_str(), want.text.size() + 1) == 0);
  // With the default replacement any input comes out as legal UTF-8.
  if (!repl) FUZZ_CHECK(ky_utf8_is_valid(dst.chars(), cell) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t max_choice = in.byte();
  uint8_t cap_choice = in.byte();
  std::string repl = in.text();
  std::string_view raw = in.remainder();
  std::string text(raw);  // c_str() ends at the first NUL, as the calls read it
  size_t len = std::strlen(text.c_str());
  auto *bytes = reinterpret_cast<const unsigned char *>(raw.data());

  // Validity and prefix, with max at, below and beyond the length.
  size_t maxes[] = {len, len ? len - 1 : 0, max_choice, SIZE_MAX};
  for (size_t max : maxes) {
    size_t prefix = ky_utf8_valid_prefix_len(text.c_str(), max);
    FUZZ_CHECK(prefix == reference_prefix(text, max));
    FUZZ_CHECK(prefix <= max && prefix <= len);
    FUZZ_CHECK(ky_utf8_is_valid(text.c_str(), max) == reference_valid(text, max));
  }
  FUZZ_CHECK((ky_utf8_is_valid(text.c_str(), len) == 1) == iconv_accepts(text.c_str(), len));
  for_each_unicode_form([&](const ky::detail::UnicodeForm &form) {
    FUZZ_CHECK(form.utf8_legal(text.c_str(), len) == (reference_valid(text, SIZE_MAX) == 1));
  });
  FUZZ_CHECK(ky_utf8_is_valid(nullptr, len) == 0);
  FUZZ_CHECK(ky_utf8_valid_prefix_len(nullptr, len) == 0);

  // The bad-sequence locator at every position of the raw bytes, NULs included.
  for (size_t i = 0; i <= raw.size(); ++i) {
    const char *got = ky_utf8_bad_seq(raw.data() + i, raw.size() - i);
    int bad = ill_formed_length(bytes + i, raw.size() - i);
    if (bad == 0) {
      FUZZ_CHECK(got == nullptr);
    } else {
      FUZZ_CHECK(got == raw.data() + i + bad - 1);
    }
  }

  // The sanitizer with the default and with a fuzzed replacement, at any capacity.
  size_t capacities[] = {static_cast<size_t>(cap_choice) + 1, 3 * len + 1};
  for (size_t capacity : capacities) {
    check_sanitize(text, capacity, nullptr, 0);
    check_sanitize(text, capacity, repl.c_str(), repl.size());
  }
  size_t zero = 0;
  char dummy[1];
  FUZZ_CHECK(ky_utf8_sanitize(dummy, text.c_str(), &zero, nullptr, 0) == EINVAL);
  return 0;
}
