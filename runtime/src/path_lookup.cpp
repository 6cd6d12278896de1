// Path look-ups over the environment, the current directory and the file
// system (home, program path, existence, list and PATH searches), in-place
// path texts, and the path record. Canonical forms come from <ky/path.h>.
#include <ky/path_lookup.h>
#include <ky/file.h>
#include <ky/fileops.h>
#include <ky/log.h>
#include <ky/path.h>
#include <ky/process.h>
#include <ky/str.h>

#include "internal.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// Answers path questions from the environment and the file system and edits path texts in the
// caller's buffer, keeping no state between calls. The home look-ups and ky_path_which finish in
// canonical_into, while a PATH search runs from ky_path_which through ky_path_search_list to
// probe_joined, which builds each candidate in the output buffer itself. A path record is cleared,
// given a root by the caller if it has one, filled by split or push, then joined. Its entries
// point into the text that was split, so that text must stay alive and unchanged until the join.
constexpr uint32_t kTypeMask = 0xF000;
constexpr uint32_t kTypeDir = 0x4000;

// A null path and a failed stat give the same false, so callers cannot tell a missing file from
// one that could not be examined.
bool stat_path(const char *path, ky_file_info *info)
{
    return path != nullptr && ky_file_stat(path, info, 0) == 0;
}

// Length of out after a successful canonical write, or -1.
int canonical_into(const char *src, char *out, size_t size)
{
    if (ky_path_canonicalize(src, out, size) < 0)
        return -1;
    return static_cast<int>(std::strlen(out));
}

bool is_dots(const char *name)
{
    return name[0] == '.' && name[1] == '.';
}

// The name may be the start of a longer text, so a slash ends it as well as the NUL: "../x"
// matches, "..x" does not.
bool names_dotdot(const char *name)
{
    return is_dots(name) && (name[2] == '/' || name[2] == '\0');
}

// Decides whether ".." may cancel something. With no entries it is absorbed only under a root;
// otherwise one entry that does not start with two dots is enough. After "../a" a further ".."
// removes "a", but after ".." alone it has to be kept as a second entry.
bool pop_allowed(const ky_path_parts *parts)
{
    if (parts->count == 0)
        return parts->root[0] != '\0';
    for (int32_t i = 0; i < parts->count; ++i) {
        if (!is_dots(parts->entries[i].text))
            return true;
    }
    return false;
}

} // namespace

namespace ky::detail {

int probe_joined(std::string_view dir, const char *name, char *out, size_t size) noexcept
{
    const size_t name_len = std::strlen(name);
    // The two extra bytes are the slash and the NUL: "/usr/bin" with "ls" needs 8 + 2 + 2 = 12.
    if (dir.size() + name_len + 2 > size)
        return -1;
    // The precision bounds dir, which is a slice of the list and has no NUL at its own end.
    std::snprintf(out, size, "%.*s/%s", static_cast<int>(dir.size()), dir.data(), name);
    return ky_path_exists(out);
}

} // namespace ky::detail

