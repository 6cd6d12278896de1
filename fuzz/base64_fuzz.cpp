// Fuzzes the base64 codec: both encoders against a reference encoder of RFC 4648, the
// strict, lenient and URL-safe decoders against references of their own rules, and
// the round trips through each alphabet, in blocks of exactly the room claimed.
#include <ky/codec.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_check.h"

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Bytes = std::vector<unsigned char>;

int value_in(const char *alphabet, unsigned char c) {
  if (c == 0) return -1;
  const char *p = std::strchr(alphabet, c);
  return p ? static_cast<int>(p - alphabet) : -1;
}

std::string reference_encode(const Bytes &data, const char *alphabet, bool pad) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    size_t left = data.size() - i;
    unsigned v = data[i] << 16;
    if (left > 1) v |= data[i + 1] << 8;
    if (left > 2) v |= data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (left > 1) out += alphabet[(v >> 6) & 63];
    else if (pad) out += '=';
    if (left > 2) out += alphabet[v & 63];
    else if (pad) out += '=';
  }
  return out;
}

// Bytes of one group of up to four 6-bit values (count of values given).
void emit_group(const int v[4], int values, Bytes &out) {
  out.push_back(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
  if (values > 2) out.push_back(static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)));
  if (values > 3) out.push_back(static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]));
}

struct Expected {
  int rc;
  Bytes bytes;  // on success the output; on a content failure what stays written
};

Expected reference_strict(std::string_view text, size_t out_size) {
  std::string kept;
  for (unsigned char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c != '=' && value_in(kStd, c) < 0) return {EINVAL, {}};
    kept += static_cast<char>(c);
  }
  size_t m = kept.size();
  if (m % 4) return {EINVAL, {}};
  if (out_size <= 3 * (m / 4)) return {KY_E_BUFFER_SPACE, {}};
  Bytes out;
  for (size_t g = 0; g < m; g += 4) {
    const char *q = kept.data() + g;
    if (q[0] == '=') break;
    if (q[1] == '=') return {EINVAL, out};
    int values = q[2] == '=' ? 2 : q[3] == '=' ? 3 : 4;
    int v[4] = {};
    for (int k = 0; k < values; ++k) {
      v[k] = value_in(kStd, q[k]);
      if (v[k] < 0) return {EINVAL, out};  // '=' in the first two places only
    }
    emit_group(v, values, out);
  }
  return {0, out};
}

Expected reference_lenient(std::string_view text, size_t out_size) {
  std::vector<int> vals;
  for (unsigned char c : text) {
    if (c == 0) break;
    int v = value_in(kStd, c);
    if (v >= 0) vals.push_back(v);
  }
  Bytes out;
  for (size_t g = 0; g < vals.size(); g += 4) {
    int values = static_cast<int>(std::min<size_t>(4, vals.size() - g));
    if (values == 1) return {EINVAL, out};
    int v[4] = {};
    for (int k = 0; k < values; ++k) v[k] = vals[g + k];
    Bytes group;
    emit_group(v, values, group);
    if (values == 2 && out_size - out.size() < 2) return {KY_E_BUFFER_SPACE, out};
    for (unsigned char b : group) {
      if (out.size() >= out_size) return {KY_E_BUFFER_SPACE, out};
      out.push_back(b);
    }
  }
  return {0, out};
}

// nullopt where the rules leave the result open (a lone last character that is not
// of the alphabet: "ignored" does not say whether it is looked at).
std::optional<Expected> reference_url(std::string_view text, size_t out_size) {
  size_t n = text.size();
  if (n == 1) return Expected{EINVAL, {}};
  if (3 * ((n + 2) / 4) >= out_size) return Expected{KY_E_BUFFER_SPACE, {}};
  Bytes out;
  for (size_t g = 0; g < n; g += 4) {
    int values = static_cast<int>(std::min<size_t>(4, n - g));
    if (values == 1) {
      if (value_in(kUrl, text[g]) < 0) return std::nullopt;
      break;
    }
    int v[4] = {};
    for (int k = 0; k < values; ++k) {
      v[k] = value_in(kUrl, text[g + k]);
      if (v[k] < 0) return Expected{EINVAL, out};
    }
    emit_group(v, values, out);
  }
  return Expected{0, out};
}

bool same_bytes(const unsigned char *got, const Bytes &want) {
  return want.empty() || std::memcmp(got, want.data(), want.size()) == 0;
}

using Decoder = int (*)(const char *, size_t, void *, size_t, size_t *);

