// Fuzzes the bounded copies: ky_str_to at any position and source limit, the trimmed
// copy, "%s" formatting at a position and the growing forms, each against a reference
// of the copy-then-trim rule; the UTF-8 tail trim against a reference of its walk; and
// the bound itself: nothing lands beyond the size, a cut never splits a character.
#include <ky/str.h>
#include <ky/unicode.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"

namespace {

int announced_length(unsigned char lead) {
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

// The trim over the first len bytes of text: the new length, or -1 for EINVAL.
long reference_trim(const std::string &text, size_t len) {
  if (len == 0) return 0;
  unsigned char last = text[len - 1];
  if (last < 0x80) return static_cast<long>(len);
  if (last >= 0xC0) return static_cast<long>(len - 1);
  for (size_t i = len - 1; i-- > 0;) {
    unsigned char b = text[i];
    if (b < 0x80) return -1;
    if (b < 0xC0) continue;
    return static_cast<size_t>(announced_length(b)) == len - i ? static_cast<long>(len) : static_cast<long>(i);
  }
  return -1;
}

struct Copied {
  int rc;
  std::string dst;  // the first `pos` bytes
  size_t pos;
};

// Copy `piece` at `pos` into a destination whose first pos bytes are `before`, cut to
// the room and trimmed back to a character boundary when cut.
Copied reference_copy(const std::string &before, const std::string &piece, size_t size) {
  size_t pos = before.size();
  if (pos >= size) return {EINVAL, "", pos};
  size_t room = size - pos - 1;
  std::string out = before + piece.substr(0, room);
  if (piece.size() <= room) return {0, out, out.size()};
  long trimmed = reference_trim(out, out.size());
  if (trimmed >= 0) out.resize(trimmed);
  return {KY_E_BUFFER_SPACE, out, out.size()};
}

// Runs one call into a block that holds `before` and checks text, position and bound.
template <typename Call>
void check_copy(const std::string &before, size_t size, const Copied &want, Call call) {
  ExactBlock dst(size);
  std::memcpy(dst.chars(), before.data(), std::min(before.size(), size));
  size_t pos = before.size();
  int rc = call(dst.chars(), size, &pos);
  FUZZ_CHECK(rc == want.rc);
  if (rc == EINVAL) {
    FUZZ_CHECK(pos == before.size());
    if (size) FUZZ_CHECK(dst.chars()[0] == '\0');
    return;
  }
  FUZZ_CHECK(pos == want.pos && pos < size);
  FUZZ_CHECK(std::memcmp(dst.chars(), want.dst.data(), pos) == 0 && dst.chars()[pos] == '\0');
}

void check_trim(const std::string &raw) {
  for (size_t len : {raw.size(), raw.size() / 2}) {
    std::string text = raw;
    size_t cell = len;
    int rc = ky_utf8_trim_tail(text.data(), &cell);
    long want = reference_trim(raw, len);
    if (want < 0) {
      FUZZ_CHECK(rc == EINVAL && cell == len && text == raw);
      continue;
    }
    FUZZ_CHECK(rc == 0 && cell == static_cast<size_t>(want));
    if (cell < len) FUZZ_CHECK(text[cell] == '\0' && text.compare(cell + 1, std::string::npos, raw, cell + 1) == 0);
    FUZZ_CHECK(text.compare(0, cell, raw, 0, cell) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  size_t dst_size = in.byte();
  size_t src_max = in.byte();
  std::string before = in.text();
  std::string src = in.text();
  std::string raw(in.remainder());
  check_trim(raw);

  std::string limited = src.substr(0, src_max);
  check_copy(before, dst_size, reference_copy(before, limited, dst_size),
             [&](char *d, size_t n, size_t *p) { return ky_str_to(d, src.c_str(), src_max, n, p); });
  Copied whole = reference_copy(before, src, dst_size);
  check_copy(before, dst_size, whole, [&](char *d, size_t n, size_t *p) { return ky_str_copy_at(d, src.c_str(), n, p); });
  check_copy(before, dst_size, whole,
             [&](char *d, size_t n, size_t *p) { return ky_str_printf_at(d, n, p, "%s", src.c_str()); });
  check_copy("", dst_size, reference_copy("", src, dst_size),
             [&](char *d, size_t n, size_t *p) {
               int rc = ky_str_copy(d, src.c_str(), n);  // no position cell: measure the text
               if (rc != EINVAL) *p = std::strlen(d);
               return rc;
             });

  // The trimmed copy: blanks off both ends when it fits, else exactly the room of the
  // source past its leading blanks.
  size_t lead = 0;
  while (lead < src.size() && std::isspace(static_cast<unsigned char>(src[lead]))) ++lead;
  size_t tail = src.size();
  while (tail > lead && std::isspace(static_cast<unsigned char>(src[tail - 1]))) --tail;
  std::string trimmed = src.substr(lead, tail - lead);
  Copied want_trimmed = reference_copy(before, trimmed, dst_size);
  if (want_trimmed.rc == KY_E_BUFFER_SPACE) want_trimmed = reference_copy(before, src.substr(lead), dst_size);
  check_copy(before, dst_size, want_trimmed,
             [&](char *d, size_t n, size_t *p) { return ky_trimmed_str_to(d, src.c_str(), n, p); });

  // The growing forms end with the whole text in the smallest doubled size that holds it.
  for (int form = 0; form < 2; ++form) {
    char *buf = nullptr;
    size_t grow_size = 0, pos = 0;
    std::string text = src + raw.substr(0, raw.find('\0'));
    int rc = form ? ky_str_copy_grow(&buf, text.c_str(), &grow_size, &pos)
                  : ky_str_printf_grow(&buf, &grow_size, &pos, "%s|%s", text.c_str(), text.c_str());
    std::string want = form ? text : text + "|" + text;
    size_t want_size = 1024;
    while (want_size < want.size() + 1) want_size *= 2;
    FUZZ_CHECK(rc == 0 && buf && pos == want.size() && grow_size == want_size && want == buf);
    std::free(buf);
  }

  char *dup = ky_str_ndup(src.c_str(), src_max);
  FUZZ_CHECK(dup && limited == dup);
  std::free(dup);
  return 0;
}
