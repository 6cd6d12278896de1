// Canonical path texts: one pass over the text with a stack of output
// positions, no allocation. Parent, join and the escape test are built on the
// canonicaliser. Leans on <ky/str.h> for bounded copies, <ky/unicode.h> for
// the URL-scheme test and <ky/log.h> for the builder's one log line.
#include <ky/path.h>
#include <ky/log.h>
#include <ky/str.h>
#include <ky/unicode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool is_url(const char *text) { return ky_path_is_tessel_url(text) || ky_url_has_scheme(text); }

// Writes the root of work into out and tells where the rest begins; a
// relative text has an empty root. 1: the root is the whole result (a UNC
// share that ends the text); 0: go on with the rest; -1: failure.
int split_root(const char *work, char *out, size_t size, size_t *root_len, size_t *rest)
{
    enum class Root { none, slash, drive, unc } kind = Root::none;
    std::string_view server, share;
    size_t len = 0;
    bool whole = false;
    *rest = 0;
    if (ky_path_is_unc(work)) {
        kind = Root::unc;
        size_t i = 2 + strspn(work + 2, "/");
        const char *server_end = strchr(work + i, '/');
        if (server_end == nullptr)
            return -1;
        server = std::string_view(work + i, static_cast<size_t>(server_end - (work + i)));
        size_t j = static_cast<size_t>(server_end - work);
        j += strspn(work + j, "/");
        if (work[j] == '\0')
            return -1;
        share = std::string_view(work + j, strcspn(work + j, "/"));
        size_t share_end = j + share.size();
        whole = work[share_end] == '\0';
        *rest = whole ? share_end : share_end + 1;
        len = 2 + server.size() + 1 + share.size() + 1;
    } else if (ascii_letter(work[0]) && work[1] == ':') {
        // Only a drive letter that opens the text: a blank in front makes it a
        // relative name, not a root built from the blank.
        kind = Root::drive;
        len = 3;
        *rest = 2;
    } else if (work[0] == '/') {
        kind = Root::slash;
        len = 1;
        *rest = 1;
    }
    if (len + 1 > size)
        return -1;
    char *o = out;
    switch (kind) {
    case Root::unc:
        *o++ = '/';
        *o++ = '/';
        o = std::copy(server.begin(), server.end(), o);
        *o++ = '/';
        o = std::copy(share.begin(), share.end(), o);
        *o++ = '/';
        break;
    case Root::drive:
        *o++ = work[0];
        *o++ = ':';
        *o++ = '/';
        break;
    case Root::slash:
        *o++ = '/';
        break;
    case Root::none:
        break;
    }
    *o = '\0';
    *root_len = len;
    return whole ? 1 : 0;
}

// Folds the name that ends at the output position o back into the output:
// drops ".", resolves "..", keeps the rest; writes the one separator when more
// names follow. The caller guarantees room for that separator.
void finish_name(char *out, size_t name_start, size_t *o, bool more, bool rooted,
                 uint16_t *stack, size_t *depth)
{
    size_t n = *o - name_start;
    const char *name = out + name_start;
    if (n == 1 && name[0] == '.') {
        *o = name_start;
        return;
    }
    if (n == 2 && name[0] == '.' && name[1] == '.') {
        if (*depth > 0) {
            *o = stack[--*depth];
            return;
        }
        if (rooted) {
            *o = name_start;
            return;
        }
        if (more)
            out[(*o)++] = '/';
        return;
    }
    if (more) {
        stack[(*depth)++] = static_cast<uint16_t>(name_start);
        out[(*o)++] = '/';
    }
}

int canonicalize_rest(const char *work, size_t len, size_t i, char *out, size_t size, size_t root_len)
{
    std::array<uint16_t, KY_PATH_MAX / 2 + 1> stack;
    size_t depth = 0;
    const size_t cap = size - 1;
    size_t o = root_len;
    size_t name_start = o;
    for (;;) {
        bool at_end = i >= len;
        // A full output with unread input left, even separators only, is a failure.
        if (!at_end && o >= cap)
            return -1;
        if (!at_end && work[i] != '/') {
            out[o++] = work[i++];
            continue;
        }
        if (o > name_start) {
            size_t j = i;
            while (j < len && work[j] == '/')
                ++j;
            finish_name(out, name_start, &o, j < len, root_len > 0, stack.data(), &depth);
        }
        if (at_end)
            break;
        ++i;
        name_start = o;
    }
    // A ".." that removed the last name leaves that name's separator behind.
    if (depth > 0 && o > 0 && out[o - 1] == '/')
        --o;
    if (o == 0) {
        if (size < 2)
            return -1;
        out[o++] = '.';
    }
    out[o] = '\0';
    return 0;
}

// Formats "/<dir>/<rel>" and tells whether rel stays below that directory.
bool stays_below(char dir, const char *rel)
{
    char text[KY_PATH_MAX + 3];
    char out[KY_PATH_MAX + 3];
    snprintf(text, sizeof text, "/%c/%s", dir, rel);
    return ky_path_canonicalize(text, out, sizeof out) == 0 && out[1] == dir;
}

