/* Error codes of the ky_ runtime library, the argument-check switch and the
 * call that turns any code into a text. Every other module builds on this
 * header; it needs only the bounded copies of <ky/str.h>.
 *
 * Result convention of every library call (each call's comment says only
 * where it differs):
 *   - an int, 0 for success;
 *   - otherwise one positive code, never negative and never combined:
 *     a POSIX errno value (EINVAL for a missing required argument),
 *     a library code KY_E_BASE + index into g_ky_err_table,
 *     or, for mutex, condition, read-write lock and thread calls,
 *     the POSIX call's own result.
 */
#ifndef KY_ERRORS_H
#define KY_ERRORS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of path and text buffers on both sides of the library's interface. */
#define KY_PATH_MAX 8192

#define KY_E_BASE 0x7000
#define KY_E_DOC_ROOT (KY_E_BASE + 0x00)
#define KY_E_TOKEN_SEPARATOR (KY_E_BASE + 0x01)
#define KY_E_BASENAME (KY_E_BASE + 0x02)
#define KY_E_PATH_MISMATCH (KY_E_BASE + 0x03)
#define KY_E_ILLEGAL_UTF (KY_E_BASE + 0x04)
#define KY_E_BUFFER_SPACE (KY_E_BASE + 0x05)
#define KY_E_END_OF_DIR (KY_E_BASE + 0x06)
#define KY_E_LIBRARY_OPEN (KY_E_BASE + 0x07)
#define KY_E_MODULE_LOAD (KY_E_BASE + 0x08)
#define KY_E_UUID_STRING (KY_E_BASE + 0x09)
#define KY_E_CONFIG_XML (KY_E_BASE + 0x0A)
#define KY_E_LOCALE (KY_E_BASE + 0x0B)
#define KY_E_MD5 (KY_E_BASE + 0x0C)
#define KY_E_SHA (KY_E_BASE + 0x0D)
#define KY_E_LOG_MESSAGE (KY_E_BASE + 0x0E)
#define KY_E_USER_NAME (KY_E_BASE + 0x0F)
#define KY_E_UAC_PARSE (KY_E_BASE + 0x10)
#define KY_E_NO_XFER (KY_E_BASE + 0x11)
#define KY_E_UNIMPLEMENTED (KY_E_BASE + 0x12)
#define KY_E_INTERNAL (KY_E_BASE + 0x13)
#define KY_E_REACHED_END (KY_E_BASE + 0x14)
#define KY_E_STORAGE (KY_E_BASE + 0x15)
#define KY_E_BAD_PATHNAME (KY_E_BASE + 0x16)
/* 0x7017 and 0x7018 are unused slots without text. */
#define KY_E_INSECURE (KY_E_BASE + 0x19)
#define KY_E_FILE_NOT_VALID (KY_E_BASE + 0x1A)

/* Texts of the library codes, indexed by code - KY_E_BASE; unused slots are null. */
extern const char *const g_ky_err_table[];
/* Number of slots in g_ky_err_table (27). */
extern const uint16_t g_ky_err_count;

/* Argument-check mode (initially 1); the library only reads it. */
extern int g_ky_asserts_active;
/* Failed checks made while g_ky_asserts_active was 0. Updated atomically
 * (read it with __atomic_load_n); the library only adds to it. */
extern int g_ky_asserts_skipped;
/* Nesting depth kept by ky_assert_suspend / ky_assert_resume. */
extern int g_ky_asserts_suspended;
/* Assertion mode 0..3 (initially 3), read only by ky_assert_hook_current_mode. */
extern int g_ky_assert_mode;

/* Records one failed argument check: counted while g_ky_asserts_active is 0. */
void ky_assert_note_failure(void);

/* 1 when the check holds; otherwise the failure is noted and 0 comes back. */
static inline int ky_assert_check(int holds)
{
    if (holds)
        return 1;
    ky_assert_note_failure();
    return 0;
}

/* Returning check: a failed condition ends the calling function with ret in
 * either mode of the switch. */
#define KY_ASSERT_RETURN(cond, ret)            \
    do {                                       \
        if (!ky_assert_check((cond) != 0))     \
            return (ret);                      \
    } while (0)

/* Count-only check of an argument the caller must always give. Evaluates to 1
 * when it holds, 0 otherwise, so a call that cannot go on without the
 * argument can still refuse rather than dereference it. */
#define KY_ASSERT(cond) ky_assert_check((cond) != 0)

/* Writes the text of any code (library code or errno value) into buf, cut to
 * a UTF-8 boundary when it does not fit. EINVAL for a missing buf or size 0. */
int ky_err_text(int code, char *buf, size_t size);
/* buf after a successful ky_err_text, else "Could not retrieve error message". */
const char *ky_err_text_or_default(int code, char *buf, size_t size);

/* Adds 1 to g_ky_asserts_suspended. */
int ky_assert_suspend(void);
/* EINVAL when g_ky_asserts_suspended is 0, else subtracts 1. */
int ky_assert_resume(void);
/* EINVAL for a mode above 3, else stores it in g_ky_assert_mode. */
int ky_assert_set_mode(unsigned mode);
/* Hooks kept for programs that set a break point on them; they do nothing. */
void ky_assert_hook(void);
int ky_assert_mode_hook(const char *file, int line, unsigned mode);
int ky_assert_hook_current_mode(const char *file, int line);

#ifdef __cplusplus
}
#endif

#endif
