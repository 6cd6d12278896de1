// Shared helpers of the fuzz targets: a property check that reports the failed rule
// and traps, so libFuzzer keeps the input, and a reader that splits one fuzz input
// into the several values a property needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A property that does not hold is a fault: say which one and stop here.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);    \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (0)

// Consumes a fuzz input from the front: single bytes for choices, and texts that run
// to the next NUL byte (or the end), so a corpus file reads as NUL-separated fields.
class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}

  bool empty() const { return rest_.empty(); }

  uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The next field, without its NUL; never holds a NUL.
  std::string text() {
    size_t end = rest_.find('\0');
    std::string field(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }

  // All that is left, NULs included.
  std::string_view remainder() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};