extern "C" {

int ky_path_home(char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    char home[KY_PATH_MAX];
    if (ky_env_get("HOME", home, sizeof home) != 0)
        return -1;
    return canonical_into(home, out, size);
}

int ky_path_user_home(const char *user, char *out, size_t size)
{
    if (user == nullptr || out == nullptr || size == 0)
        return EINVAL;
    out[0] = '\0';
    passwd pw{};
    char entry[16384];
    const int rc = ky_user_lookup(user, &pw, entry, sizeof entry);
    if (rc != 0)
        return rc;
    // A home too long for the work buffer is refused rather than cut.
    char home[KY_PATH_MAX];
    if (ky_str_copy(home, pw.pw_dir, sizeof home) != 0 || canonical_into(home, out, size) < 0) {
        // The canonicaliser can fail after writing part of its result, so the buffer is emptied
        // again.
        out[0] = '\0';
        return EINVAL;
    }
    return 0;
}

char *ky_path_cwd(char *buf, size_t size)
{
    return getcwd(buf, size);
}

int ky_path_exe(char *out, size_t size)
{
    // A target longer than the buffer comes back cut (KY_E_BUFFER_SPACE): that is
    // some other path, never the program's, so it fails like any other error.
    const int rc = size == 0 ? EINVAL : ky_file_readlink("/proc/self/exe", out, size);
    if (rc != 0) {
        if (size > 0)
            out[0] = '\0';
        ky_log_err("Unable to generate executable path, rc = %d", rc);
        return -1;
    }
    const size_t len = std::strlen(out);
    KY_ASSERT(len > 0);
    return static_cast<int>(len);
}

int ky_path_exe_dir(char *out, size_t size)
{
    const int rc = ky_path_exe(out, size);
    if (rc < 0)
        return rc;
    // Passing out as both source and target works because ky_path_parent builds its text in a
    // buffer of its own first.
    return ky_path_parent(out, out, size);
}

int ky_path_exists(const char *path)
{
    ky_file_info info{};
    return stat_path(path, &info) ? 1 : 0;
}

int ky_path_is_dir(const char *path)
{
    ky_file_info info{};
    // The whole type field is compared, not one bit: a type of 0x6000 also contains 0x4000 but is
    // no directory.
    return stat_path(path, &info) && (info.mode & kTypeMask) == kTypeDir ? 1 : 0;
}

int ky_path_search_list(const char *name, const char *list, char *out, size_t size)
{
    if (name == nullptr || name[0] == '\0' || list == nullptr)
        return -1;
    const char *element = list;
    for (;;) {
        const char *colon = std::strchr(element, ':');
        const size_t len = colon != nullptr ? static_cast<size_t>(colon - element) : std::strlen(element);
        const int found = ky::detail::probe_joined({element, len}, name, out, size);
        // A candidate that does not fit ends the search, even if a later, shorter element would
        // have matched.
        if (found < 0)
            return -1;
        if (found > 0)
            return 0;
        if (colon == nullptr)
            return -1;
        element = colon + 1;
    }
}

// Returns the length of the resolved path, or a negative code for the step that failed: -1
// arguments or building the name, -2 the PATH search, -3 resolving, -4 the canonical copy. A name
// containing a slash bypasses PATH, so its existence is first tested by the resolving step.
int ky_path_which(const char *name, char *out, size_t size)
{
    if (name == nullptr || out == nullptr || size == 0)
        return -1;
    if (std::strchr(name, '/') != nullptr) {
        if (name[0] == '/') {
            if (ky_str_copy(out, name, size) != 0)
                return -1;
        } else {
            char cwd[KY_PATH_MAX];
            if (ky_path_cwd(cwd, sizeof cwd) == nullptr || ky_path_join(cwd, name, out, size) < 0)
                return -1;
        }
        if (out[0] == '\0')
            return -1;
    } else if (ky_path_search_list(name, std::getenv("PATH"), out, size) != 0) {
        return -2;
    }
    char resolved[KY_PATH_MAX];
    if (ky_file_realpath(out, resolved, sizeof resolved) != 0)
        return -3;
    const int len = canonical_into(resolved, out, size);
    return len < 0 ? -4 : len;
}

// Drops leading blanks, turns backslashes into slashes and puts a slash before a relative text, so
// "  tmp\x" becomes "/tmp/x". A drive must be followed by a slash: "C:x" gives EINVAL, with the
// backslashes already converted in the buffer.
int ky_path_make_rooted(char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return EINVAL;
    char *text = buf;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    for (char *c = text; *c != '\0'; ++c) {
        if (*c == '\\')
            *c = '/';
    }
    const size_t len = std::strlen(text);
    if (ky_path_has_drive(text)) {
        if (text[2] != '/')
            return EINVAL;
    } else if (!ky_path_is_unc(text) && text[0] != '/') {
        if (len + 2 > size)
            return ENAMETOOLONG;
        // Source and target overlap, and the length plus one carries the NUL along.
        std::memmove(buf + 1, text, len + 1);
        buf[0] = '/';
        return 0;
    }
    std::memmove(buf, text, len + 1);
    return 0;
}

void ky_path_collapse_slashes(char *text, size_t length)
{
    if (text == nullptr)
        return;
    // A leading double slash is kept because it marks a UNC path: "//srv//a" becomes "//srv/a".
    size_t i = length >= 2 && text[0] == '/' && text[1] == '/' ? 2 : 0;
    size_t w = i;
    for (; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '/' && i + 1 < length && text[i + 1] == '/')
            continue;
        text[w++] = text[i];
    }
    // When nothing was dropped and no NUL came earlier, this writes text[length], so the buffer
    // needs length + 1 bytes.
    text[w] = '\0';
}