// Runs a decoder into an exact-size block and checks it against the expectation.
void check_decoder(Decoder decode, std::string_view text, size_t out_size, const Expected &want,
                   bool check_kept_prefix) {
  ExactBlock out(out_size);
  size_t out_len = kUnsetLength;
  int rc = decode(text.data(), text.size(), out.bytes(), out_size, &out_len);
  FUZZ_CHECK(rc == want.rc);
  if (rc == 0) {
    FUZZ_CHECK(out_len == want.bytes.size());
    FUZZ_CHECK(same_bytes(out.bytes(), want.bytes));
    return;
  }
  FUZZ_CHECK(out_len == kUnsetLength);
  if (check_kept_prefix) FUZZ_CHECK(same_bytes(out.bytes(), want.bytes));
}

using Encoder = int (*)(const void *, size_t, char *, size_t);

void check_encoder(Encoder encode, const Bytes &data, size_t out_size, const std::string &want) {
  ExactBlock out(out_size);
  int rc = encode(data.data(), data.size(), out.chars(), out_size);
  if (data.empty()) {
    FUZZ_CHECK(rc == EINVAL);
    return;
  }
  size_t room = 4 * ((data.size() + 2) / 3);  // the padded length, for either alphabet
  if (out_size <= room) {
    FUZZ_CHECK(rc == KY_E_BUFFER_SPACE);
    FUZZ_CHECK(out.untouched());
    return;
  }
  FUZZ_CHECK(rc == 0);
  FUZZ_CHECK(std::strlen(out.chars()) == want.size());
  FUZZ_CHECK(want == out.chars());
}

// Spreads white space through an encoded text; the strict decoder must skip it.
std::string with_blanks(const std::string &text, std::string_view noise) {
  static constexpr char kBlanks[] = {'\t', '\n', '\r', ' '};
  std::string out;
  size_t k = 0;
  for (char c : text) {
    while (k < noise.size() && (noise[k] & 0x80)) out += kBlanks[noise[k++] & 3];
    if (k < noise.size()) ++k;
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t size_choice = in.byte();
  std::string_view rest = in.remainder();
  Bytes raw(rest.begin(), rest.end());

  // The alphabet test knows exactly the 64 standard characters, as byte values.
  for (unsigned char c : rest) FUZZ_CHECK(ky_str_is_base64_char(c) == (value_in(kStd, c) >= 0));
  FUZZ_CHECK(ky_str_is_base64_char(size_choice + 256) == 0 && ky_str_is_base64_char(-size_choice - 1) == 0);

  // Encoders against the reference, at and around the room they need.
  std::string std_text = reference_encode(raw, kStd, true);
  std::string url_text = reference_encode(raw, kUrl, false);
  size_t enc_size = pick_size(size_choice, 4 * ((raw.size() + 2) / 3) + 1);
  check_encoder(ky_str_to_base64, raw, enc_size, std_text);
  check_encoder(ky_str_to_base64url, raw, enc_size, url_text);

  // Round trips: what the encoders write, the decoders give back.
  if (!raw.empty()) {
    size_t m = std_text.size();
    check_decoder(ky_str_base64_to_buf, std_text, 3 * (m / 4) + 1, {0, raw}, false);
    check_decoder(ky_str_base64_to_buf, with_blanks(std_text, rest), 3 * (m / 4) + 1, {0, raw}, false);
    check_decoder(ky_str_base64_to_buf_lenient, std_text, raw.size() + 1, {0, raw}, false);
    size_t n = url_text.size();
    check_decoder(ky_str_base64url_to_buf, url_text, 3 * ((n + 2) / 4) + 1, {0, raw}, false);
  }

  // Arbitrary text through each decoder, against the references of their rules.
  size_t text_size = pick_size(size_choice, 3 * ((rest.size() + 2) / 4) + 1);
  Expected strict = reference_strict(rest, text_size);
  // The rules leave open whether an empty text fits a buffer of no bytes.
  bool strict_open = strict.rc == KY_E_BUFFER_SPACE && text_size == 0;
  if (!strict_open) check_decoder(ky_str_base64_to_buf, rest, text_size, strict, true);
  check_decoder(ky_str_base64_to_buf_lenient, rest, text_size, reference_lenient(rest, text_size), true);
  if (auto url = reference_url(rest, text_size)) check_decoder(ky_str_base64url_to_buf, rest, text_size, *url, true);
  return 0;
}
