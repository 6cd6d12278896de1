/* Hex and base64 against OpenSSL (EVP_EncodeBlock/EVP_DecodeBlock and its hex-string
 * calls) at 64 B, 4 KiB and 1 MiB. Rates count the raw bytes both ways, so encoder
 * and decoder read alike; a benchmark whose output is wrong is not timed.
 */
#include <benchmark/benchmark.h>

#include <ky/codec.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef KY_BENCH_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

#include "inputs.h"
#include "suites.h"

namespace kybench {

namespace {

// Times our encoders and decoders and their OpenSSL peers on the same cached inputs, one set per
// size. Each wrapper hands a lambda to time_encoder or time_decoder, which calls it once to check
// the result and then times that same call. The text that encoders must produce and decoders must
// read comes from ky_str_to_base64 and ky_str_to_hex, for the peers too. The peer wrappers exist
// only under KY_BENCH_OPENSSL; without it their registrations turn into null pointers, which add
// drops.
struct Encoded {
    std::vector<unsigned char> raw;
    std::string base64;
    std::string hex;
};

// The encodings are made once per size with our encoders; the encoder benchmarks
// check them against the peer's output, so a fault on our side shows there.
const Encoded &input(size_t n)
{
    // Callers keep references into this map. Its nodes do not move when another size is added, so
    // those references stay valid for the whole run.
    static std::map<size_t, Encoded> cache;
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    Encoded e;
    e.raw = random_bytes(n, static_cast<uint32_t>(n));
    // Four characters for each started group of three bytes, plus the NUL: n = 64 gives 66 / 3 * 4
    // + 1 = 89.
    e.base64.resize((n + 2) / 3 * 4 + 1);
    ky_str_to_base64(e.raw.data(), n, e.base64.data(), e.base64.size());
    // Drops the NUL and anything after it, because the decoders take size() as the length of the
    // text.
    e.base64.resize(std::strlen(e.base64.c_str()));
    e.hex.resize(2 * n + 1);
    ky_str_to_hex(e.raw.data(), n, e.hex.data(), e.hex.size());
    e.hex.resize(2 * n);
    return cache.emplace(n, std::move(e)).first->second;
}

const Encoded &input(const benchmark::State &state)
{
    return input(static_cast<size_t>(state.range(0)));
}

// Called after the timing loop, when state.iterations() holds the full count.
void count_bytes(benchmark::State &state, const Encoded &in)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.raw.size()));
}

// The length may exceed the original, since EVP_DecodeBlock includes padding: 64 raw bytes become
// 88 characters and come back as 66. A failed decode reports 0 and is rejected here, as the
// registered sizes are all above 0.
bool same_bytes(const std::vector<unsigned char> &out, size_t len, const Encoded &in)
{
    return len >= in.raw.size() && std::memcmp(out.data(), in.raw.data(), in.raw.size()) == 0;
}

// Encoders write text plus NUL into out; true when it is the expected text.
template <typename Encode> void time_encoder(benchmark::State &state, const std::string &expected, Encode encode)
{
    const Encoded &in = input(state);
    std::string out(expected.size() + 1, '\0');
    encode(in, out);
    // After SkipWithError the range-for below makes no passes, so no return is needed here.
    if (std::strcmp(out.c_str(), expected.c_str()) != 0)
        state.SkipWithError("encoder output differs from the expected text");
    for (auto _ : state) {
        encode(in, out);
        // Makes the compiler assume that out is read, so it cannot drop the writes of a pass.
        benchmark::ClobberMemory();
    }
    count_bytes(state, in);
}

// Decoders return the number of bytes they wrote into out.
template <typename Decode> void time_decoder(benchmark::State &state, Decode decode)
{
    const Encoded &in = input(state);
    // The spare bytes take the zeros that EVP_DecodeBlock writes for padding, two at the most.
    std::vector<unsigned char> out(in.raw.size() + 3);
    // out goes to same_bytes by reference, so the comparison sees what decode wrote whichever
    // argument is evaluated first.
    if (!same_bytes(out, decode(in, out), in))
        state.SkipWithError("decoder output differs from the original bytes");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(in, out));
        benchmark::ClobberMemory();
    }
    count_bytes(state, in);
}

void ky_base64_encode(benchmark::State &state)
{
    time_encoder(state, input(state).base64, [](const Encoded &in, std::string &out) {
        ky_str_to_base64(in.raw.data(), in.raw.size(), out.data(), out.size());
    });
}

