// The public headers serve C callers as well as C++ ones: each header builds
// alone as C (generated units), and the records have the same size, alignment
// and field offsets in both languages, so a C caller and the library agree.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "c_headers_layouts.h"

namespace {

#define KY_TEST_RECORD(t) {#t, sizeof(t), alignof(t)},
const ky_test_layout kCxxRecords[] = {KY_TEST_RECORDS(KY_TEST_RECORD)};
#undef KY_TEST_RECORD

#define KY_TEST_OFFSET(f) offsetof(ky_file_info, f),
const size_t kCxxFileInfoOffsets[] = {KY_TEST_FILE_INFO_FIELDS(KY_TEST_OFFSET)};
#undef KY_TEST_OFFSET

TEST(CHeaders, RecordsHaveOneLayoutInBothLanguages)
{
    ASSERT_EQ(std::size(kCxxRecords), ky_test_c_record_count);
    for (size_t i = 0; i < ky_test_c_record_count; ++i) {
        const ky_test_layout &c = ky_test_c_records[i];
        const ky_test_layout &cxx = kCxxRecords[i];
        SCOPED_TRACE(cxx.name);
        EXPECT_STREQ(cxx.name, c.name);
        EXPECT_EQ(cxx.size, c.size);
        EXPECT_EQ(cxx.align, c.align);
    }
}

TEST(CHeaders, FileRecordFieldsSitAtTheSameOffsets)
{
    for (size_t i = 0; i < std::size(kCxxFileInfoOffsets); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kCxxFileInfoOffsets[i], ky_test_c_file_info_offsets[i]);
    }
}

TEST(CHeaders, ArgumentChecksAndCopiesWorkFromC)
{
    char buf[4] = "xyz";
    EXPECT_EQ(EINVAL, ky_test_c_copy(nullptr, "abc", sizeof buf));
    EXPECT_EQ(EINVAL, ky_test_c_copy(buf, nullptr, sizeof buf));
    EXPECT_EQ(0, ky_test_c_copy(buf, "abc", sizeof buf));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(KY_E_BUFFER_SPACE, ky_test_c_copy(buf, "abcd", sizeof buf));
    EXPECT_STREQ("abc", buf);
}

} // namespace
