// Fuzzes the canonical path calls: the canonicaliser against a reference that splits
// the text into names (root forms, URL texts, "." and ".." rules), the result's shape
// and idempotence, in-place use, buffer bounds, and the joins, parents, escape test
// and predicates built on it, in blocks of exactly the room claimed.
#include <ky/path.h>
#include <ky/unicode.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

bool starts_with(const std::string &s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string &s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

bool reference_has_scheme(const std::string &t) {
  size_t colon = t.find(':'), slash = t.find('/');
  if (colon == std::string::npos || slash == std::string::npos) return false;
  if (colon < 2 || slash != colon + 1 || colon + 2 >= t.size() || t[colon + 2] != '/') return false;
  if (colon + 3 >= t.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = t[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_url(const std::string &t) { return starts_with(t, "tessel://") || reference_has_scheme(t); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool reference_is_unc(const std::string &t) {
  return t.size() >= 4 && starts_with(t, "//") && t.find('/', 3) != std::string::npos;
}

bool reference_has_drive(const std::string &t) {
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  return i + 1 < t.size() && is_ascii_letter(t[i]) && t[i + 1] == ':';
}

bool reference_is_relative(const std::string &t) {
  if (reference_has_scheme(t)) return false;
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  if (i == t.size()) return true;
  if (t[i] == '/' || t[i] == '\\') return false;
  return !(is_ascii_letter(t[i]) && i + 1 < t.size() && t[i + 1] == ':');
}

// Texts whose canonical form the rules leave open: blanks before a drive letter.
bool open_form(const std::string &src) {
  std::string t = src;
  for (char &c : t) c = c == '\\' ? '/' : c;
  return !is_url(src) && !reference_is_unc(t) && !t.empty() && std::isspace(static_cast<unsigned char>(t[0])) &&
         reference_has_drive(t);
}

struct Split {
  std::string root;
  std::string rest;
  bool ok = true;
};

Split split_root(const std::string &t) {
  if (reference_is_unc(t)) {
    size_t i = t.find_first_not_of('/', 2);
    size_t server_end = i == std::string::npos ? std::string::npos : t.find('/', i);
    if (server_end == std::string::npos) return {"", "", false};
    size_t share = t.find_first_not_of('/', server_end);
    if (share == std::string::npos) return {"", "", false};
    size_t share_end = std::min(t.find('/', share), t.size());
    return {"//" + t.substr(i, server_end - i) + "/" + t.substr(share, share_end - share) + "/",
            share_end < t.size() ? t.substr(share_end + 1) : ""};
  }
  if (t.size() >= 2 && is_ascii_letter(t[0]) && t[1] == ':') return {t.substr(0, 2) + "/", t.substr(2)};
  if (!t.empty() && t[0] == '/') return {"/", t.substr(1)};
  return {"", t};
}

// Canonical form with ample room; nullopt for a failure. A kept ".." that ends the
// result after its later names were removed is written without its '/': whether it
// keeps it is compared through `loose`.
std::optional<std::string> reference_canonical(const std::string &src) {
  if (src.empty()) return std::string();
  if (src.find('\n') != std::string::npos) return std::nullopt;
  if (src.size() >= KY_PATH_MAX) return std::nullopt;  // the work buffer's bound
  if (is_url(src)) return src;
  std::string t = src;
  for (char &c : t) c = c == '\\' ? '/' : c;
  Split s = split_root(t);
  if (!s.ok) return std::nullopt;
  std::vector<std::string> kept_up, names;
  for (size_t i = 0; i <= s.rest.size();) {
    size_t end = std::min(s.rest.find('/', i), s.rest.size());
    std::string name = s.rest.substr(i, end - i);
    i = end + 1;
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      names.push_back(name);
    } else if (!names.empty()) {
      names.pop_back();
    } else if (s.root.empty()) {
      kept_up.push_back(name);
    }
  }
  std::string out = s.root;
  for (const auto &parts : {kept_up, names})
    for (const auto &n : parts) out += (out.empty() || out.back() == '/' ? "" : "/") + n;
  return out.empty() ? "." : out;
}

// Drops the one '/' the rules may leave after a kept ".." at the end.
std::string loose(std::string s) {
  if (ends_with(s, "../") && !starts_with(s, "/") && !(s.size() > 1 && s[1] == ':')) s.pop_back();
  return s;
}

// Runs the canonicaliser into an exact-size block; nullopt when it fails.
std::optional<std::string> canonical(const std::string &src, size_t size, bool expect_untouched_on_fail = false) {
  ExactBlock out(size);
  int rc = ky_path_canonicalize(src.c_str(), out.chars(), size);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc != 0) {
    if (expect_untouched_on_fail) FUZZ_CHECK(out.untouched());
    return std::nullopt;
  }
  FUZZ_CHECK(size > 0 && std::memchr(out.chars(), '\0', size) != nullptr);
  return std::string(out.chars());
}

// The shape the rules promise for a canonical path that is not a URL.
void check_shape(const std::string &r) {
  FUZZ_CHECK(r.find('\\') == std::string::npos);
  Split s = split_root(r);
  FUZZ_CHECK(s.ok);
  if (r == ".") return;
  std::string rest = s.rest;
  if (s.root.size() == 3 && s.root[1] == ':') {  // the drive's '/' stays with the rest
    FUZZ_CHECK(!rest.empty() && rest[0] == '/');
    rest.erase(0, 1);
  }
  if (s.root.empty() && ends_with(rest, "../")) rest.pop_back();
  if (rest.empty()) return;
  FUZZ_CHECK(rest.front() != '/' && rest.back() != '/');
  bool leading_up = s.root.empty();
  for (size_t i = 0; i <= rest.size();) {
    size_t end = std::min(rest.find('/', i), rest.size());
    std::string name = rest.substr(i, end - i);
    i = end + 1;
    FUZZ_CHECK(!name.empty() && name != ".");
    if (name != "..") leading_up = false;
    FUZZ_CHECK(name != ".." || leading_up);
  }
}

void check_canonicalize(const std::string &src, size_t small) {
  // A line feed fails at every size and leaves the buffer alone.
  if (src.find('\n') != std::string::npos) {
    FUZZ_CHECK(!canonical(src, KY_PATH_MAX, true));
    FUZZ_CHECK(!canonical(src, small, true));
    return;
  }
  std::optional<std::string> got = canonical(src, KY_PATH_MAX);
  if (open_form(src)) return;
  std::optional<std::string> want = reference_canonical(src);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (src.size() >= KY_PATH_MAX) {
    int err = 0;
    ExactBlock buf(KY_PATH_MAX);
    FUZZ_CHECK(!ky_path_build_canonical_path(buf.chars(), KY_PATH_MAX, &err, "%s", src.c_str()) && err == ERANGE);
  }
  if (!got) return;
  if (is_url(src)) {
    FUZZ_CHECK(*got == src);
  } else {
    FUZZ_CHECK(loose(*got) == loose(*want));
  }
  // A relative name such as "e:" may read as a root once it leads the result, so
  // shape and idempotence hold where the result keeps the source's kind of root.
  std::string work = src;
  for (char &c : work) c = c == '\\' ? '/' : c;
  if (!is_url(src) && split_root(*got).root.empty() == split_root(work).root.empty()) {
    check_shape(*got);
    // Idempotent, up to the open '/' after a final kept "..".
    std::optional<std::string> again = canonical(*got, KY_PATH_MAX);
    FUZZ_CHECK(again && loose(*again) == loose(*got));
  }
  // A smaller buffer either holds the same text or fails; it never fails with ample room.
  std::optional<std::string> in_small = canonical(src, small);
  if (in_small) FUZZ_CHECK(*in_small == *got && in_small->size() < small);
  if (got->size() + 1 > small) FUZZ_CHECK(!in_small);
  if (small >= src.size() + 2) FUZZ_CHECK(in_small.has_value());
  // In place, through a buffer that holds the source.
  std::unique_ptr<char[]> buf(new char[KY_PATH_MAX]);
  std::memcpy(buf.get(), src.c_str(), src.size() + 1);
  FUZZ_CHECK(ky_path_canonicalize(buf.get(), buf.get(), KY_PATH_MAX) == 0);
  FUZZ_CHECK(*got == buf.get());
  // The printf-style builder gives the same text.
  int err = -1;
  char *built = ky_path_build_canonical_path(buf.get(), KY_PATH_MAX, &err, "%s", src.c_str());
  FUZZ_CHECK(built == buf.get() && err == 0 && *got == built);
}

std::optional<std::string> reference_join(const std::string &base, const std::string &rel, size_t size) {
  if (size == 0 || base.size() + 1 > size) return std::nullopt;
  auto canon_sized = [&](const std::string &t) -> std::optional<std::string> {
    if (t.size() + 1 > std::min<size_t>(size, KY_PATH_MAX)) return std::nullopt;
    auto r = reference_canonical(t);
    if (r && r->size() + 1 > size) return std::nullopt;  // never longer than its buffer
    return r;
  };
  if (base.empty()) return canon_sized(rel);
  if (base == "." && reference_is_relative(rel)) return canon_sized(rel);
  if (base == "/" && !reference_is_relative(rel)) return canon_sized(rel);
  std::string joined = base + (ends_with(base, "/") ? "" : "/") + rel.substr(std::min(rel.find_first_not_of('/'), rel.size()));
  if (joined.size() + 1 > size) return std::nullopt;
  return canon_sized(joined);
}

void check_join(const std::string &base, const std::string &rel, size_t small) {
  if (open_form(base) || open_form(rel)) return;
  if ((base + "/" + rel).find('\n') != std::string::npos) return;
  for (size_t size : {static_cast<size_t>(KY_PATH_MAX), small}) {
    ExactBlock out(size);
    int rc = ky_path_join(base.c_str(), rel.c_str(), out.chars(), size);
    FUZZ_CHECK(rc == 0 || rc == -1);
    std::optional<std::string> want = reference_join(base, rel, KY_PATH_MAX);
    if (size == KY_PATH_MAX) FUZZ_CHECK((rc == 0) == want.has_value());
    if (rc != 0) continue;
    FUZZ_CHECK(std::memchr(out.chars(), '\0', size) != nullptr);
    std::string got(out.chars());
    FUZZ_CHECK(got.size() < size);
    if (want) FUZZ_CHECK(loose(got) == loose(*want));
  }
  // With room for base, '/', rel and a drive's added '/', a join that works in a large
  // buffer works in the small one too.
  if (small >= base.size() + rel.size() + 3 && reference_join(base, rel, KY_PATH_MAX)) {
    ExactBlock out(small);
    FUZZ_CHECK(ky_path_join(base.c_str(), rel.c_str(), out.chars(), small) == 0);
  }
  // A rel that lies in the out buffer itself is copied aside first.
  if (rel.size() >= KY_PATH_MAX) return;
  std::unique_ptr<char[]> buf(new char[KY_PATH_MAX]);
  std::memcpy(buf.get(), rel.c_str(), rel.size() + 1);
  std::unique_ptr<char[]> apart(new char[KY_PATH_MAX]);
  int rc_apart = ky_path_join(base.c_str(), rel.c_str(), apart.get(), KY_PATH_MAX);
  int rc_inside = ky_path_join(base.c_str(), buf.get(), buf.get(), KY_PATH_MAX);
  FUZZ_CHECK(rc_apart == rc_inside);
  if (rc_apart == 0) FUZZ_CHECK(std::strcmp(apart.get(), buf.get()) == 0);
}

void check_parent(const std::string &path, size_t small) {
  if (open_form(path)) return;
  std::unique_ptr<char[]> out(new char[KY_PATH_MAX]);
  int rc = ky_path_parent(path.c_str(), out.get(), KY_PATH_MAX);
  std::optional<std::string> want;
  if (!path.empty()) want = reference_canonical(path + (ends_with(path, "/") ? ".." : "/.."));
  FUZZ_CHECK((rc >= 0) == want.has_value());
  if (rc < 0) {
    FUZZ_CHECK(rc == -1);
    return;
  }
  FUZZ_CHECK(static_cast<size_t>(rc) == std::strlen(out.get()));
  FUZZ_CHECK(loose(out.get()) == loose(*want));
  // In place gives the same.
  if (path.size() >= KY_PATH_MAX) return;
  std::memcpy(out.get(), path.c_str(), path.size() + 1);
  FUZZ_CHECK(ky_path_parent(out.get(), out.get(), KY_PATH_MAX) == rc);
  FUZZ_CHECK(loose(out.get()) == loose(*want));
  // A small buffer holds the same parent or fails; the result never outgrows it.
  ExactBlock in_small(small);
  int rc_small = ky_path_parent(path.c_str(), in_small.chars(), small);
  FUZZ_CHECK(rc_small == -1 || (rc_small == rc && static_cast<size_t>(rc_small) < small &&
                                loose(in_small.chars()) == loose(*want)));
  if (static_cast<size_t>(rc) + 1 > small) FUZZ_CHECK(rc_small == -1);
}

void check_escapes(const std::string &rel) {
  auto leaves = [&](const char *dir, char name) {
    std::optional<std::string> r = reference_canonical(std::string(dir) + rel);
    return !r || r->size() < 2 || (*r)[1] != name;
  };
  std::string a = "/a/" + rel;
  if (open_form(a)) return;
  int want = leaves("/a/", 'a') || leaves("/b/", 'b');
  FUZZ_CHECK(ky_path_escapes_root(rel.c_str()) == want);
}

void check_predicates(const std::string &t) {
  FUZZ_CHECK(ky_url_has_scheme(t.c_str()) == reference_has_scheme(t));
  FUZZ_CHECK(ky_path_is_tessel_url(t.c_str()) == starts_with(t, "tessel://"));
  FUZZ_CHECK(ky_path_is_unc(t.c_str()) == reference_is_unc(t));
  FUZZ_CHECK(ky_path_has_drive(t.c_str()) == reference_has_drive(t));
  FUZZ_CHECK(ky_path_is_relative(t.c_str()) == reference_is_relative(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t choice = in.byte();
  size_t small = choice & 0x7F;
  std::string a = in.text();
  // The three high bits set stretch the first text to just around the library's path
  // size, where the work buffers' bounds decide.
  size_t stretched = KY_PATH_MAX - 6 + (choice & 7);
  if ((choice & 0xE0) == 0xE0 && a.size() < stretched) {
    std::string filler;
    while (filler.size() + a.size() < stretched) filler += std::string(63, 'n') + '/';  // few, long names
    a = filler.substr(filler.size() + a.size() - stretched) + a;
  }
  std::string b = in.text();
  for (const std::string *t : {&a, &b}) {
    check_predicates(*t);
    check_canonicalize(*t, small);
    check_parent(*t, small);
    check_escapes(*t);
  }
  check_join(a, b, small);
  return 0;
}
