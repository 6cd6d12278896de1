// Installation root and configuration lookup: candidates built upward from
// the start path's directory in private KY_PATH_MAX buffers, probed for the
// configuration file or the product marker through the existence test.
#include <ky/config.h>
#include <ky/path.h>
#include <ky/path_lookup.h>
#include <ky/str.h>

#include "internal.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kConfigName = "kelvory.conf";
constexpr const char *kMarkerName = "product-info.mf";

// Private candidate buffers; a candidate cut to fit them is never used.
struct Candidates {
    char text[6][KY_PATH_MAX];
    const char *list[7] = {};
    int count = 0;

    // Adds dir itself, or the canonical form of dir "/" rest; null when the
    // candidate does not fit and is skipped.
    const char *add(const char *dir, const char *rest = nullptr)
    {
        char *slot = text[count];
        const int n = rest != nullptr ? std::snprintf(slot, KY_PATH_MAX, "%s/%s", dir, rest)
                                      : std::snprintf(slot, KY_PATH_MAX, "%s", dir);
        if (n < 0 || n >= KY_PATH_MAX)
            return nullptr;
        if (rest != nullptr && ky_path_canonicalize(slot, slot, KY_PATH_MAX) < 0)
            return nullptr;
        list[count++] = slot;
        list[count] = nullptr;
        return slot;
    }
};

// The canonical parent of the start path.
bool start_dir(const char *start, char *dir)
{
    if (start == nullptr || start[0] == '\0')
        return false;
    return ky_path_parent(start, dir, KY_PATH_MAX + 1) >= 0;
}

// Appends "/" sub to a root already in out, without doubling a root's own '/'.
int append_sub(char *out, size_t size, int len, const char *sub)
{
    if (len < 0 || static_cast<size_t>(len) + 5 > size)
        return -1;
    const bool has_slash = len > 0 && out[len - 1] == '/';
    std::snprintf(out + len, size - static_cast<size_t>(len), "%s%s", has_slash ? "" : "/", sub);
    return static_cast<int>(std::strlen(out));
}

} // namespace

extern "C" {

const char *ky_path_product_info_name(void)
{
    return kMarkerName;
}

int ky_path_find_in_dirs(const char *name, const char *const *dirs, char *out, size_t size)
{
    if (name == nullptr || name[0] == '\0' || dirs == nullptr)
        return -1;
    for (; *dirs != nullptr; ++dirs) {
        std::string_view dir = *dirs;
        // A root such as "/" already ends with the separator: "/kelvory.conf",
        // never "//kelvory.conf", which would read as a network root.
        if (!dir.empty() && dir.back() == '/')
            dir.remove_suffix(1);
        const int found = ky::detail::probe_joined(dir, name, out, size);
        if (found < 0)
            return -1;
        if (found > 0)
            return 0;
    }
    return -1;
}

int ky_path_find_config(const char *name, const char *start, char *out, size_t size)
{
    char dir[KY_PATH_MAX + 1];
    if (!start_dir(start, dir))
        return -1;
    Candidates c;
    c.add(dir);
    c.add(dir, "etc");
    c.add(dir, "..");
    c.add(dir, "../etc");
    c.add(dir, "../..");
    c.add(dir, "../../etc");
    if (ky_path_find_in_dirs(name, c.list, out, size) != 0)
        return -1;
    return static_cast<int>(std::strlen(out));
}

int ky_path_find_install_root(const char *start, char *out, size_t size)
{
    char dir[KY_PATH_MAX + 1];
    if (!start_dir(start, dir))
        return -1;
    Candidates c;
    c.add(dir);
    const char *parent = c.add(dir, "..");
    c.add(dir, "../..");
    if (ky_path_find_in_dirs(kMarkerName, c.list, out, size) == 0)
        return ky_path_parent(out, out, size);
    if (parent == nullptr || ky_str_copy(out, parent, size) != 0)
        return -1;
    return static_cast<int>(std::strlen(out));
}

int ky_path_lib_dir(const char *start, char *out, size_t size)
{
    int len = ky_path_find_config(kConfigName, start, out, size);
    if (len >= 0) {
        len = ky_path_parent(out, out, size);
        if (len >= 0)
            len = ky_path_parent(out, out, size);
    } else {
        len = ky_path_find_install_root(start, out, size);
    }
    return append_sub(out, size, len, "lib");
}

int ky_path_etc_dir(const char *start, char *out, size_t size)
{
    if (ky_path_find_config(kConfigName, start, out, size) >= 0)
        return ky_path_parent(out, out, size);
    return append_sub(out, size, ky_path_find_install_root(start, out, size), "etc");
}

} // extern "C"
