// Hex and base64 against coreutils base64/basenc and xxd on random input,
// plus the rules where this library differs from them on purpose (white space,
// padding, room checks) and the log line on bad hex.
#include <ky/codec.h>
#include <ky/log.h>

#include <gtest/gtest.h>

#include "test_support.h"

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

std::string encode_b64(const Bytes &in, bool url = false)
{
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int rc = url ? ky_str_to_base64url(in.data(), in.size(), out.data(), out.size())
                       : ky_str_to_base64(in.data(), in.size(), out.data(), out.size());
    EXPECT_EQ(0, rc);
    return out.c_str();
}

// Decodes with the given decoder into a buffer of `room` bytes; rc out.
template <typename Decoder>
Bytes decode_with(Decoder decoder, const std::string &text, size_t room, int *rc)
{
    Bytes out(room + 1, 0xEE);
    size_t len = 12345;
    *rc = decoder(text.data(), text.size(), out.data(), room, &len);
    if (*rc != 0)
        return {};
    out.resize(len);
    return out;
}

// A fresh directory per test for the files handed to the coreutils tools.
class CodecCoreutils : public kytest::TempDirTest {
protected:

    // Output of `command <file>` for a file holding data.
    std::string run(const std::string &command, const Bytes &data)
    {
        const std::string path = at("in");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
        FILE *pipe = popen((command + " " + path).c_str(), "r");
        EXPECT_NE(nullptr, pipe);
        std::string out;
        char buf[4096];
        size_t n = 0;
        while (pipe != nullptr && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        EXPECT_EQ(0, pipe != nullptr ? pclose(pipe) : -1) << command;
        return out;
    }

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

    std::mt19937 rng_{4648};
};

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
        const std::string upper = strip(run("xxd -p -u", data), "\n");
        std::string out(2 * n + 1, 'x');
        ASSERT_EQ(0, ky_str_to_hex(data.data(), n, out.data(), out.size()));
        EXPECT_EQ(upper, out.c_str());

        const std::string lower = strip(run("xxd -p", data), "\n");
        Bytes back(n + 1);
        size_t len = 0;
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
        const char *at = c != 0 ? std::strchr(digits, std::tolower(c)) : nullptr;
        const unsigned want = at != nullptr ? static_cast<unsigned>(at - digits) : 0xFF;
        EXPECT_EQ(want, _ky_str_base16_lookup[c]) << c;
    }
    const unsigned char data[] = {0x00, 0xAB, 0xFF};
    char out[7];
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_hex(data, 3, out, 6));
    EXPECT_EQ(0, ky_str_to_hex(data, 3, out, 7));
    EXPECT_STREQ("00ABFF", out);
    EXPECT_EQ(0, ky_str_to_hex(data, 0, out, 1));
    EXPECT_STREQ("", out);
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_hex(data, SIZE_MAX / 2 + 1, out, sizeof out));
}

TEST_F(CodecLog, HexDecodingErrors)
{
    unsigned char out[8] = {};
    size_t len = 0;
    EXPECT_EQ(0, ky_str_hex_to_buf("00abFF", SIZE_MAX, out, sizeof out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(0, std::memcmp("\x00\xAB\xFF", out, 3));
    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("abc", SIZE_MAX, out, sizeof out, &len));
    len = 0;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_hex_to_buf("00abFF", 6, out, 2, &len));
    EXPECT_EQ(3u, len);
    EXPECT_TRUE(g_lines.empty());

    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("AB1G", 4, out, sizeof out, &len));
    EXPECT_EQ(0xAB, out[0]); // earlier pairs stay
    EXPECT_EQ(EINVAL, ky_str_hex_to_buf("zz", 2, out, sizeof out, nullptr));
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ("ERR Invalid char in hex string: 'G' (0x47)", g_lines[0]);
    EXPECT_EQ("ERR Invalid char in hex string: 'z' (0x7A)", g_lines[1]);
}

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
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_base64url("a", 1, out, 4));
    EXPECT_EQ(0, ky_str_to_base64url("a", 1, out, 5));
    EXPECT_EQ(EINVAL, ky_str_to_base64("a", 0, out, sizeof out));
    EXPECT_EQ(EINVAL, ky_str_to_base64url("a", 0, out, sizeof out));
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_to_base64("a", SIZE_MAX, out, sizeof out));
}

TEST_F(CodecLog, StrictDecodingTable)
{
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
    decode_with(ky_str_base64_to_buf, "YW\vJj", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    decode_with(ky_str_base64_to_buf, "YW-Jj", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    decode_with(ky_str_base64_to_buf, std::string("YW\0Jj", 5), 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    ASSERT_EQ(3u, g_lines.size());
    EXPECT_EQ("ERR ky_str_base64_to_buf(): illegal input char -", g_lines[1]);
}

TEST(Base64, LenientDecodingSkipsEverythingElse)
{
    int rc = -1;
    EXPECT_EQ(bytes_of("abc"), decode_with(ky_str_base64_to_buf_lenient, " Y=W-J\tj=", 8, &rc));
    EXPECT_EQ(0, rc);
    decode_with(ky_str_base64_to_buf_lenient, "YQ", 1, &rc);
    EXPECT_EQ(KY_E_BUFFER_SPACE, rc);
    EXPECT_EQ(bytes_of("a"), decode_with(ky_str_base64_to_buf_lenient, "YQ", 2, &rc));
    EXPECT_EQ(0, rc);
    decode_with(ky_str_base64_to_buf_lenient, "YWJjY", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
    EXPECT_EQ(bytes_of("ab"), decode_with(ky_str_base64_to_buf_lenient, std::string("YWI\0Jj", 6), 8, &rc));
    EXPECT_EQ(0, rc);

    // Room runs out within a group: the bytes so far stay, no length is set.
    unsigned char out[4] = {};
    size_t len = 99;
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_base64_to_buf_lenient("YWJjYWJj", 8, out, 4, &len));
    EXPECT_EQ(99u, len);
    EXPECT_EQ(0, std::memcmp("abca", out, 4));
}

TEST(Base64, UrlSafeDecoding)
{
    int rc = -1;
    decode_with(ky_str_base64url_to_buf, "Y", 8, &rc);
    EXPECT_EQ(EINVAL, rc);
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
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_str_base64url_to_buf("YWJj", SIZE_MAX, out, sizeof out, nullptr));
}

TEST(Base64, AlphabetMembership)
{
    int members = 0;
    for (int c = -1; c < 300; ++c)
        members += ky_str_is_base64_char(c);
    EXPECT_EQ(64, members);
    EXPECT_EQ(1, ky_str_is_base64_char('+'));
    EXPECT_EQ(0, ky_str_is_base64_char('='));
    EXPECT_EQ(0, ky_str_is_base64_char('-'));
    EXPECT_EQ(0, ky_str_is_base64_char('\0'));
}

} // namespace