bool overlaps(const char *p, const char *buf, size_t size)
{
    auto at = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(buf);
    return at >= start && at < start + size;
}

} // namespace

extern "C" {

int ky_path_is_unc(const char *text)
{
    if (text == nullptr || text[0] != '/' || text[1] != '/' || text[2] == '\0' || text[3] == '\0')
        return 0;
    return strchr(text + 3, '/') != nullptr;
}

int ky_path_has_drive(const char *text)
{
    if (text == nullptr)
        return 0;
    while (is_blank(*text))
        ++text;
    return ascii_letter(text[0]) && text[1] == ':';
}

int ky_path_is_tessel_url(const char *text)
{
    return text != nullptr && strncmp(text, "tessel://", 9) == 0;
}

const char *ky_path_next_separator(const char *text)
{
    if (text == nullptr)
        return nullptr;
    while (*text == '/')
        ++text;
    return strchr(text, '/');
}

int ky_path_canonicalize(const char *src, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    if (src == nullptr || src[0] == '\0') {
        out[0] = '\0';
        return 0;
    }
    if (strchr(src, '\n') != nullptr)
        return -1;
    if (is_url(src))
        return ky_str_copy(out, src, size) == 0 ? 0 : -1;

    // The source may be out itself, so it is read from a private copy.
    char work[KY_PATH_MAX];
    size_t bound = size < KY_PATH_MAX ? size : KY_PATH_MAX;
    size_t len = strnlen(src, bound);
    if (len > bound - 1)
        return -1;
    memcpy(work, src, len);
    work[len] = '\0';
    for (size_t k = 0; k < len; ++k) {
        if (work[k] == '\\')
            work[k] = '/';
    }

    size_t root_len = 0, i = 0;
    int split = split_root(work, out, size, &root_len, &i);
    if (split != 0)
        return split > 0 ? 0 : -1;
    while (i < len && work[i] == '/')
        ++i;
    return canonicalize_rest(work, len, i, out, size, root_len);
}

char *ky_path_build_canonical_path(char *out, size_t size, int *err, const char *fmt, ...)
{
    int own_err = 0;
    if (err == nullptr)
        err = &own_err;
    if (out == nullptr) {
        *err = EINVAL;
        ky_log_err("ky_path_build_canonical_path: Null buffer");
        return nullptr;
    }
    char text[KY_PATH_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = fmt != nullptr ? vsnprintf(text, sizeof text, fmt, ap) : -1;
    va_end(ap);
    if (n < 0 || n >= KY_PATH_MAX) {
        *err = ERANGE;
        return nullptr;
    }
    if (ky_path_canonicalize(text, out, size) != 0) {
        *err = EINVAL;
        return nullptr;
    }
    *err = 0;
    return out;
}

int ky_path_parent(const char *path, char *out, size_t size)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    char work[KY_PATH_MAX];
    size_t len = strnlen(path, KY_PATH_MAX);
    const char *up = (len > 0 && path[len - 1] == '/') ? ".." : "/..";
    size_t up_len = strlen(up);
    if (len + up_len + 1 > sizeof work)
        return -1;
    memcpy(work, path, len);
    memcpy(work + len, up, up_len + 1);
    if (ky_path_canonicalize(work, out, size) != 0)
        return -1;
    return static_cast<int>(strlen(out));
}

int ky_path_join(const char *base, const char *rel, char *out, size_t size)
{
    bool have_base = KY_ASSERT(base != nullptr);
    bool have_rel = KY_ASSERT(rel != nullptr);
    if (!have_base || !have_rel || out == nullptr || size == 0)
        return -1;
    size_t base_len = strlen(base);
    if (base_len + 1 > size)
        return -1;
    if (base_len == 0)
        return ky_path_canonicalize(rel, out, size);
    if (strcmp(base, ".") == 0 && ky_path_is_relative(rel))
        return ky_path_canonicalize(rel, out, size);
    if (strcmp(base, "/") == 0 && !ky_path_is_relative(rel))
        return ky_path_canonicalize(rel, out, size);

    char work[KY_PATH_MAX];
    if (overlaps(rel, out, size)) {
        if (ky_str_copy(work, rel, sizeof work) != 0)
            return -1;
        rel = work;
    }
    memmove(out, base, base_len + 1);
    size_t pos = base_len;
    if (out[pos - 1] != '/') {
        if (pos + 2 > size)
            return -1;
        out[pos++] = '/';
        out[pos] = '\0';
    }
    while (*rel == '/')
        ++rel;
    if (ky_str_copy_at(out, rel, size, &pos) != 0)
        return -1;
    return ky_path_canonicalize(out, out, size);
}

int ky_path_is_relative(const char *text)
{
    if (text == nullptr)
        return 1;
    if (ky_url_has_scheme(text))
        return 0;
    while (is_blank(*text))
        ++text;
    if (text[0] == '/' || text[0] == '\\')
        return 0;
    if (ascii_letter(text[0]) && text[1] == ':')
        return 0;
    return 1;
}

int ky_path_escapes_root(const char *rel)
{
    if (rel == nullptr)
        rel = "";
    return !stays_below('a', rel) || !stays_below('b', rel);
}

} // extern "C"
