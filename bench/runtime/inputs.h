/* Inputs shared by the runtime benchmarks: seeded random bytes, UTF-8 texts of a
 * chosen mix of scripts, string keys, and the scratch directory the log benchmarks
 * write into. Everything is deterministic so two runs time the same work.
 */
#ifndef KY_BENCH_INPUTS_H
#define KY_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kybench {

// n pseudo-random bytes; the same seed gives the same bytes.
std::vector<unsigned char> random_bytes(size_t n, uint32_t seed);

enum class Script {
    ascii, // log-like English text: every byte below 0x80
    mixed, // Latin with accents, Cyrillic, CJK and emoji in equal shares of characters
};

// One text in both forms: utf8 terminated by its c_str(), utf16 by a last 0 unit.
struct Text {
    std::string utf8;
    std::vector<uint16_t> utf16;
};

// A well-formed text of exactly n UTF-8 bytes (whole characters only, padded with
// ASCII at the end), encoded here on its own so it can judge the converters.
// Each variant (0, 1, ...) is another text of the same mix.
Text unicode_text(Script script, size_t n, uint32_t variant = 0);

// n distinct keys of 25 characters, such as a session table would hold.
std::vector<std::string> string_keys(size_t n, uint32_t seed);

// A fresh directory for the run's files, made on first use; the driver removes it
// when the benchmarks are done.
const std::string &scratch_dir();
void remove_scratch_dir();

} // namespace kybench

#endif
