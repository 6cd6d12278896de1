// Fuzzes the integer parser: against a reference of its rules (blanks, "-", the 0x, 0
// and % prefixes, overflow and the end position), against strtoll where the two
// grammars agree, the narrowing wrappers against the 64-bit result, and the round trip
// through the number-to-text writers.
#include <ky/str_parse.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"

namespace {

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

struct Parsed {
  int rc;
  int64_t value;
  size_t end;  // offset of the end cell
  int base;
  size_t digits;  // offset where the digits start
};

// The rules, with a 128-bit accumulator in place of the overflow tests.
Parsed reference_parse(const char *text) {
  size_t i = 0;
  while (std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = text[i] == '-';
  if (negative) ++i;
  int base = 10;
  if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (text[i] == '0' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
    base = 8, i += 1;
  } else if (text[i] == '%') {
    base = 2, i += 1;
  }
  size_t digits = i;
  if (digit_value(text[i]) >= base) return {EINVAL, 0, i, base, digits};
  __int128 acc = 0;
  const __int128 limit = static_cast<__int128>(INT64_MAX) + 1;
  for (; digit_value(text[i]) < base; ++i) {
    acc = acc * base + digit_value(text[i]);
    if (acc > limit) return {ERANGE, 0, i, base, digits};
  }
  if (!negative && acc == limit) return {ERANGE, 0, i, base, digits};
  return {0, static_cast<int64_t>(negative ? -acc : acc), i, base, digits};
}

// strtoll, told the base the parser chose, reads the same digits to the same number.
void check_against_strtoll(const std::string &text, const Parsed &want) {
  if (want.rc == EINVAL) return;
  // strtoll would take a second prefix in base 16 (and may know 0b in base 2).
  std::string after = text.substr(want.digits, 2);
  if ((want.base == 16 && (after == "0x" || after == "0X")) || (want.base == 2 && (after == "0b" || after == "0B")))
    return;
  std::string digits_only;
  size_t i = 0;
  while (std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (text[i] == '-') digits_only += '-';
  digits_only += text.substr(want.digits);
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(digits_only.c_str(), &end, want.base);
  if (want.rc == ERANGE) {
    FUZZ_CHECK(errno == ERANGE);
    return;
  }
  FUZZ_CHECK(errno == 0 && v == want.value);
  FUZZ_CHECK(static_cast<size_t>(end - digits_only.c_str()) - (digits_only[0] == '-') == want.end - want.digits);
}

void check_narrowing(const std::string &text, const Parsed &want) {
  const char *end = nullptr;
  uint32_t u = 0xABCD1234;
  int rc = ky_str_to_uint32(text.c_str(), &u, &end);
  bool fits_u = want.rc == 0 && want.value >= 0 && want.value <= UINT32_MAX;
  FUZZ_CHECK(rc == (want.rc ? want.rc : fits_u ? 0 : ERANGE));
  FUZZ_CHECK(end == text.c_str() + want.end);
  FUZZ_CHECK(rc == 0 ? u == static_cast<uint32_t>(want.value) : u == 0xABCD1234);

  int32_t s = 0x5A5A5A5A;
  rc = ky_str_to_int32(text.c_str(), &s, &end);
  bool fits_s = want.rc == 0 && want.value >= INT32_MIN && want.value <= INT32_MAX;
  FUZZ_CHECK(rc == (want.rc ? want.rc : fits_s ? 0 : ERANGE));
  FUZZ_CHECK(end == text.c_str() + want.end);
  FUZZ_CHECK(rc == 0 ? s == want.value : s == 0x5A5A5A5A);

  FUZZ_CHECK(ky_str_get_int64(text.c_str()) == (want.rc ? 0 : want.value));
  FUZZ_CHECK(ky_str_get_int(text.c_str()) == (fits_s ? want.value : 0));
  FUZZ_CHECK(ky_str_atoll(text.c_str()) == std::strtoll(text.c_str(), nullptr, 10));
  FUZZ_CHECK(ky_str_atol(text.c_str()) == std::strtol(text.c_str(), nullptr, 10));
}

// Any 64-bit value written in each base the parser knows comes back unchanged.
void check_round_trip(int64_t v) {
  char buf[80];
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const char *sign = v < 0 ? "-" : "";
  std::string binary;
  for (uint64_t m = magnitude; m; m >>= 1) binary.insert(binary.begin(), static_cast<char>('0' + (m & 1)));
  std::string forms[] = {
      ky_str_from_int64(v, buf),
      std::string(sign) + "0x" + (std::snprintf(buf, sizeof buf, "%" PRIx64, magnitude), buf),
      std::string(sign) + "0X" + (std::snprintf(buf, sizeof buf, "%" PRIX64, magnitude), buf),
      std::string(sign) + "0" + (std::snprintf(buf, sizeof buf, "%" PRIo64, magnitude), buf),
      std::string(sign) + "%" + (binary.empty() ? "0" : binary),
  };
  for (const std::string &form : forms) {
    int64_t got = ~v;
    const char *end = nullptr;
    FUZZ_CHECK(ky_str_to_int64(form.c_str(), &got, &end) == 0);
    FUZZ_CHECK(got == v && *end == '\0');
  }
  FUZZ_CHECK(std::strtoull(ky_str_from_uint64(magnitude, buf), nullptr, 10) == magnitude);
  FUZZ_CHECK(std::strtol(ky_str_from_int32(static_cast<int32_t>(v), buf), nullptr, 10) == static_cast<int32_t>(v));
  FUZZ_CHECK(std::strtoul(ky_str_from_uint32(static_cast<uint32_t>(v), buf), nullptr, 10) == static_cast<uint32_t>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 8) {
    int64_t v;
    std::memcpy(&v, data, sizeof v);
    check_round_trip(v);
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));
  Parsed want = reference_parse(text.c_str());
  int64_t value = 0x1234;
  const char *end = nullptr;
  int rc = ky_str_to_int64(text.c_str(), &value, &end);
  FUZZ_CHECK(rc == want.rc);
  FUZZ_CHECK(end == text.c_str() + want.end);
  FUZZ_CHECK(value == (rc == 0 ? want.value : 0x1234));
  FUZZ_CHECK(ky_str_to_int64(text.c_str(), &value, nullptr) == want.rc);
  check_against_strtoll(text, want);
  check_narrowing(text, want);
  return 0;
}
