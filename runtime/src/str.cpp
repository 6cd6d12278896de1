// Bounded copies, appends and formatting into caller buffers and growing heap
// blocks. Everything rests on ky_str_to and the Unicode module's tail trim, so
// a cut never leaves half a character behind; bad arguments are reported to
// the log.
#include <ky/str.h>
#include <ky/log.h>
#include <ky/unicode.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Moves n bytes to dst + *pos, ends them with a NUL and advances *pos.
void place(char *dst, const char *src, size_t n, size_t *pos)
{
    std::memmove(dst + *pos, src, n);
    *pos += n;
    dst[*pos] = '\0';
}

// After a cut: step back to a character boundary and report the cut.
int finish_cut(char *dst, size_t *pos)
{
    ky_utf8_trim_tail(dst, pos);
    return KY_E_BUFFER_SPACE;
}

void empty_buffer(char *dst, size_t size)
{
    if (dst != nullptr && size != 0)
        dst[0] = '\0';
}

// Shared retry loop of the growing operations: `attempt` writes at the
// position cell into (block, size) and returns a ky_str_* result.
template <typename Attempt>
int grow_until_fits(char **buf, size_t *size, size_t *pos, Attempt attempt)
{
    if (buf == nullptr || size == nullptr || pos == nullptr)
        return EINVAL;
    const size_t start = *pos;
    if (*size == 0) {
        // realloc also fixes up a block handed in without its size, so the
        // size cell never claims more than the block holds.
        char *block = static_cast<char *>(std::realloc(*buf, 1024));
        if (block == nullptr)
            return ENOMEM;
        *buf = block;
        *size = 1024;
    } else if (*buf == nullptr) {
        *buf = static_cast<char *>(std::malloc(*size));
        if (*buf == nullptr)
            return ENOMEM;
    }
    for (;;) {
        *pos = start;
        int rc = attempt(*buf, *size, pos);
        if (rc != KY_E_BUFFER_SPACE)
            return rc;
        size_t bigger = 0;
        if (__builtin_mul_overflow(*size, 2, &bigger))
            return ENOMEM;
        char *block = static_cast<char *>(std::realloc(*buf, bigger));
        if (block == nullptr)
            return ENOMEM;
        *buf = block;
        *size = bigger;
    }
}

} // namespace