int ky_path_copy_trimmed(const char *src, char *out, size_t size)
{
    if (ky_str_copy(out, src, size) != 0)
        return -1;
    size_t len = std::strlen(out);
    // Text made only of slashes, the root included, ends up empty with length 0.
    while (len > 0 && out[len - 1] == '/')
        out[--len] = '\0';
    return static_cast<int>(len);
}

void ky_path_parts_clear(ky_path_parts *parts)
{
    parts->count = 0;
    parts->root[0] = '\0';
    parts->entries[0] = ky_path_part{};
    parts->overflow = 0;
}

// Appends to what the record already holds and never sets the root, so a leading slash in text is
// lost unless the caller stored it.
void ky_path_parts_split(ky_path_parts *parts, const char *text)
{
    if (text == nullptr)
        return;
    const char *s = text;
    while (*s == '/')
        ++s;
    while (*s != '\0') {
        const char *slash = std::strchr(s, '/');
        const size_t len = slash != nullptr ? static_cast<size_t>(slash - s) : std::strlen(s);
        ky_path_parts_push(parts, s, len);
        s += len;
        while (*s == '/')
            ++s;
    }
}

// The tests for "." and ".." read the text up to a slash or NUL, not length, so name must point
// into a path or at a terminated name.
void ky_path_parts_push(ky_path_parts *parts, const char *name, size_t length)
{
    if (name[0] == '\0')
        return;
    if (name[0] == '.' && (name[1] == '/' || name[1] == '\0'))
        return;
    if (names_dotdot(name) && pop_allowed(parts)) {
        if (parts->count > 0)
            parts->entries[--parts->count] = ky_path_part{};
        return;
    }
    // The record keeps one cleared entry after the last in use.
    if (parts->count >= KY_PATH_PARTS_MAX) {
        // The mark stays until the record is cleared and makes the join fail, so a shortened path
        // is never returned.
        parts->overflow = 1;
        return;
    }
    parts->entries[parts->count++] = ky_path_part{name, length};
    // With a full record this writes index KY_PATH_PARTS_MAX, so the array needs one element more
    // than that.
    parts->entries[parts->count] = ky_path_part{};
}

int ky_path_parts_join(const ky_path_parts *parts, char *out, size_t size)
{
    if (parts->overflow != 0)
        return -1;
    size_t pos = 0;
    if (ky_str_copy_at(out, parts->root, size, &pos) != 0)
        return -1;
    for (int32_t i = 0; i < parts->count; ++i) {
        const ky_path_part &part = parts->entries[i];
        // The extra byte holds the separator or the final NUL. Root "/" with "usr" and "lib"
        // checks 1 + 3 + 1 = 5, then 5 + 3 + 1 = 9, so nine bytes suffice.
        if (pos + part.length + 1 > size)
            return -1;
        std::memcpy(out + pos, part.text, part.length);
        pos += part.length;
        if (i + 1 < parts->count)
            out[pos++] = '/';
    }
    if (pos > 0) {
        out[pos] = '\0';
        return 0;
    }
    // No root and no entries means the current directory, written as ".".
    if (size < 2)
        return -1;
    std::memcpy(out, ".", 2);
    return 0;
}

} // extern "C"
