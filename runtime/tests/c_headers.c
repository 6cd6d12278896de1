/* The C side of the header check: every public header compiled as C, the
 * records' layouts as C sees them, and the argument-check macros used from C.
 */
#include <errno.h>

#include "c_headers_layouts.h"

#define KY_TEST_RECORD(t) {#t, sizeof(t), _Alignof(t)},
const struct ky_test_layout ky_test_c_records[] = {KY_TEST_RECORDS(KY_TEST_RECORD)};
const size_t ky_test_c_record_count = sizeof ky_test_c_records / sizeof ky_test_c_records[0];

#define KY_TEST_OFFSET(f) offsetof(ky_file_info, f),
const size_t ky_test_c_file_info_offsets[] = {KY_TEST_FILE_INFO_FIELDS(KY_TEST_OFFSET)};

int ky_test_c_copy(char *dst, const char *src, size_t size)
{
    KY_ASSERT_RETURN(dst != NULL, EINVAL);
    if (!KY_ASSERT(src != NULL))
        return EINVAL;
    return ky_str_copy(dst, src, size);
}