extern "C" {

int ky_str_to(char *dst, const char *src, size_t src_max, size_t dst_size, size_t *pos)
{
    size_t local = 0;
    size_t *at = pos != nullptr ? pos : &local;
    if (dst == nullptr || src == nullptr || *at >= dst_size) {
        ky_log_msg("Warning: ky_str_to failure, args %p %p %lu %lu '%s'", static_cast<void *>(dst),
                   static_cast<const void *>(src), static_cast<unsigned long>(dst_size),
                   static_cast<unsigned long>(*at), src != nullptr ? src : "(nil)");
        empty_buffer(dst, dst_size);
        return EINVAL;
    }
    const size_t room = dst_size - *at - 1;
    // Measure no further than needed to tell whether the text fits.
    const size_t probe = src_max < room + 1 ? src_max : room + 1;
    const size_t n = strnlen(src, probe);
    if (n <= room) {
        place(dst, src, n, at);
        return 0;
    }
    place(dst, src, room, at);
    return finish_cut(dst, at);
}

int ky_str_copy_at(char *dst, const char *src, size_t dst_size, size_t *pos)
{
    return ky_str_to(dst, src, src != nullptr ? SIZE_MAX : 0, dst_size, pos);
}

int ky_str_copy(char *dst, const char *src, size_t dst_size)
{
    return ky_str_copy_at(dst, src, dst_size, nullptr);
}

int ky_str_append(char *dst, const char *text, size_t dst_size)
{
    if (dst == nullptr || text == nullptr)
        return EINVAL;
    if (text[0] == '\0')
        return 0;
    const size_t len = std::strlen(dst);
    if (len >= dst_size)
        return KY_E_BUFFER_SPACE;
    // The cut trims only within the appended part: the copy starts at dst + len.
    return ky_str_copy(dst + len, text, dst_size - len);
}

int ky_trimmed_str_to(char *dst, const char *src, size_t dst_size, size_t *pos)
{
    size_t local = 0;
    size_t *at = pos != nullptr ? pos : &local;
    while (src != nullptr && is_space(*src))
        ++src;
    if (dst == nullptr || src == nullptr || *at >= dst_size) {
        ky_log_err("ky_trimmed_str_to failure, args %p %p %lu %lu %p", static_cast<void *>(dst),
                   static_cast<const void *>(src), static_cast<unsigned long>(dst_size),
                   static_cast<unsigned long>(*at), static_cast<const void *>(src));
        if (dst != nullptr && src != nullptr)
            empty_buffer(dst, dst_size);
        return EINVAL;
    }
    const size_t room = dst_size - *at - 1;
    size_t len = std::strlen(src);
    while (len > 0 && is_space(src[len - 1]))
        --len;
    if (len <= room) {
        place(dst, src, len, at);
        return 0;
    }
    place(dst, src, room, at);
    return finish_cut(dst, at);
}

int ky_str_vprintf_at(char *buf, size_t size, size_t *pos, const char *fmt, va_list ap)
{
    size_t local = 0;
    size_t *at = pos != nullptr ? pos : &local;
    if (buf == nullptr || fmt == nullptr || *at >= size) {
        empty_buffer(buf, size);
        return EINVAL;
    }
    const size_t room = size - *at;
    va_list first;
    va_copy(first, ap);
    const int n = std::vsnprintf(buf + *at, room, fmt, first);
    va_end(first);
    if (n >= 0 && static_cast<size_t>(n) < room - 1) {
        *at += static_cast<size_t>(n);
        return 0;
    }

    // The text filled or overflowed the room (or formatting failed): format
    // once more, one byte longer, to tell a whole text from a cut one.
    char *scratch = static_cast<char *>(std::malloc(room + 1));
    if (scratch == nullptr)
        return ENOMEM;
    errno = 0;
    const int again = std::vsnprintf(scratch, room + 1, fmt, ap);
    if (again < 0) {
        const int err = errno != 0 ? errno : EINVAL;
        std::free(scratch);
        buf[*at] = '\0';
        return err;
    }
    if (static_cast<size_t>(again) == room - 1) {
        std::free(scratch);
        *at += room - 1;
        return 0;
    }
    scratch[room] = '\0';
    const int rc = ky_str_copy_at(buf, scratch, size, at);
    std::free(scratch);
    return rc;
}

int ky_str_printf_at(char *buf, size_t size, size_t *pos, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = ky_str_vprintf_at(buf, size, pos, fmt, ap);
    va_end(ap);
    return rc;
}

int ky_str_vprintf_grow(char **buf, size_t *size, size_t *pos, const char *fmt, va_list ap)
{
    return grow_until_fits(buf, size, pos, [&](char *block, size_t block_size, size_t *at) {
        va_list again;
        va_copy(again, ap);
        const int rc = ky_str_vprintf_at(block, block_size, at, fmt, again);
        va_end(again);
        return rc;
    });
}

int ky_str_printf_grow(char **buf, size_t *size, size_t *pos, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = ky_str_vprintf_grow(buf, size, pos, fmt, ap);
    va_end(ap);
    return rc;
}

int ky_str_copy_grow(char **buf, const char *src, size_t *size, size_t *pos)
{
    return grow_until_fits(buf, size, pos, [&](char *block, size_t block_size, size_t *at) {
        return ky_str_copy_at(block, src, block_size, at);
    });
}

char *ky_str_ndup(const char *src, size_t n)
{
    if (!KY_ASSERT(src != nullptr)) {
        ky_log_err("ky_str_ndup() called with null string");
        return nullptr;
    }
    const size_t len = ky_str_nlen(src, n);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, src, len);
    copy[len] = '\0';
    return copy;
}

size_t ky_str_nlen(const char *s, size_t n)
{
    return strnlen(s, n);
}

} // extern "C"
