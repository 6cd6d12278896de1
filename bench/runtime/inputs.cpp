/* Deterministic inputs for the runtime benchmarks and their scratch directory.
 * Leans on <random> with fixed seeds and on std::filesystem for the clean-up.
 */
#include "inputs.h"

#include "../../runtime/tests/unicode_reference.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace kybench {

// Builds the benchmark inputs from generators seeded anew in each call, so the data depends on the
// arguments alone, and looks after one scratch directory. unicode_text passes every drawn code
// point through both append_utf8 and append_utf16, which keeps the two forms of a text in step.
// The directory's path lives in g_scratch, which is empty before scratch_dir makes the directory
// and again after remove_scratch_dir.
std::vector<unsigned char> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(gen());
    return out;
}

namespace {

// One code point of the mix: each range stands for one script.
uint32_t pick_code_point(Script script, std::mt19937 &gen)
{
    if (script == Script::ascii) {
        constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz eeeaaoo ,.:0123456789";
        // The - 1 keeps the literal's closing NUL out of the draw.
        return static_cast<unsigned char>(kChars[gen() % (sizeof kChars - 1)]);
    }
    switch (gen() % 5) {
    case 0:
        return 0x61 + gen() % 26; // ASCII letters
    case 1:
        return 0xC0 + gen() % 0x40; // Latin-1 letters with accents
    case 2:
        return 0x410 + gen() % 0x40; // Cyrillic
    case 3:
        // Ends at 0x9DFF, below the surrogates at 0xD800, so one UTF-16 unit is enough.
        return 0x4E00 + gen() % 0x5000; // CJK ideographs
    default:
        return 0x1F600 + gen() % 0x50; // emoji, outside the basic plane
    }
}

} // namespace

Text unicode_text(Script script, size_t n, uint32_t variant)
{
    std::mt19937 gen((script == Script::ascii ? 11u : 12u) + 1000u * variant);
    Text text;
    text.utf8.reserve(n + 4);
    for (;;) {
        uint32_t cp = pick_code_point(script, gen);
        std::string ch;
        kytest::append_utf8(ch, cp);
        if (text.utf8.size() + ch.size() > n)
            break;
        text.utf8 += ch;
        kytest::append_utf16(text.utf16, cp);
    }
    while (text.utf8.size() < n) {
        text.utf8 += 'x';
        text.utf16.push_back('x');
    }
    text.utf16.push_back(0);
    return text;
}

std::vector<std::string> string_keys(size_t n, uint32_t seed)
{
    std::mt19937_64 gen(seed);
    std::vector<std::string> keys;
    keys.reserve(n);
    // A key takes 8 + 8 + 1 + 8 = 25 characters as long as i fits in eight hex digits.
    char buf[64];
    for (size_t i = 0; i < n; ++i) {
        // The counter keeps the keys distinct; the random part spreads their bytes.
        snprintf(buf, sizeof buf, "session:%08zx:%08x", i, static_cast<unsigned>(gen()));
        keys.emplace_back(buf);
    }
    return keys;
}

namespace {
std::string g_scratch;
}

const std::string &scratch_dir()
{
    if (!g_scratch.empty())
        return g_scratch;
    std::string pattern = (std::filesystem::temp_directory_path() / "ky-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real path. On failure
    // g_scratch stays empty and a later call tries again.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory under " + pattern);
    g_scratch = pattern;
    return g_scratch;
}

void remove_scratch_dir()
{
    if (g_scratch.empty())
        return;
    // With an error code remove_all reports a failure here instead of throwing during the
    // clean-up.
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
    g_scratch.clear();
}

} // namespace kybench
