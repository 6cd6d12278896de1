/* UTF-8 validation and the UTF-8/UTF-16 conversions against utfcpp's checked calls
 * (which validate as ours do) and glibc iconv, on ASCII and mixed-script text of
 * 4 KiB and 1 MiB. Rates count UTF-8 bytes both ways; each result is first checked
 * against the text's own independent encoding.
 */
#include <benchmark/benchmark.h>

#include <ky/unicode.h>

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef KY_BENCH_UTFCPP
#include <utf8.h>
#endif

#include "inputs.h"
#include "suites.h"

namespace kybench {

namespace {

// Builds each text on first use and keeps it, so benchmarks of the same script and size share one
// input. References handed out stay valid while later sizes are added, because inserting into a
// std::map moves no existing element.
const Text &input(Script script, const benchmark::State &state)
{
    static std::map<std::pair<Script, int64_t>, Text> cache;
    auto key = std::make_pair(script, state.range(0));
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, unicode_text(script, static_cast<size_t>(key.second))).first;
    return it->second;
}

// Called after the timing loop, when iterations() holds the count of passes made.
void count_bytes(benchmark::State &state, const Text &text)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.utf8.size()));
}

// Both directions share one shape: convert into a buffer the benchmark owns, and
// return how many units came out (0 for a refusal).
template <typename Out, typename Convert>
void time_conversion(benchmark::State &state, const Text &text, const Out &expected, Convert convert)
{
    Out out(expected.size() + 4);
    size_t n = convert(text, out);
    // A refusal gives 0, which fails the size test before any element is read. The ky callers
    // return the expected size on success, so for them the element comparison, terminator
    // included, does the checking.
    if (n != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin()))
        state.SkipWithError("conversion differs from the text's own encoding");
    // After SkipWithError this loop runs no iterations, so a wrong conversion never yields a time.
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(text, out));
        // Makes the compiler assume the buffer is read, so the stores into it are not dropped as
        // dead.
        benchmark::ClobberMemory();
    }
    count_bytes(state, text);
}

// The UTF-16 form without its 0 unit, and the UTF-8 form with its NUL, for the
// calls that do and do not convert the terminator.
std::vector<uint16_t> unterminated(const std::vector<uint16_t> &u) { return {u.begin(), u.end() - 1}; }
std::vector<char> bytes_of(const std::string &s, bool with_nul)
{
    return {s.begin(), s.end() + (with_nul ? 1 : 0)};
}

template <typename Validate> void time_validation(benchmark::State &state, const Text &text, Validate validate)
{
    if (!validate(text))
        state.SkipWithError("a well-formed text was refused");
    for (auto _ : state)
        benchmark::DoNotOptimize(validate(text));
    count_bytes(state, text);
}

void ky_validate(benchmark::State &state, Script script)
{
    // Only a result of exactly 1 counts as valid; anything else skips the benchmark.
    time_validation(state, input(script, state),
                    [](const Text &t) { return ky_utf8_is_valid(t.utf8.c_str(), SIZE_MAX) == 1; });
}

void ky_to_utf16(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    time_conversion(state, text, text.utf16, [](const Text &t, std::vector<uint16_t> &out) {
        // The size goes in as bytes and by pointer, so every call starts from a fresh local. With
        // 4097 expected units, out holds 4101 and size starts at 8202.
        size_t size = out.size() * sizeof(uint16_t);
        return ky_utf8_to_utf16(t.utf8.c_str(), 0, out.data(), &size) == 0 ? t.utf16.size() : 0;
    });
}

void ky_to_utf8(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    time_conversion(state, text, bytes_of(text.utf8, true), [](const Text &t, std::vector<char> &out) {
        size_t size = out.size();
        // The added 1 is the NUL, matching the expected bytes built with it above.
        return ky_utf16_to_utf8(t.utf16.data(), 0, out.data(), &size) == 0 ? t.utf8.size() + 1 : 0;
    });
}

// iconv converts what it is given, without a terminator; its state is reset for
// every text, as a caller converting independent strings would.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, so a null test would miss it.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Bytes written, 0 on failure.
    size_t convert(const void *in, size_t in_len, void *out, size_t out_len)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // iconv advances the pointers and lowers the counts it is given, so it works on locals and
        // the caller's buffers can be reused for the next pass.
        char *src = static_cast<char *>(const_cast<void *>(in));
        char *dst = static_cast<char *>(out);
        size_t left = out_len;
        if (iconv(cd_, &src, &in_len, &dst, &left) == static_cast<size_t>(-1))
            return 0;
        // iconv's own result counts irreversible conversions, not output, so the length comes from
        // the space used: 8200 bytes offered with 8 left means 8192 written.
        return out_len - left;
    }