void ky_base64_decode(benchmark::State &state)
{
    time_decoder(state, [](const Encoded &in, std::vector<unsigned char> &out) {
        size_t len = 0;
        return ky_str_base64_to_buf(in.base64.data(), in.base64.size(), out.data(), out.size(), &len) == 0 ? len : 0;
    });
}

void ky_base64_decode_lenient(benchmark::State &state)
{
    // Reads the same text as the strict decoder, so the two results differ only by the function
    // called.
    time_decoder(state, [](const Encoded &in, std::vector<unsigned char> &out) {
        size_t len = 0;
        return ky_str_base64_to_buf_lenient(in.base64.data(), in.base64.size(), out.data(), out.size(), &len) == 0
                   ? len
                   : 0;
    });
}

void ky_hex_encode(benchmark::State &state)
{
    time_encoder(state, input(state).hex, [](const Encoded &in, std::string &out) {
        ky_str_to_hex(in.raw.data(), in.raw.size(), out.data(), out.size());
    });
}

void ky_hex_decode(benchmark::State &state)
{
    time_decoder(state, [](const Encoded &in, std::vector<unsigned char> &out) {
        size_t len = 0;
        return ky_str_hex_to_buf(in.hex.data(), in.hex.size(), out.data(), out.size(), &len) == 0 ? len : 0;
    });
}

#ifdef KY_BENCH_OPENSSL
void openssl_base64_encode(benchmark::State &state)
{
    time_encoder(state, input(state).base64, [](const Encoded &in, std::string &out) {
        // EVP_EncodeBlock is given no capacity; it relies on time_encoder having sized out for the
        // text and its NUL.
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), in.raw.data(), static_cast<int>(in.raw.size()));
    });
}

void openssl_base64_decode(benchmark::State &state)
{
    time_decoder(state, [](const Encoded &in, std::vector<unsigned char> &out) {
        // EVP_DecodeBlock counts the padding as zero bytes; only the length differs.
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(in.base64.data()),
                                static_cast<int>(in.base64.size()));
        // A negative result must become 0 before the cast, or it would turn into a huge length and
        // pass the length test.
        return n < 0 ? size_t{0} : static_cast<size_t>(n);
    });
}

void openssl_hex_encode(benchmark::State &state)
{
    time_encoder(state, input(state).hex, [](const Encoded &in, std::string &out) {
        size_t len = 0;
        // The '\0' separator asks for digits with nothing between the bytes, the layout of the
        // expected text.
        OPENSSL_buf2hexstr_ex(out.data(), out.size(), &len, in.raw.data(), in.raw.size(), '\0');
    });
}

void openssl_hex_decode(benchmark::State &state)
{
    time_decoder(state, [](const Encoded &in, std::vector<unsigned char> &out) {
        size_t len = 0;
        return OPENSSL_hexstr2buf_ex(out.data(), out.size(), &len, in.hex.c_str(), '\0') == 1 ? len : 0;
    });
}
#endif

// A peer that the build did not find registers nothing.
#ifdef KY_BENCH_OPENSSL
#define KY_OPENSSL(fn) fn
#else
// Drops its argument, so the name of a wrapper that this build does not declare never reaches the
// compiler.
#define KY_OPENSSL(fn) nullptr
#endif

void add(const char *name, void (*fn)(benchmark::State &))
{
    if (fn != nullptr)
        benchmark::RegisterBenchmark(name, fn)->Arg(64)->Arg(4096)->Arg(1 << 20);
}

} // namespace

void register_codec_benchmarks()
{
    // The part before the slash is the group that the ratio table pairs on, and an implementation
    // starting with "ky" counts as ours. A peer therefore needs exactly the same group name.
    add("base64_encode/ky", ky_base64_encode);
    add("base64_encode/openssl", KY_OPENSSL(openssl_base64_encode));
    add("base64_decode/ky", ky_base64_decode);
    add("base64_decode/ky_lenient", ky_base64_decode_lenient);
    add("base64_decode/openssl", KY_OPENSSL(openssl_base64_decode));
    add("hex_encode/ky", ky_hex_encode);
    add("hex_encode/openssl", KY_OPENSSL(openssl_hex_encode));
    add("hex_decode/ky", ky_hex_decode);
    add("hex_decode/openssl", KY_OPENSSL(openssl_hex_decode));
}

} // namespace kybench
