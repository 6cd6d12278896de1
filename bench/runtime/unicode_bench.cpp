/* UTF-8 validation and the UTF-8/UTF-16 conversions against utfcpp's checked calls
 * (which validate as ours do) and glibc iconv, on ASCII and mixed-script text of
 * 4 KiB and 1 MiB, and on a rotating set of distinct 4 KiB mixed texts, so that no
 * side is flattered by branches learnt on one text. Rates count UTF-8 bytes both
 * ways; each result is first checked against the text's own independent encoding.
 * KY_BENCH_UNICODE_FORM=<name> (portable, sse2, ssse3, avx2) times our calls in
 * that step form instead of the one the processor picks.
 */
#include <benchmark/benchmark.h>

#include <ky/unicode.h>

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef KY_BENCH_UTFCPP
#include <utf8.h>
#endif

#include "../../runtime/src/unicode_steps.h"
#include "inputs.h"
#include "suites.h"

namespace kybench {

namespace {

// The texts a benchmark converts in turn: one, or for the rotating rows a set of
// distinct texts of the same mix.
constexpr uint32_t kRotatingTexts = 32;

enum class Input { ascii, mixed, rotating };

const std::vector<Text> &inputs(Input kind, const benchmark::State &state)
{
    static std::map<std::pair<Input, int64_t>, std::vector<Text>> cache;
    auto key = std::make_pair(kind, state.range(0));
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    std::vector<Text> texts;
    const size_t n = static_cast<size_t>(key.second);
    if (kind == Input::rotating) {
        for (uint32_t variant = 1; variant <= kRotatingTexts; ++variant)
            texts.push_back(unicode_text(Script::mixed, n, variant));
    } else {
        texts.push_back(unicode_text(kind == Input::ascii ? Script::ascii : Script::mixed, n));
    }
    return cache.emplace(key, std::move(texts)).first->second;
}

void count_bytes(benchmark::State &state, const std::vector<Text> &texts)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts[0].utf8.size()));
}

// Both directions share one shape: convert into a buffer the benchmark owns, and
// return how many units came out (0 for a refusal). expected(text) is the text's
// own encoding in the target form; each text is checked before any is timed.
template <typename Expected, typename Convert>
void time_conversion(benchmark::State &state, const std::vector<Text> &texts, Expected expected, Convert convert)
{
    size_t room = 0;
    for (const Text &text : texts)
        room = std::max(room, expected(text).size() + 4);
    decltype(expected(texts[0])) out(room);
    for (const Text &text : texts) {
        const auto want = expected(text);
        size_t n = convert(text, out);
        if (n != want.size() || !std::equal(want.begin(), want.end(), out.begin()))
            state.SkipWithError("conversion differs from the text's own encoding");
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(texts[next], out));
        benchmark::ClobberMemory();
        next = next + 1 == texts.size() ? 0 : next + 1;
    }
    count_bytes(state, texts);
}

// The UTF-16 form without its 0 unit, and the UTF-8 form with its NUL, for the
// calls that do and do not convert the terminator.
std::vector<uint16_t> unterminated(const std::vector<uint16_t> &u) { return {u.begin(), u.end() - 1}; }
std::vector<char> bytes_of(const std::string &s, bool with_nul)
{
    return {s.begin(), s.end() + (with_nul ? 1 : 0)};
}

std::vector<uint16_t> utf16_of(const Text &t) { return t.utf16; }
std::vector<uint16_t> utf16_unterminated(const Text &t) { return unterminated(t.utf16); }
std::vector<char> utf8_of(const Text &t) { return bytes_of(t.utf8, true); }
std::vector<char> utf8_unterminated(const Text &t) { return bytes_of(t.utf8, false); }

template <typename Validate>
void time_validation(benchmark::State &state, const std::vector<Text> &texts, Validate validate)
{
    for (const Text &text : texts) {
        if (!validate(text))
            state.SkipWithError("a well-formed text was refused");
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(validate(texts[next]));
        next = next + 1 == texts.size() ? 0 : next + 1;
    }
    count_bytes(state, texts);
}

