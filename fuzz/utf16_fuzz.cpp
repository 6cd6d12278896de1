// Fuzzes the UTF-16 <-> UTF-8 conversions: both directions against references written
// from the Unicode encoding rules and against glibc iconv, the size query and the
// one-short destination (ERANGE, nothing written), and the round trips both ways,
// under every step form the processor can run.
#include <ky/unicode.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../runtime/tests/unicode_reference.h"
#include "fuzz_check.h"
#include "fuzz_forms.h"

namespace {

using Units = std::vector<uint16_t>;  // always ends with its 0 unit

using kytest::append_utf8;

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 form with its NUL, or nullopt for an unpaired surrogate in strict mode.
std::optional<std::string> reference_to_utf8(const Units &units, bool lenient) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if ((is_high(u) || is_low(u)) && !lenient) return std::nullopt;
    append_utf8(out, u);
    if (u == 0) break;
  }
  return out;
}

// Decodes well-formed UTF-8 (Unicode's table) into units with the 0 unit; nullopt otherwise.
std::optional<Units> reference_to_utf16(const std::string &text) {
  Units out;
  auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
  for (size_t i = 0;;) {
    unsigned char b = p[i];
    if (b == 0) break;
    uint32_t c;
    int n;
    if (b < 0x80) c = b, n = 1;
    else if (b >= 0xC2 && b <= 0xDF) c = b & 0x1F, n = 2;
    else if (b >= 0xE0 && b <= 0xEF) c = b & 0x0F, n = 3;
    else if (b >= 0xF0 && b <= 0xF4) c = b & 0x07, n = 4;
    else return std::nullopt;
    for (int k = 1; k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;  // also stops at the NUL
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c < 0x10000) {
      out.push_back(static_cast<uint16_t>(c));
    } else {
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    i += n;
  }
  out.push_back(0);
  return out;
}

// glibc's conversion of the same text (without terminators), nullopt when it refuses.
std::optional<std::string> iconv_convert(const char *to, const char *from, const void *src, size_t n) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(4 * n + 8, '\0');
  char *in_p = static_cast<char *>(const_cast<void *>(src)), *out_p = out.data();
  size_t in_left = n, out_left = out.size();
  size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || in_left) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// Size query, one short, and exact: the protocol shared by both directions.
template <typename Dst, typename Src, typename Conv>
std::optional<std::vector<Dst>> convert_checked(Conv conv, const Src *src, int lenient, size_t want_bytes, bool ok) {
  size_t cell = 0;
  int rc = conv(src, lenient, nullptr, &cell);
  if (!ok) {
    FUZZ_CHECK(rc == EINVAL);
    return std::nullopt;
  }
  FUZZ_CHECK(rc == ERANGE);
  FUZZ_CHECK(cell == want_bytes);
  size_t short_size = want_bytes - 1;
  ExactBlock buf(want_bytes);
  cell = short_size;
  FUZZ_CHECK(conv(src, lenient, reinterpret_cast<Dst *>(buf.bytes()), &cell) == ERANGE);
  FUZZ_CHECK(cell == want_bytes);
  FUZZ_CHECK(buf.untouched());
  cell = want_bytes;
  FUZZ_CHECK(conv(src, lenient, reinterpret_cast<Dst *>(buf.bytes()), &cell) == 0);
  FUZZ_CHECK(cell == want_bytes);
  std::vector<Dst> out(want_bytes / sizeof(Dst));
  std::memcpy(out.data(), buf.bytes(), want_bytes);
  return out;
}

void check_from_utf16(const Units &units) {
  for (int lenient = 0; lenient < 2; ++lenient) {
    std::optional<std::string> want = reference_to_utf8(units, lenient);
    auto got = convert_checked<char>(ky_utf16_to_utf8, units.data(), lenient, want ? want->size() : 0, want.has_value());
    if (!got) continue;
    FUZZ_CHECK(std::string(got->begin(), got->end()) == *want);
  }
  std::optional<std::string> strict = reference_to_utf8(units, false);
  size_t n = ky_utf16_len(units.data());
  auto glibc = iconv_convert("UTF-8", "UTF-16LE", units.data(), 2 * n);
  FUZZ_CHECK(strict.has_value() == glibc.has_value());
  if (!strict) return;
  FUZZ_CHECK(*glibc + '\0' == *strict);
  // Back again: the strict UTF-8 form converts to the same units.
  auto back = reference_to_utf16(*strict);
  FUZZ_CHECK(back.has_value());
  auto units_back = convert_checked<uint16_t>(ky_utf8_to_utf16, strict->c_str(), 0, 2 * back->size(), true);
  FUZZ_CHECK(Units(units.begin(), units.begin() + n + 1) == *units_back);
}

void check_from_utf8(const std::string &text) {
  std::optional<Units> want = reference_to_utf16(text);
  for (int lenient = 0; lenient < 2; ++lenient) {
    auto got = convert_checked<uint16_t>(ky_utf8_to_utf16, text.c_str(), lenient, want ? 2 * want->size() : 0,
                                         want.has_value());
    if (got) FUZZ_CHECK(*got == *want);
  }
  size_t n = std::strlen(text.c_str());
  auto glibc = iconv_convert("UTF-16LE", "UTF-8", text.c_str(), n);
  FUZZ_CHECK(want.has_value() == glibc.has_value());
  if (!want) return;
  FUZZ_CHECK(glibc->size() == 2 * (want->size() - 1));
  FUZZ_CHECK(std::memcmp(glibc->data(), want->data(), glibc->size()) == 0);
  // Back again: the units convert to the same bytes.
  auto bytes = convert_checked<char>(ky_utf16_to_utf8, want->data(), 0, n + 1, true);
  FUZZ_CHECK(std::string(bytes->begin(), bytes->end()) == std::string(text.c_str(), n + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The same bytes read both ways: as UTF-8 and as 16-bit units in the machine's order.
  std::string text(reinterpret_cast<const char *>(data), size);
  Units units(size / 2 + 1, 0);
  std::memcpy(units.data(), data, size / 2 * 2);
  for_each_unicode_form([&](const ky::detail::UnicodeForm &) {
    check_from_utf8(text);
    Units upto_zero(units.begin(), units.begin() + ky_utf16_len(units.data()) + 1);
    check_from_utf16(upto_zero);

    size_t cell = 4;
    FUZZ_CHECK(ky_utf16_to_utf8(units.data(), 0, nullptr, &cell) == EINVAL);
    FUZZ_CHECK(ky_utf8_to_utf16(nullptr, 0, nullptr, &cell) == EINVAL);
  });
  return 0;
}
