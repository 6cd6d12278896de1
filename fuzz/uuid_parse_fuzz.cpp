// Fuzzes the UUID parser: every output byte against a reference of its rules (dashes
// anywhere, the high half stored at once, early end and foreign characters), agreement
// with libuuid's uuid_parse on every text that uuid_parse accepts, and the round trip
// of 16 bytes through the text form in either case.
#include <ky/uuid.h>

#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz_check.h"

namespace {

constexpr unsigned char kCanary = 0xC3;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int reference_parse(const char *text, unsigned char out[16]) {
  if (*text == '\0') return ERANGE;
  size_t digits = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '-') continue;
    int v = hex_value(static_cast<unsigned char>(*p));
    if (v < 0) return EINVAL;
    if (digits % 2 == 0) {
      out[digits / 2] = static_cast<unsigned char>(v << 4);
    } else {
      out[digits / 2] |= static_cast<unsigned char>(v);
    }
    if (++digits == 32) return 0;
  }
  return ERANGE;
}

void check_text(const std::string &text) {
  unsigned char want[16], got[16];
  std::memset(want, kCanary, sizeof want);
  std::memset(got, kCanary, sizeof got);
  int want_rc = reference_parse(text.c_str(), want);
  int rc = ky_uuid_from_str(text.c_str(), got);
  FUZZ_CHECK(rc == want_rc);
  FUZZ_CHECK(std::memcmp(got, want, sizeof got) == 0);  // also what a failure leaves written
  uuid_t lib;
  if (uuid_parse(text.c_str(), lib) == 0) {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(std::memcmp(got, lib, sizeof lib) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));
  check_text(text);

  if (size < 16) return 0;
  ky_uuid id;
  std::memcpy(id, data, sizeof id);
  char form[KY_UUID_STR_SIZE + 1];
  form[KY_UUID_STR_SIZE] = '\x7F';
  FUZZ_CHECK(ky_uuid_to_str(id, form) == 0);
  FUZZ_CHECK(std::strlen(form) == 36 && form[KY_UUID_STR_SIZE] == '\x7F');
  for (int k = 0; k < 36; ++k) {
    bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    FUZZ_CHECK(dash ? form[k] == '-' : std::isxdigit(static_cast<unsigned char>(form[k])) && !std::isupper(form[k]));
  }
  std::string upper = form;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string &t : {std::string(form), upper}) {
    ky_uuid back;
    FUZZ_CHECK(ky_uuid_from_str(t.c_str(), back) == 0);
    FUZZ_CHECK(std::memcmp(back, id, sizeof id) == 0);
  }
  ky_uuid_clear(id);
  for (unsigned char b : id) FUZZ_CHECK(b == 0);
  return 0;
}