void ky_validate(benchmark::State &state, Input kind)
{
    time_validation(state, inputs(kind, state),
                    [](const Text &t) { return ky_utf8_is_valid(t.utf8.c_str(), SIZE_MAX) == 1; });
}

void ky_to_utf16(benchmark::State &state, Input kind)
{
    time_conversion(state, inputs(kind, state), utf16_of, [](const Text &t, std::vector<uint16_t> &out) {
        size_t size = out.size() * sizeof(uint16_t);
        return ky_utf8_to_utf16(t.utf8.c_str(), 0, out.data(), &size) == 0 ? t.utf16.size() : 0;
    });
}

void ky_to_utf8(benchmark::State &state, Input kind)
{
    time_conversion(state, inputs(kind, state), utf8_of, [](const Text &t, std::vector<char> &out) {
        size_t size = out.size();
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

void iconv_to_utf16(benchmark::State &state, Input kind)
{
    Iconv cd("UTF-16LE", "UTF-8");
    if (!cd.ok()) {
        state.SkipWithError("iconv has no UTF-8 to UTF-16LE conversion");
        return;
    }
    time_conversion(state, inputs(kind, state), utf16_unterminated, [&cd](const Text &t, std::vector<uint16_t> &out) {
        return cd.convert(t.utf8.data(), t.utf8.size(), out.data(), out.size() * sizeof(uint16_t)) /
               sizeof(uint16_t);
    });
}

void iconv_to_utf8(benchmark::State &state, Input kind)
{
    Iconv cd("UTF-8", "UTF-16LE");
    if (!cd.ok()) {
        state.SkipWithError("iconv has no UTF-16LE to UTF-8 conversion");
        return;
    }
    time_conversion(state, inputs(kind, state), utf8_unterminated, [&cd](const Text &t, std::vector<char> &out) {
        return cd.convert(t.utf16.data(), (t.utf16.size() - 1) * sizeof(uint16_t), out.data(), out.size());
    });
}

#ifdef KY_BENCH_UTFCPP
void utfcpp_validate(benchmark::State &state, Input kind)
{
    time_validation(state, inputs(kind, state),
                    [](const Text &t) { return utf8::is_valid(t.utf8.begin(), t.utf8.end()); });
}

void utfcpp_to_utf16(benchmark::State &state, Input kind)
{
    time_conversion(state, inputs(kind, state), utf16_unterminated, [](const Text &t, std::vector<uint16_t> &out) {
        try {
            return static_cast<size_t>(utf8::utf8to16(t.utf8.begin(), t.utf8.end(), out.data()) - out.data());
        } catch (const utf8::exception &) {
            return size_t{0};
        }
    });
}

void utfcpp_to_utf8(benchmark::State &state, Input kind)
{
    time_conversion(state, inputs(kind, state), utf8_unterminated, [](const Text &t, std::vector<char> &out) {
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
#define KY_UTFCPP(fn) nullptr
#endif

using Bench = void (*)(benchmark::State &, Input);

void add(const std::string &name, Bench fn)
{
    if (fn == nullptr)
        return;
    for (auto [kind, label] : {std::pair{Input::ascii, "ascii"}, std::pair{Input::mixed, "mixed"}})
        benchmark::RegisterBenchmark((name + "/" + label).c_str(), fn, kind)->Arg(4096)->Arg(1 << 20);
    benchmark::RegisterBenchmark((name + "/mixed_rotating").c_str(), fn, Input::rotating)->Arg(4096);
}

// Our calls in the step form KY_BENCH_UNICODE_FORM names, else the picked one;
// the run's context line says which.
void choose_form()
{
    const char *wanted = std::getenv("KY_BENCH_UNICODE_FORM");
    if (wanted != nullptr) {
        for (const auto *const *form = ky::detail::unicode_forms(); *form != nullptr; ++form) {
            if (std::strcmp((*form)->name, wanted) == 0)
                ky::detail::unicode_force_form(*form);
        }
    }
    benchmark::AddCustomContext("ky_unicode_form", ky::detail::unicode_form().name);
}

} // namespace

void register_unicode_benchmarks()
{
    choose_form();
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
