// Shared helpers of the fuzz targets: a property check that reports the failed rule
// and traps, so libFuzzer keeps the input, and a reader that splits one fuzz input
// into the several values a property needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

// A heap block of exactly the size a call is told, so AddressSanitizer sees any write
// beyond it, filled with a canary so a call that must write nothing can be checked.
class ExactBlock {
 public:
  static constexpr unsigned char kCanary = 0xA5;

  explicit ExactBlock(size_t size) : size_(size), data_(new unsigned char[size ? size : 1]) {
    std::memset(data_.get(), kCanary, size ? size : 1);
  }

  size_t size() const { return size_; }
  unsigned char *bytes() { return data_.get(); }
  char *chars() { return reinterpret_cast<char *>(data_.get()); }

  bool untouched() const {
    for (size_t i = 0; i < size_; ++i)
      if (data_[i] != kCanary) return false;
    return true;
  }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// A value an out cell holds before a call that must not write it.
constexpr size_t kUnsetLength = 0xDEADBEEF;

// An out size around the room a call needs: exact, one short, more, or anything small.
inline size_t pick_size(uint8_t choice, size_t needed) {
  switch (choice % 4) {
    case 0: return needed;
    case 1: return needed ? needed - 1 : 0;
    case 2: return needed + (choice >> 2);
    default: return choice >> 2;
  }
}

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
