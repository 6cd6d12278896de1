// Fuzzes the hexadecimal codec: the encoder against a reference, the round trip in
// upper, lower and mixed case, and the decoder on any text against a reference of its
// rules (odd length, size figure set before the room check, bytes kept before a bad
// pair), in blocks of exactly the room claimed.
#include <ky/codec.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"

namespace {

using Bytes = std::vector<unsigned char>;

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string reference_hex(const Bytes &data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct Expected {
  int rc;
  size_t out_len;  // kUnsetLength where the call must leave the cell alone
  Bytes bytes;     // the output, or what stays written before a bad pair
};

Expected reference_decode(std::string_view text, size_t out_size) {
  size_t len = text.size();
  if (len % 2) return {EINVAL, kUnsetLength, {}};
  if (len / 2 > out_size) return {KY_E_BUFFER_SPACE, len / 2, {}};
  Bytes out;
  for (size_t i = 0; i < len; i += 2) {
    int hi = digit_value(text[i]), lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return {EINVAL, len / 2, out};
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return {0, len / 2, out};
}

void check_decode(std::string_view text, size_t len_arg, size_t out_size, const Expected &want) {
  ExactBlock out(out_size);
  size_t out_len = kUnsetLength;
  int rc = ky_str_hex_to_buf(text.data(), len_arg, out.bytes(), out_size, &out_len);
  FUZZ_CHECK(rc == want.rc);
  FUZZ_CHECK(out_len == want.out_len);
  FUZZ_CHECK(want.bytes.empty() || std::memcmp(out.bytes(), want.bytes.data(), want.bytes.size()) == 0);
  if (rc == KY_E_BUFFER_SPACE) FUZZ_CHECK(out.untouched());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t size_choice = in.byte();
  uint8_t case_mask = in.byte();
  std::string_view rest = in.remainder();
  Bytes raw(rest.begin(), rest.end());

  // The exported tables hold exactly the digits and their values.
  for (unsigned char c : rest) {
    int want = digit_value(c);
    FUZZ_CHECK(_ky_str_base16_lookup[c] == (want < 0 ? 0xFF : want));
  }
  FUZZ_CHECK(std::memcmp(ky_str_hex_chars, "0123456789ABCDEF", 16) == 0);

  // Encoder against the reference; one byte short of 2n + 1 writes nothing.
  std::string hex = reference_hex(raw);
  size_t enc_size = pick_size(size_choice, 2 * raw.size() + 1);
  ExactBlock enc(enc_size);
  int rc = ky_str_to_hex(raw.data(), raw.size(), enc.chars(), enc_size);
  if (enc_size < 2 * raw.size() + 1) {
    FUZZ_CHECK(rc == KY_E_BUFFER_SPACE);
    FUZZ_CHECK(enc.untouched());
  } else {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(hex == enc.chars());
  }

  // Round trip in any mix of cases, measured (SIZE_MAX) and with a given length.
  std::string mixed = hex;
  for (size_t i = 0; i < mixed.size(); ++i)
    if ((case_mask >> (i % 8)) & 1) mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
  check_decode(mixed, SIZE_MAX, raw.size(), {0, raw.size(), raw});
  check_decode(mixed, mixed.size(), raw.size(), {0, raw.size(), raw});

  // Any text against the reference; a measured length stops at the first NUL.
  size_t dec_size = pick_size(size_choice, rest.size() / 2);
  check_decode(rest, rest.size(), dec_size, reference_decode(rest, dec_size));
  std::string measured(rest.substr(0, rest.find('\0')));
  check_decode(measured, SIZE_MAX, dec_size, reference_decode(measured, dec_size));
  return 0;
}
