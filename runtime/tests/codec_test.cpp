// Hex and base64 against coreutils base64/basenc and xxd on random input,
// plus the rules where this library differs from them on purpose (white space,
// padding, room checks) and the log line on bad hex.
#include <ky/codec.h>
#include <ky/log.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include "../src/codec_steps.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The buffer has the padded length plus a terminator: 4 bytes need 4 * 2 + 1 = 9. The URL form
// gets the same room because its encoder asks for it, although it writes no padding.
std::string encode_b64(const Bytes &in, bool url = false)
{
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int rc = url ? ky_str_to_base64url(in.data(), in.size(), out.data(), out.size())
                       : ky_str_to_base64(in.data(), in.size(), out.data(), out.size());
    EXPECT_EQ(0, rc);
    // Going through c_str() cuts the result at the first NUL, which drops the terminator and, for
    // unpadded text, the unused tail.
    return out.c_str();
}

// Decodes with the given decoder into a buffer of `room` bytes; rc out.
template <typename Decoder>
Bytes decode_with(Decoder decoder, const std::string &text, size_t room, int *rc)
{
    // The spare byte keeps data() pointing at real storage even when room is 0. The 0xEE fill
    // makes a byte that was counted but not written show up in the caller's comparison.
    Bytes out(room + 1, 0xEE);
    // A decoder that reported success without setting the length would leave 12345 here, and the
    // resized result would match no expected value.
    size_t len = 12345;
    *rc = decoder(text.data(), text.size(), out.data(), room, &len);
    // Failures come back as an empty vector, which is why failing rows in the tables expect "".
    if (*rc != 0)
        return {};
    out.resize(len);
    return out;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A fresh directory per test for the files handed to the coreutils tools.
class CodecCoreutils : public kytest::TempDirTest {
protected:

    // Output of `command <file>` for a file holding data.
    std::string run(const std::string &command, const Bytes &data)
    {
        const std::string path = at("in");
        // The temporary stream is destroyed at the end of this statement, so the data is flushed
        // and the file closed before the command opens it. Each call overwrites the same file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
        FILE *pipe = popen((command + " " + path).c_str(), "r");
        EXPECT_NE(nullptr, pipe);
        std::string out;
        char buf[4096];
        size_t n = 0;
        while (pipe != nullptr && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        // pclose gives the command's wait status, so a tool that is missing or exits with an error
        // fails the test here instead of just giving short output.
        EXPECT_EQ(0, pipe != nullptr ? pclose(pipe) : -1) << command;
        return out;
    }

    // Removes each character listed in chars. A NUL in s would go too, since strchr also matches
    // the terminator of chars.
    static std::string strip(std::string s, const char *chars)
    {
        std::string out;
        for (char c : s) {
            if (std::strchr(chars, c) == nullptr)
                out += c;
        }
        return out;
    }

    Bytes random_bytes(size_t n)
    {
        Bytes b(n);
        for (auto &c : b)
            c = static_cast<unsigned char>(rng_());
        return b;
    }

    // The seed is fixed and gtest builds a new fixture for each test, so each test sees the same
    // bytes on every run and a failure can be repeated.
    std::mt19937 rng_{4648};
};

// Lengths 1 to 64 cover all three remainders modulo 3, hence no padding, one pad and two pads.
// Length 0 is left out because the encoder answers EINVAL for it.
TEST_F(CodecCoreutils, Base64AgreesBothWays)
{
    for (size_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        const Bytes data = random_bytes(n);
        const std::string want = strip(run("base64 -w0", data), "\n");
        EXPECT_EQ(want, encode_b64(data));

        // Wrapped lines: the strict decoder skips the line breaks.
        const std::string wrapped = run("base64 -w 7", data);
        int rc = -1;
        // The decoder wants more room than three bytes per group, padding included. With at most
        // two pads that is n + 2 bytes, so n + 3 is enough for every n. Lines of 7 characters also
        // put breaks inside the groups of four.
        EXPECT_EQ(data, decode_with(ky_str_base64_to_buf, wrapped, n + 3, &rc));
        EXPECT_EQ(0, rc);
        EXPECT_EQ(data, decode_with(ky_str_base64_to_buf_lenient, wrapped, n + 3, &rc));
        EXPECT_EQ(0, rc);
    }
}

TEST_F(CodecCoreutils, UrlSafeBase64AgreesWithoutPadding)
{
    for (size_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        const Bytes data = random_bytes(n);
        // basenc pads its URL-safe output while this library does not, so the '=' signs are
        // removed along with the newline before comparing.
        const std::string want = strip(run("basenc --base64url -w0", data), "=\n");
        EXPECT_EQ(want, encode_b64(data, true));
        int rc = -1;
        EXPECT_EQ(data, decode_with(ky_str_base64url_to_buf, want, n + 3, &rc));
        EXPECT_EQ(0, rc);
    }
}

TEST_F(CodecCoreutils, HexAgreesWithXxd)
{
    if (std::system("command -v xxd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xxd is not installed (Debian package xxd)";
    for (size_t n : {0, 1, 2, 15, 16, 100, 300}) {
        SCOPED_TRACE(n);
        const Bytes data = random_bytes(n);
        // xxd splits long plain dumps over several lines, so the line breaks have to go before the
        // text can be compared as one string.
        const std::string upper = strip(run("xxd -p -u", data), "\n");
        // This is the exact room: two digits per byte plus the terminator. The 'x' fill would stay
        // in the last place if no terminator were written, and the comparison would fail.
        std::string out(2 * n + 1, 'x');
        ASSERT_EQ(0, ky_str_to_hex(data.data(), n, out.data(), out.size()));
        EXPECT_EQ(upper, out.c_str());

        const std::string lower = strip(run("xxd -p", data), "\n");
        Bytes back(n + 1);
        size_t len = 0;
        // SIZE_MAX as the length means that the text runs to its terminator. Room of exactly n is
        // enough here, unlike the base64 decoders, which ask for a byte more.
        ASSERT_EQ(0, ky_str_hex_to_buf(lower.c_str(), SIZE_MAX, back.data(), n, &len));
        EXPECT_EQ(n, len);
        back.resize(n);
        EXPECT_EQ(data, back);
    }
}

std::vector<std::string> &g_lines = kytest::log_lines();

using CodecLog = kytest::LogCaptureTest;

TEST(Hex, TablesAndRoom)
{
    EXPECT_EQ(0, std::memcmp("0123456789ABCDEF", ky_str_hex_chars, 16));
    for (int c = 0; c < 256; ++c) {
        const char *digits = "0123456789abcdef";
        // NUL is handled apart because strchr would find the terminator of digits and give 16
        // instead of "not a digit".
        const char *at = c != 0 ? std::strchr(digits, std::tolower(c)) : nullptr;
        const unsigned want = at != nullptr ? static_cast<unsigned>(at - digits) : 0xFF;
        EXPECT_EQ(want, _ky_str_base16_lookup[c]) << c;
    }
    const unsigned char data[] = {0x00, 0xAB, 0xFF};
    char out[7];
    // Three bytes need six digits and a terminator: 6 is refused and 7 accepted.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_hex(data, 3, out, 6));
    EXPECT_EQ(0, ky_str_to_hex(data, 3, out, 7));
    EXPECT_STREQ("00ABFF", out);
    EXPECT_EQ(0, ky_str_to_hex(data, 0, out, 1));
    EXPECT_STREQ("", out);
    // Doubling this size wraps to 0, so a plain 2 * n + 1 check would ask for one byte and let it
    // through. The encoder has to refuse before multiplying.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_hex(data, SIZE_MAX / 2 + 1, out, sizeof out));

    // Every byte value against printf's digits.
    unsigned char every[256];
    std::string want;
    for (int b = 0; b < 256; ++b) {
        every[b] = static_cast<unsigned char>(b);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        want += pair;
    }
    std::string got(513, 'x');
    ASSERT_EQ(0, ky_str_to_hex(every, 256, got.data(), got.size()));
    EXPECT_EQ(want, got.c_str());
}

TEST_F(CodecLog, HexDecodingErrors)
{
    unsigned char out[8] = {};
    size_t len = 0;
    EXPECT_EQ(0, ky_str_hex_to_buf("00abFF", SIZE_MAX, out, sizeof out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(0, std::memcmp("\x00\xAB\xFF", out, 3));
    // An odd number of digits is EINVAL without a log line; the check for an empty log below
    // covers this call as well.
    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("abc", SIZE_MAX, out, sizeof out, &len));
    len = 0;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_hex_to_buf("00abFF", 6, out, 2, &len));
    // When room is short the length is still set to what the text needs, 3 bytes here against a
    // room of 2. The base64 decoders differ: they leave the length alone on failure.
    EXPECT_EQ(3u, len);
    EXPECT_TRUE(g_lines.empty());

    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("AB1G", 4, out, sizeof out, &len));
    EXPECT_EQ(0xAB, out[0]); // earlier pairs stay
    // A null length pointer is accepted. Decoding stops at the first bad digit, so "zz" adds one
    // line and not two.
    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("zz", 2, out, sizeof out, nullptr));
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ("ERR Invalid char in hex string: 'G' (0x47)", g_lines[0]);
    EXPECT_EQ("ERR Invalid char in hex string: 'z' (0x7A)", g_lines[1]);
}

// The last row reaches both characters that differ between the alphabets: FB FF splits into the
// six-bit values 62, 63 and 60, which are "+/8" in the standard form and "-_8" in the URL form.
TEST(Base64, EncodeRoomAndPadding)
{
    const struct {
        const char *in;
        const char *std, *url;
    } cases[] = {{"abc", "YWJj", "YWJj"}, {"ab", "YWI=", "YWI"}, {"a", "YQ==", "YQ"},
                 {"\xFB\xFF", "+/8=", "-_8"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.std, encode_b64(bytes_of(c.in)));
        EXPECT_EQ(c.url, encode_b64(bytes_of(c.in), true));
    }
    char out[8];
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_base64("abc", 3, out, 4));
    EXPECT_EQ(0, ky_str_to_base64("abc", 3, out, 5));
    // One byte encodes to just "YQ" in the URL form, yet the room asked for is that of the padded
    // form, 4 + 1.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_base64url("a", 1, out, 4));
    EXPECT_EQ(0, ky_str_to_base64url("a", 1, out, 5));
    // Empty input is an error for both base64 encoders, whereas ky_str_to_hex turns it into an
    // empty string.
    EXPECT_EQ(EINVAL, ky_str_to_base64("a", 0, out, sizeof out));
    EXPECT_EQ(EINVAL, ky_str_to_base64url("a", 0, out, sizeof out));
    // Rounding up with n + 2 would wrap to 1 here and come out as zero groups, so an unguarded
    // check would accept any buffer.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_base64("a", SIZE_MAX, out, sizeof out));
}

TEST_F(CodecLog, StrictDecodingTable)
{
    // Room must exceed three bytes per group, so "YWJj" fails with 3 and passes with 4, and empty
    // text still needs 1. Padding inside the text does not end it: "YQ==YWJj" gives "a" and then
    // "abc". A group that starts with '=' does end it, with success.
    const struct {
        const char *text;
        size_t room;
        int rc;
        const char *want;
    } cases[] = {
        {"Y W\nJ\r\nj", 8, 0, "abc"},
        {"YW\tJj", 8, 0, "abc"},
        {"YWI=", 8, 0, "ab"},
        {"YQ==YWJj", 8, 0, "aabc"},
        {"YWJj====", 8, 0, "abc"},
        {"YQ=xYWJj", 8, 0, "aabc"}, // the fourth character of a one-byte group is not read
        {"YWJjY", 8, EINVAL, ""},
        {"Y===", 8, EINVAL, ""},
        {"YWJj", 3, KY_E_BUFFER_SPACE, ""},
        {"YWJj", 4, 0, "abc"},
        {"", 1, 0, ""},
        {"", 0, KY_E_BUFFER_SPACE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int rc = -1;
        const Bytes got = decode_with(ky_str_base64_to_buf, c.text, c.room, &rc);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(bytes_of(c.want), got);
    }
    EXPECT_TRUE(g_lines.empty());

    int rc = -1;
    // Vertical tab is not among the skipped white space, which is tab, newline, carriage return
    // and space.
    decode_with(ky_str_base64_to_buf, "YW\vJj", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    decode_with(ky_str_base64_to_buf, "YW-Jj", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    // The explicit length carries the NUL into the text. The strict decoder rejects it as an
    // illegal character, while the lenient one takes it as the end.
    decode_with(ky_str_base64_to_buf, std::string("YW\0Jj", 5), 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    ASSERT_EQ(3u, g_lines.size());
    EXPECT_EQ("ERR ky_str_base64_to_buf(): illegal input char -", g_lines[1]);
}

TEST(Base64, LenientDecodingSkipsEverythingElse)
{
    int rc = -1;
    // Dropping the spaces, pads, dash and tab leaves "YWJj". Pads have no meaning to this decoder;
    // they are skipped like any other foreign character.
    EXPECT_EQ(bytes_of("abc"), decode_with(ky_str_base64_to_buf_lenient, " Y=W-J\tj=", 8, &rc));
    EXPECT_EQ(0, rc);
    // A final group that yields one byte needs a byte to spare: "YQ" fails with room 1 and passes
    // with 2.
    decode_with(ky_str_base64_to_buf_lenient, "YQ", 1, &rc);
    EXPECT_EQ(KY_E_BUFFER_SPACE, rc);
    EXPECT_EQ(bytes_of("a"), decode_with(ky_str_base64_to_buf_lenient, "YQ", 2, &rc));
    EXPECT_EQ(0, rc);
    // A single left-over character carries six bits, too few for a byte, so it is an error even
    // after a complete group.
    decode_with(ky_str_base64_to_buf_lenient, "YWJjY", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    EXPECT_EQ(bytes_of("ab"), decode_with(ky_str_base64_to_buf_lenient, std::string("YWI\0Jj", 6), 8, &rc));
    EXPECT_EQ(0, rc);

    // Room runs out within a group: the bytes so far stay, no length is set.
    unsigned char out[4] = {};
    size_t len = 99;
    // The first group takes 3 of the 4 bytes and the second has room for just its first one, hence
    // "abca".
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_base64_to_buf_lenient("YWJjYWJj", 8, out, 4, &len));
    EXPECT_EQ(99u, len);
    EXPECT_EQ(0, std::memcmp("abca", out, 4));
}

TEST(Base64, UrlSafeDecoding)
{
    int rc = -1;
    decode_with(ky_str_base64url_to_buf, "Y", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    // A lone trailing character after a full group is dropped without an error, while a lone
    // character as the whole text is EINVAL.
    EXPECT_EQ(bytes_of("abc"), decode_with(ky_str_base64url_to_buf, "YWJjY", 8, &rc));
    EXPECT_EQ(0, rc);
    decode_with(ky_str_base64url_to_buf, "YQ==", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    decode_with(ky_str_base64url_to_buf, "YWJj", 3, &rc);
    EXPECT_EQ(KY_E_BUFFER_SPACE, rc);
    EXPECT_EQ(bytes_of("\xFB\xFF"), decode_with(ky_str_base64url_to_buf, "-_8", 8, &rc));
    EXPECT_EQ(Bytes{}, decode_with(ky_str_base64url_to_buf, "", 1, &rc));
    EXPECT_EQ(0, rc);
    unsigned char out[8];
    // SIZE_MAX is taken as a real length here, not as "up to the terminator" as in
    // ky_str_hex_to_buf, so the room check fails.
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_base64url_to_buf("YWJj", SIZE_MAX, out, sizeof out, nullptr));
}

TEST(Base64, AlphabetMembership)
{
    int members = 0;
    // The range runs past both ends of unsigned char, including -1, the usual EOF, so the total of
    // 64 also shows that out-of-range values are not members.
    for (int c = -1; c < 300; ++c)
        members += ky_str_is_base64_char(c);
    EXPECT_EQ(64, members);
    EXPECT_EQ(1, ky_str_is_base64_char('+'));
    EXPECT_EQ(0, ky_str_is_base64_char('='));
    EXPECT_EQ(0, ky_str_is_base64_char('-'));
    EXPECT_EQ(0, ky_str_is_base64_char('\0'));
}

// --- the word-at-a-time paths against a plain character-by-character reference ---

int alphabet_value(unsigned char c)
{
    const char *at = c != 0 ? std::strchr(kAlphabet, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

// std::isspace would not do, as it also accepts vertical tab and form feed, which the strict
// decoder rejects.
bool is_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

struct Decoded {
    int rc;
    Bytes bytes; // on success the output; on failure what stays written
    std::string illegal = "(none)"; // the character the log line names
    Bytes buffer = {}; // the decoder's whole output buffer after the call
};

// How a log line shows a character: itself when printable, else only that a
// line was written (the log may clean up the raw byte).
std::string shown(const std::string &c)
{
    return c.size() == 1 && std::isprint(static_cast<unsigned char>(c[0])) ? c : "(other)";
}

// Bytes of a group of 2 to 4 values.
void put_group(const int v[4], size_t values, Bytes *out)
{
    // Packs the values into 24 bits, with 0 for the places not filled, so v is not read past
    // values. "YQ" is 24 and 16, giving 0x610000; two values yield one byte, 0x61, which is 'a'.
    const uint32_t word = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 |
                          uint32_t(values > 2 ? v[2] : 0) << 6 | uint32_t(values > 3 ? v[3] : 0);
    for (size_t k = 0; k + 1 < values; ++k)
        out->push_back(static_cast<unsigned char>(word >> (16 - 8 * k)));
}

Decoded reference_strict(const std::string &text, size_t room)
{
    std::string kept;
    for (unsigned char c : text) {
        if (is_space(c))
            continue;
        if (c != '=' && alphabet_value(c) < 0)
            return {EINVAL, {}, shown(std::string(1, static_cast<char>(c)))};
        kept += static_cast<char>(c);
    }
    if (kept.size() % 4 != 0)
        return {EINVAL, {}};
    if (room <= kept.size() / 4 * 3)
        return {KY_E_BUFFER_SPACE, {}};
    Bytes out;
    for (size_t g = 0; g < kept.size(); g += 4) {
        const char *c = kept.data() + g;
        if (c[0] == '=')
            break;
        if (c[1] == '=')
            return {EINVAL, out};
        const size_t values = c[2] == '=' ? 2 : c[3] == '=' ? 3 : 4;
        int v[4] = {};
        for (size_t i = 0; i < values; ++i)
            v[i] = alphabet_value(static_cast<unsigned char>(c[i]));
        put_group(v, values, &out);
    }
    return {0, out};
}

Decoded reference_lenient(const std::string &text, size_t room)
{
    Bytes out;
    int v[4];
    size_t values = 0;
    for (size_t i = 0;; ++i) {
        const bool at_end = i >= text.size() || text[i] == '\0';
        if (!at_end) {
            const int value = alphabet_value(static_cast<unsigned char>(text[i]));
            if (value < 0)
                continue;
            v[values++] = value;
            if (values < 4)
                continue;
        }
        if (values == 1)
            return {EINVAL, out};
        if (values > 1) {
            const size_t before = out.size();
            put_group(v, values, &out);
            const size_t n = out.size() - before;
            // Bytes are written one by one while there is room.
            if (n == 1 && before + 1 >= room)
                return {KY_E_BUFFER_SPACE, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(before))};
            if (out.size() > room)
                return {KY_E_BUFFER_SPACE, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(room))};
        }
        values = 0;
        if (at_end)
            return {0, out};
    }
}

// Runs a decoder over text placed at the given offset of an exactly sized heap
// block, so a read past the text is caught by the address sanitizer.
template <typename Decoder>
Decoded run_placed(Decoder decoder, const std::string &text, size_t offset, size_t room)
{
    std::vector<char> block(std::max<size_t>(1, offset + text.size()));
    std::memcpy(block.data() + offset, text.data(), text.size());
    kytest::log_lines().clear();
    Bytes out(room + 1, 0xEE);
    size_t len = 12345;
    const int rc = decoder(block.data() + offset, text.size(), out.data(), room, &len);
    Decoded d{rc, {}};
    d.buffer = out;
    if (rc == 0) {
        out.resize(len);
        d.bytes = out;
    } else {
        EXPECT_EQ(12345u, len) << "no length is set on failure";
    }
    const std::string prefix = "ERR ky_str_base64_to_buf(): illegal input char ";
    for (const auto &line : kytest::log_lines()) {
        if (line.rfind(prefix, 0) == 0)
            d.illegal = shown(line.substr(prefix.size()));
    }
    return d;
}

// Texts where a four-character step could go wrong: every length up to a few
// groups, with one odd character (space, pad, illegal, NUL) at every position.
// Up to 26 characters with each odd character; beyond, up to the lengths where
// the sixteen-character steps run several times, with one of them in turn.
std::vector<std::string> base64_texts(std::mt19937 &rng)
{
    const char odd[] = {' ', '\n', '=', '-', '*', '\0', '\x80', '\xFF'};
    std::vector<std::string> texts;
    for (size_t len = 0; len <= 80; ++len) {
        std::string plain;
        for (size_t i = 0; i < len; ++i)
            plain += kAlphabet[rng() % 64];
        texts.push_back(plain);
        for (size_t at = 0; at < len; ++at) {
            for (size_t k = 0; k < std::size(odd); ++k) {
                if (len > 26 && k != at % std::size(odd))
                    continue;
                std::string t = plain;
                t[at] = odd[k];
                texts.push_back(t);
            }
            std::string padded = plain.substr(0, at) + "==";
            texts.push_back(padded);
        }
        // White space before the end, so the scratch copy runs on long text too.
        if (len >= 8) {
            texts.push_back(plain.substr(0, len / 2) + "\r\n" + plain.substr(len / 2));
            texts.push_back(plain.substr(0, len - len % 4 - 4) + "Y" + std::string(" ") + "Q==");
        }
    }
    return texts;
}

// One placed run against the reference; false, after saying how, when they differ.
template <typename Decoder, typename Reference>
bool agrees(Decoder decoder, Reference reference, const std::string &text, size_t offset, size_t room)
{
    SCOPED_TRACE(testing::PrintToString(text) + " offset " + std::to_string(offset) + " room " +
                 std::to_string(room));
    const Decoded want = reference(text, room);
    const Decoded got = run_placed(decoder, text, offset, room);
    // What the decoder may have written, and nothing after it.
    Bytes buffer = want.bytes;
    buffer.resize(room + 1, 0xEE);
    EXPECT_EQ(want.rc, got.rc);
    EXPECT_EQ(buffer, got.buffer);
    EXPECT_EQ(want.illegal, got.illegal);
    return want.rc == got.rc && buffer == got.buffer && want.illegal == got.illegal;
}

TEST_F(CodecLog, StrictDecodingMatchesPlainReferenceAtEveryPosition)
{
    std::mt19937 rng(1221);
    for (const std::string &text : base64_texts(rng)) {
        // For text without white space this is the edge of the strict room check: 8 characters
        // fail with 6 and can pass with 7.
        const size_t groups_room = text.size() / 4 * 3;
        for (size_t offset : {0, 1, 3, 7}) {
            for (size_t room : {size_t{0}, groups_room, groups_room + 1, text.size()})
                ASSERT_TRUE(agrees(ky_str_base64_to_buf, reference_strict, text, offset, room));
        }
    }
}

TEST(Base64Differential, LenientDecodingMatchesPlainReferenceAtEveryRoom)
{
    std::mt19937 rng(2112);
    for (const std::string &text : base64_texts(rng)) {
        for (size_t offset : {0, 5}) {
            // The upper bound reaches the first room that is enough: 26 plain characters decode to
            // 19 bytes, the last from a one-byte group, so 20 is needed, and 26 / 4 * 3 + 2 is 20.
            for (size_t room = 0; room <= text.size() / 4 * 3 + 2; ++room)
                ASSERT_TRUE(agrees(ky_str_base64_to_buf_lenient, reference_lenient, text, offset, room));
        }
    }
}

TEST(Base64Differential, EncodingMatchesPlainReferenceAtEveryLength)
{
    std::mt19937 rng(99);
    for (size_t n = 1; n <= 40; ++n) {
        Bytes data(n);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        std::string want;
        for (size_t i = 0; i < n; i += 3) {
            int v[4] = {};
            const size_t left = std::min<size_t>(3, n - i);
            const uint32_t word = uint32_t(data[i]) << 16 | uint32_t(left > 1 ? data[i + 1] : 0) << 8 |
                                  uint32_t(left > 2 ? data[i + 2] : 0);
            for (int k = 0; k < 4; ++k)
                v[k] = static_cast<int>(word >> (18 - 6 * k) & 63);
            // left input bytes fill left + 1 characters and the rest are pads: one byte gives two
            // characters and "==".
            for (size_t k = 0; k < 4; ++k)
                want += k <= left ? kAlphabet[v[k]] : '=';
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(want, encode_b64(data));
        int rc = -1;
        EXPECT_EQ(data, decode_with(ky_str_base64_to_buf, want, want.size() / 4 * 3 + 1, &rc));
    }
}

// --- each form of the word steps against the plain reference ---

using RunStep = size_t (*)(const unsigned char *, size_t);
using CleanStep = void (*)(const unsigned char *, size_t, unsigned char *);

const struct {
    const char *name;
    RunStep run;
    CleanStep clean;
} kSteps[] = {
    {"portable", ky::detail::base64_alphabet_run_portable, ky::detail::base64_decode_clean_portable},
#if KY_CODEC_HAVE_SSE2
    {"sse2", ky::detail::base64_alphabet_run_sse2, ky::detail::base64_decode_clean_sse2},
#endif
};

// The step over a copy of text in an exactly sized block at the given offset.
size_t placed_run(RunStep run, const std::string &text, size_t offset)
{
    std::vector<unsigned char> block(std::max<size_t>(1, offset + text.size()));
    std::memcpy(block.data() + offset, text.data(), text.size());
    return run(block.data() + offset, text.size());
}

TEST(Base64Steps, AlphabetRunStopsAtTheFirstOtherByte)
{
    std::mt19937 rng(64);
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.name);
        // Every byte value, at the start, inside and at the end of each word.
        for (int b = 0; b < 256; ++b) {
            const bool member = alphabet_value(static_cast<unsigned char>(b)) >= 0;
            for (size_t len : {1, 8, 15, 16, 17, 33, 40}) {
                for (size_t at : {size_t{0}, len / 2, len - 1}) {
                    std::string text;
                    for (size_t i = 0; i < len; ++i)
                        text += kAlphabet[rng() % 64];
                    text[at] = static_cast<char>(b);
                    ASSERT_EQ(member ? len : at, placed_run(step.run, text, at % 4)) << b << " at " << at;
                }
            }
        }
        // Every length and position, every alignment.
        for (size_t len = 0; len <= 70; ++len) {
            std::string plain;
            for (size_t i = 0; i < len; ++i)
                plain += kAlphabet[rng() % 64];
            for (size_t offset = 0; offset < 4; ++offset)
                ASSERT_EQ(len, placed_run(step.run, plain, offset));
            for (size_t at = 0; at < len; ++at) {
                std::string text = plain;
                text[at] = "=\n\0@[`{:"[at % 8];
                ASSERT_EQ(at, placed_run(step.run, text, (at + len) % 4)) << len << " at " << at;
            }
        }
    }
}

TEST(Base64Steps, CleanDecodingWritesExactlyItsGroups)
{
    std::mt19937 rng(46);
    std::vector<std::string> texts;
    // Every character at every place of a sixteen-character step.
    for (size_t k = 0; k < 64; ++k)
        texts.push_back(std::string(kAlphabet + k) + std::string(kAlphabet, k));
    for (size_t groups = 0; groups <= 24; ++groups) {
        std::string text;
        for (size_t i = 0; i < 4 * groups; ++i)
            text += kAlphabet[rng() % 64];
        texts.push_back(text);
    }
    for (const auto &step : kSteps) {
        for (const std::string &text : texts) {
            const size_t groups = text.size() / 4;
            Bytes want;
            for (size_t g = 0; g < groups; ++g) {
                int v[4];
                for (size_t k = 0; k < 4; ++k)
                    v[k] = alphabet_value(static_cast<unsigned char>(text[4 * g + k]));
                put_group(v, 4, &want);
            }
            want.resize(3 * groups + 8, 0xEE);
            for (size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::string(step.name) + " " + text + " offset " + std::to_string(offset));
                std::vector<unsigned char> block(std::max<size_t>(1, offset + text.size()));
                std::memcpy(block.data() + offset, text.data(), text.size());
                Bytes out(3 * groups + 8, 0xEE);
                step.clean(block.data() + offset, groups, out.data());
                ASSERT_EQ(want, out);
            }
        }
    }
}

} // namespace
