// The library's error table, the argument-check switch and its counters, and
// the text of any code. System texts come from the GNU strerror_r; every text
// reaches the caller through the bounded copy, so a cut ends on a UTF-8 boundary.
#include <ky/errors.h>
#include <ky/str.h>

#include <cerrno>
#include <cstring>

extern "C" {

const char *const g_ky_err_table[] = {
    "Invalid doc root path",
    "Invalid command or token separator mismatch",
    "Base file/directory name not found in path",
    "File/directory path mismatch",
    "Illegal UTF string",
    "Insufficient buffer space",
    "End or directory reached",
    "Library open/close failed",
    "Library module loading failed",
    "Could not create UUID string",
    "Could not parse xml file for configs",
    "Could not read locale info",
    "Could not compute md5sum",
    "Could not compute SHA hash",
    "Could not log message",
    "Invalid user name",
    "Parse error inside UAC",
    "No transmitting xfer found",
    "Unimplemented function",
    "Internal error",
    "Reached end",
    "Storage inaccessible",
    "Bad pathname",
    nullptr,
    nullptr,
    "Connection insecure",
    "File not valid",
};

const uint16_t g_ky_err_count = sizeof g_ky_err_table / sizeof g_ky_err_table[0];

int g_ky_asserts_active = 1;
int g_ky_asserts_skipped = 0;
int g_ky_asserts_suspended = 0;
int g_ky_assert_mode = 3;

void ky_assert_note_failure(void)
{
    if (g_ky_asserts_active == 0)
        __atomic_add_fetch(&g_ky_asserts_skipped, 1, __ATOMIC_RELAXED);
}

int ky_err_text(int code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return EINVAL;

    if (code >= KY_E_BASE && code < KY_E_BASE + g_ky_err_count) {
        const char *text = g_ky_err_table[code - KY_E_BASE];
        // An unused slot still leaves a terminated buffer behind.
        ky_str_copy(buf, text != nullptr ? text : "", size);
        return 0;
    }

    // GNU strerror_r may cut its text anywhere, also inside a UTF-8 character
    // of a translated message: let it write a roomy private buffer and do the
    // cut with the library's own copy.
    char scratch[1024];
    const char *text = strerror_r(code, scratch, sizeof scratch);
    ky_str_copy(buf, text, size);
    return 0;
}

const char *ky_err_text_or_default(int code, char *buf, size_t size)
{
    if (ky_err_text(code, buf, size) != 0)
        return "Could not retrieve error message";
    return buf;
}

int ky_assert_suspend(void)
{
    ++g_ky_asserts_suspended;
    return 0;
}

int ky_assert_resume(void)
{
    if (g_ky_asserts_suspended == 0)
        return EINVAL;
    --g_ky_asserts_suspended;
    return 0;
}

int ky_assert_set_mode(unsigned mode)
{
    if (mode > 3)
        return EINVAL;
    g_ky_assert_mode = static_cast<int>(mode);
    return 0;
}

void ky_assert_hook(void) {}

int ky_assert_mode_hook(const char *, int, unsigned)
{
    return 0;
}

int ky_assert_hook_current_mode(const char *file, int line)
{
    return ky_assert_mode_hook(file, line, static_cast<unsigned>(g_ky_assert_mode));
}

} // extern "C"