private:
    iconv_t cd_;
};

void iconv_to_utf16(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    // The byte order is named because plain UTF-16 makes glibc put a byte order mark first, which
    // the expected units do not have.
    Iconv cd("UTF-16LE", "UTF-8");
    if (!cd.ok()) {
        state.SkipWithError("iconv has no UTF-8 to UTF-16LE conversion");
        return;
    }
    time_conversion(state, text, unterminated(text.utf16), [&cd](const Text &t, std::vector<uint16_t> &out) {
        // Bytes become units here: 8192 bytes written count as 4096.
        return cd.convert(t.utf8.data(), t.utf8.size(), out.data(), out.size() * sizeof(uint16_t)) /
               sizeof(uint16_t);
    });
}

void iconv_to_utf8(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    Iconv cd("UTF-8", "UTF-16LE");
    if (!cd.ok()) {
        state.SkipWithError("iconv has no UTF-16LE to UTF-8 conversion");
        return;
    }
    time_conversion(state, text, bytes_of(text.utf8, false), [&cd](const Text &t, std::vector<char> &out) {
        // Leaves out the closing 0 unit: 4097 stored units give 8192 input bytes.
        return cd.convert(t.utf16.data(), (t.utf16.size() - 1) * sizeof(uint16_t), out.data(), out.size());
    });
}

#ifdef KY_BENCH_UTFCPP
void utfcpp_validate(benchmark::State &state, Script script)
{
    time_validation(state, input(script, state),
                    [](const Text &t) { return utf8::is_valid(t.utf8.begin(), t.utf8.end()); });
}

void utfcpp_to_utf16(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    time_conversion(state, text, unterminated(text.utf16), [](const Text &t, std::vector<uint16_t> &out) {
        try {
            // The call returns the end of its output, so the difference is the unit count. It
            // takes no output limit and relies on out being large enough.
            return static_cast<size_t>(utf8::utf8to16(t.utf8.begin(), t.utf8.end(), out.data()) - out.data());
        } catch (const utf8::exception &) {
            // Typed as size_t because both returns must deduce the same lambda result type.
            return size_t{0};
        }
    });
}

void utfcpp_to_utf8(benchmark::State &state, Script script)
{
    const Text &text = input(script, state);
    time_conversion(state, text, bytes_of(text.utf8, false), [](const Text &t, std::vector<char> &out) {
        try {
            return static_cast<size_t>(utf8::utf16to8(t.utf16.begin(), t.utf16.end() - 1, out.data()) -
                                       out.data());
        } catch (const utf8::exception &) {
            return size_t{0};
        }
    });
}
#define KY_UTFCPP(fn) fn
#else
// Without the library the utfcpp functions are not declared; the macro drops their names and add()
// ignores the null pointer.
#define KY_UTFCPP(fn) nullptr
#endif

using Bench = void (*)(benchmark::State &, Script);

// Registers four runs per function, two scripts at two sizes, under names such as
// utf8_validate/ky/ascii. The size argument comes back through state.range(0) in input().
void add(const std::string &name, Bench fn)
{
    if (fn == nullptr)
        return;
    for (auto [script, label] : {std::pair{Script::ascii, "ascii"}, std::pair{Script::mixed, "mixed"}})
        benchmark::RegisterBenchmark((name + "/" + label).c_str(), fn, script)->Arg(4096)->Arg(1 << 20);
}

} // namespace

// The middle part of each name must begin with "ky" for our own functions, since the ratio report
// tells ours from peers by it.
void register_unicode_benchmarks()
{
    add("utf8_validate/ky", ky_validate);
    add("utf8_validate/utfcpp", KY_UTFCPP(utfcpp_validate));
    add("utf8_to_utf16/ky", ky_to_utf16);
    add("utf8_to_utf16/utfcpp", KY_UTFCPP(utfcpp_to_utf16));
    add("utf8_to_utf16/iconv", iconv_to_utf16);
    add("utf16_to_utf8/ky", ky_to_utf8);
    add("utf16_to_utf8/utfcpp", KY_UTFCPP(utfcpp_to_utf8));
    add("utf16_to_utf8/iconv", iconv_to_utf8);
}

} // namespace kybench
