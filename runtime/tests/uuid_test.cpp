// UUID wrappers: generation and text form checked against libuuid itself, and the
// library's own lenient parser against libuuid's strict one.
#include <ky/uuid.h>

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The buffer is copied into the returned string up to its terminator. A failed conversion is only
// recorded, so the calling test carries on.
std::string text_of(const ky_uuid u)
{
    char buf[KY_UUID_STR_SIZE];
    EXPECT_EQ(ky_uuid_to_str(u, buf), 0);
    return buf;
}

TEST(UuidGenerate, IsVersion4AndTextMatchesLibuuid)
{
    ky_uuid a;
    ky_uuid b;
    ASSERT_EQ(ky_uuid_generate(a), 0);
    ASSERT_EQ(ky_uuid_generate(b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // The braced list decays both arrays to pointers, so u reads the generated bytes themselves.
    for (const auto *u : {a, b}) {
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, so 0x80 to 0xBF pass there.
        EXPECT_EQ(u[6] >> 4, 4) << "version nibble";
        EXPECT_EQ(u[8] & 0xC0, 0x80) << "RFC 4122 variant";
        char expected[KY_UUID_STR_SIZE];
        uuid_unparse_lower(u, expected);
        std::string text = text_of(u);
        EXPECT_EQ(text, expected);
        // Stops the test on a wrong length, which keeps the indexing below in range: 32 digits and
        // 4 dashes make 36. Groups of 8-4-4-4-12 put the dashes at 8, 8+1+4=13, 18 and 23.
        ASSERT_EQ(text.size(), 36u);
        for (size_t dash : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[dash], '-') << dash;
    }
}

TEST(UuidClear, ZeroesAllBytes)
{
    ky_uuid u;
    // A generated value has version and variant bits set, so the clear has something to erase.
    ky_uuid_generate(u);
    EXPECT_EQ(ky_uuid_clear(u), 0);
    EXPECT_EQ(uuid_is_null(u), 1);
    EXPECT_EQ(text_of(u), "00000000-0000-0000-0000-000000000000");
}

// Every text libuuid accepts must read back to the very same bytes.
TEST(UuidFromStr, AgreesWithLibuuidOnItsTexts)
{
    for (int i = 0; i < 200; ++i) {
        ky_uuid u;
        ky_uuid_generate(u);
        std::string text = text_of(u);
        // Odd rounds use upper case, so each case gets 100 of the 200 texts.
        if (i % 2 == 1)
            for (char &c : text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        uuid_t strict;
        ASSERT_EQ(uuid_parse(text.c_str(), strict), 0) << text;
        ky_uuid parsed;
        ASSERT_EQ(ky_uuid_from_str(text.c_str(), parsed), 0) << text;
        EXPECT_EQ(std::memcmp(parsed, strict, sizeof parsed), 0) << text;
        // Comparing with the source bytes as well closes the round trip; agreement between the two
        // parsers alone would not show that the text was right.
        EXPECT_EQ(std::memcmp(parsed, u, sizeof parsed), 0) << text;
    }
}

TEST(UuidFromStr, LenientForms)
{
    const unsigned char want[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    // All of these spell the same 32 digits, so one expected array serves them. Parsing ends at
    // the 32nd digit, which is why a closing brace or "zz" after it passes.
    const char *texts[] = {
        "01234567-89ab-cdef-fedc-ba9876543210",
        "0123456789ABCDEFfedcba9876543210",     // no dashes, mixed case
        "--0123-456789abcdef-fe-dcba98765432-10", // dashes anywhere
        "01234567-89ab-cdef-fedc-ba9876543210}",  // trailing text not examined
        "0123456789abcdeffedcba9876543210zz",
    };
    for (const char *t : texts) {
        ky_uuid u;
        EXPECT_EQ(ky_uuid_from_str(t, u), 0) << t;
        EXPECT_EQ(std::memcmp(u, want, 16), 0) << t;
    }
}

TEST(UuidFromStr, Failures)
{
    // ERANGE means the text ended before 32 digits were found, EINVAL that a character other than
    // a hex digit or dash came first. An opening brace therefore fails although a closing one is
    // accepted above.
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"", ERANGE},
        {"{01234567-89ab-cdef-fedc-ba9876543210}", EINVAL},
        {"0123456789abcdeffedcba987654321", ERANGE}, // 31 digits
        {"----", ERANGE},
        {"0123456789abcdefgedcba9876543210", EINVAL},
        {"0123456789abcdef fedcba9876543210", EINVAL},
    };
    for (const Case &c : cases) {
        ky_uuid u;
        EXPECT_EQ(ky_uuid_from_str(c.text, u), c.rc) << c.text;
    }
}

TEST(UuidFromStr, PartialBytesStayWritten)
{
    ky_uuid u;
    // The 0xEE fill marks bytes the parser has not touched.
    std::memset(u, 0xEE, sizeof u);
    EXPECT_EQ(ky_uuid_from_str("abc", u), ERANGE);
    EXPECT_EQ(u[0], 0xab);
    EXPECT_EQ(u[1], 0xc0) << "a lone first digit is stored as the high half";
    EXPECT_EQ(u[2], 0xEE);

    std::memset(u, 0xEE, sizeof u);
    // The bad character arrives after one full byte, so 0x12 stays and the second byte is never
    // written.
    EXPECT_EQ(ky_uuid_from_str("12x", u), EINVAL);
    EXPECT_EQ(u[0], 0x12);
    EXPECT_EQ(u[1], 0xEE);
}

} // namespace
