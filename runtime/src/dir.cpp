// Directory calls: making a directory with its missing parents, directory
// handle cells, the depth-first walk, recursive removal that never leaves the
// tree, entry paths and mode texts. Leans on <ky/file.h> for status queries,
// <ky/str.h> for bounded copies and <ky/path.h> for the separator scan.
#include <ky/dir.h>
#include <ky/path.h>
#include <ky/str.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxPrefix = KY_PATH_MAX - 1;

bool is_dot_or_dotdot(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// A name the path already holds as a directory, or a link to one: 0; another
// kind of file: ENOTDIR; a failed query: its errno.
int existing_dir(const char *path, const ky_file_info &info)
{
    if (info.type == KY_FILE_TYPE_DIR)
        return 0;
    if (info.type != KY_FILE_TYPE_LNK)
        return ENOTDIR;
    ky_file_info target;
    int rc = ky_file_stat(path, &target, 0);
    if (rc != 0)
        return rc;
    return target.type == KY_FILE_TYPE_DIR ? 0 : ENOTDIR;
}

// With parents set every prefix must fit the work buffer; checked before the
// first system call so a too-long path leaves nothing behind.
bool prefixes_fit(const char *path)
{
    const char *last = nullptr;
    for (const char *sep = ky_path_next_separator(path); sep != nullptr;
         sep = ky_path_next_separator(sep + 1))
        last = sep;
    return last == nullptr || static_cast<size_t>(last - path) <= kMaxPrefix;
}

int make_prefixes(const char *path, unsigned mode, ky_dir_make_fn fn, unsigned long word)
{
    char prefix[KY_PATH_MAX];
    for (const char *sep = ky_path_next_separator(path); sep != nullptr;
         sep = ky_path_next_separator(sep + 1)) {
        size_t len = static_cast<size_t>(sep - path);
        memcpy(prefix, path, len);
        prefix[len] = '\0';
        int rc = ky_dir_make_ex(prefix, mode, 0, fn, word);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// mkdir, where losing the race to another creator is no failure when what
// the other made is a directory.
int create_dir(const char *path, unsigned mode, unsigned long *made)
{
    if (mkdir(path, static_cast<mode_t>(mode)) == 0) {
        *made = 1;
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    ky_file_info info;
    if (ky_file_stat(path, &info, 0) != 0 || info.type != KY_FILE_TYPE_DIR)
        return ENOTDIR;
    *made = 0;
    return 0;
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Per-level scratch of the removal, on the heap so the recursion's stack use
// does not grow with the buffers.
struct RemoveScratch {
    char name[KY_PATH_MAX];
    char path[KY_PATH_MAX];
};

int remove_entry(int dirfd, const char *path, const char *name);

// Removes everything inside the open directory dirfd (which it takes over);
// path is its text, used only to form and bound entry paths.
int remove_content(int dirfd, const char *path)
{
    UniqueDir stream(fdopendir(dirfd));
    if (!stream) {
        int err = errno;
        close(dirfd);
        return err;
    }
    std::unique_ptr<RemoveScratch> scratch(new (std::nothrow) RemoveScratch);
    if (!scratch)
        return ENOMEM;
    ky_dir cell = stream.get();
    for (;;) {
        int rc = ky_dir_read(&cell, scratch->name);
        if (rc == KY_E_END_OF_DIR)
            return 0;
        if (rc != 0)
            return rc;
        if (is_dot_or_dotdot(scratch->name))
            continue;
        rc = ky_dir_entry_path(path, scratch->name, scratch->path, sizeof scratch->path);
        if (rc == 0)
            rc = remove_entry(dirfd, scratch->path, scratch->name);
        if (rc != 0)
            return rc;
    }
}

// Removes one entry relative to its directory's descriptor. A directory is
// entered with O_NOFOLLOW, so a link swapped in after the query is refused
// rather than followed out of the tree.
int remove_entry(int dirfd, const char *path, const char *name)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = remove_content(fd, path);
    if (rc != 0)
        return rc;
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

ky_dir_walk_level *new_level(const char *path, int *rc)
{
    auto *level = static_cast<ky_dir_walk_level *>(calloc(1, sizeof(ky_dir_walk_level)));
    if (level == nullptr) {
        *rc = ENOMEM;
        return nullptr;
    }
    *rc = ky_str_copy(level->path, path, sizeof level->path);
    if (*rc != 0) {
        free(level);
        return nullptr;
    }
    return level;
}

int walk_kind(uint32_t mode)
{
    if (ky_file_mode_is_dir(mode))
        return KY_DIR_WALK_DIR;
    if (ky_file_mode_is_reg(mode))
        return KY_DIR_WALK_FILE;
    return KY_DIR_WALK_OTHER;
}

// Enters the directory at path as the walk's new innermost level.
int push_level(ky_dir_walk *walk, const char *path)
{
    int rc = 0;
    ky_dir_walk_level *level = new_level(path, &rc);
    if (level == nullptr)
        return rc;
    rc = ky_dir_open(level->path, &level->dir);
    if (rc != 0) {
        free(level);
        return rc;
    }
    level->next = walk->top;
    walk->top = level;
    return 0;
}

int mode_is(unsigned mode, unsigned type) { return (mode & S_IFMT) == type; }

} // namespace

extern "C" {

int ky_dir_make_ex(const char *path, unsigned mode, int parents, ky_dir_make_fn fn, unsigned long word)
{
    if (!KY_ASSERT(path != nullptr))
        return EINVAL;
    if (parents && !prefixes_fit(path))
        return ERANGE;

    unsigned long made = 0;
    ky_file_info info;
    int rc = ky_file_stat(path, &info, KY_STAT_NOFOLLOW);
    if (rc == 0) {
        rc = existing_dir(path, info);
    } else if (rc == ENOENT) {
        rc = parents ? make_prefixes(path, mode, fn, word) : 0;
        if (rc == 0)
            rc = create_dir(path, mode, &made);
    }
    if (rc != 0)
        return rc;
    return fn != nullptr ? fn(path, made, word) : 0;
}

int ky_dir_make(const char *path, unsigned mode, int parents)
{
    return ky_dir_make_ex(path, mode, parents, nullptr, 0);
}

int ky_dir_init(ky_dir *dir)
{
    KY_ASSERT_RETURN(dir != nullptr, EINVAL);
    *dir = nullptr;
    return 0;
}

int ky_dir_is_open(const ky_dir *dir)
{
    KY_ASSERT_RETURN(dir != nullptr, EINVAL);
    return *dir != nullptr;
}

int ky_dir_open(const char *path, ky_dir *dir)
{
    *dir = opendir(path);
    return *dir != nullptr ? 0 : errno;
}

int ky_dir_read(ky_dir *dir, char *name)
{
    KY_ASSERT_RETURN(dir != nullptr && name != nullptr, EINVAL);
    errno = 0;
    struct dirent *entry = readdir(*dir);
    if (errno != 0)
        return errno;
    if (entry == nullptr)
        return KY_E_END_OF_DIR;
    if (entry->d_name[0] == '\0')
        return EIO;
    int rc = ky_str_copy(name, entry->d_name, KY_PATH_MAX);
    if (rc != 0)
        name[0] = '\0';
    return rc;
}

int ky_dir_close(ky_dir *dir)
{
    KY_ASSERT_RETURN(dir != nullptr && *dir != nullptr, EINVAL);
    int rc = closedir(*dir) == 0 ? 0 : errno;
    *dir = nullptr;
    return rc;
}

int ky_dir_walk_open(ky_dir_walk **cell, const char *root)
{
    auto *walk = static_cast<ky_dir_walk *>(calloc(1, sizeof(ky_dir_walk)));
    *cell = walk;
    if (walk == nullptr)
        return ENOMEM;
    int rc = 0;
    ky_dir_walk_level *level = new_level(root, &rc);
    ky_file_info info;
    if (level != nullptr)
        rc = ky_file_stat(level->path, &info, 0);
    if (rc == 0 && info.type == KY_FILE_TYPE_REG)
        walk->is_file = 1;
    else if (rc == 0 && info.type == KY_FILE_TYPE_DIR)
        rc = ky_dir_open(level->path, &level->dir);
    else if (rc == 0)
        rc = ENOTDIR;
    if (rc != 0) {
        free(level);
        free(walk);
        *cell = nullptr;
        return rc;
    }
    walk->top = level;
    return 0;
}

int ky_dir_walk_next(ky_dir_walk *walk, char *out, size_t size, int *kind)
{
    KY_ASSERT_RETURN(walk != nullptr, EINVAL);
    ky_dir_walk_level *top = walk->top;
    if (top == nullptr)
        return KY_E_END_OF_DIR;
    if (walk->is_file) {
        int rc = ky_str_copy(out, top->path, size);
        if (rc != 0)
            return rc;
        if (kind != nullptr)
            *kind = KY_DIR_WALK_FILE;
        ky_dir_walk_pop(walk);
        return 0;
    }

    char name[KY_PATH_MAX];
    int rc = 0;
    do {
        rc = ky_dir_read(&top->dir, name);
    } while (rc == 0 && is_dot_or_dotdot(name));
    if (rc == KY_E_END_OF_DIR) {
        // The level is left even when ".." does not fit, so a tiny buffer
        // cannot hold the walk at one place for ever.
        rc = ky_str_copy(out, "..", size);
        ky_dir_walk_pop(walk);
        if (kind != nullptr)
            *kind = KY_DIR_WALK_UP;
        return rc;
    }
    if (rc != 0)
        return rc;
    if (ky_dir_entry_path(top->path, name, out, size) != 0)
        return KY_E_BUFFER_SPACE;

    ky_file_info info;
    rc = ky_file_stat(out, &info, 0);
    if (rc != 0)
        return rc;
    if (info.type == KY_FILE_TYPE_DIR)
        rc = push_level(walk, out);
    if (kind != nullptr)
        *kind = walk_kind(info.mode);
    return rc;
}

int ky_dir_walk_pop(ky_dir_walk *walk)
{
    KY_ASSERT_RETURN(walk != nullptr && walk->top != nullptr, EINVAL);
    ky_dir_walk_level *top = walk->top;
    if (!walk->is_file && top->dir != nullptr)
        closedir(top->dir);
    walk->top = top->next;
    free(top);
    return 0;
}

int ky_dir_walk_close(ky_dir_walk **cell)
{
    KY_ASSERT_RETURN(cell != nullptr && *cell != nullptr, EINVAL);
    ky_dir_walk *walk = *cell;
    while (walk->top != nullptr)
        ky_dir_walk_pop(walk);
    free(walk);
    *cell = nullptr;
    return 0;
}

int ky_dir_remove(const char *path, int recursive)
{
    if (recursive) {
        // O_NOFOLLOW: a root that is a link is refused, never emptied through.
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP ? ENOTDIR : errno;
        int rc = remove_content(fd, path);
        if (rc != 0)
            return rc;
    }
    return rmdir(path) == 0 ? 0 : errno;
}

int ky_dir_entry_path(const char *dir, const char *name, char *out, size_t size)
{
    bool have_dir = KY_ASSERT(dir != nullptr);
    bool have_name = KY_ASSERT(name != nullptr);
    if (!have_dir || !have_name || out == nullptr)
        return EINVAL;
    size_t dir_len = strlen(dir);
    size_t name_len = strlen(name);
    bool sep = dir_len > 0 ? dir[dir_len - 1] != '/' : name[0] != '/';
    size_t need = dir_len + (sep ? 1 : 0) + name_len + 1;
    if (size == 0 || need > size)
        return KY_E_BUFFER_SPACE;
    // name may lie in out past the directory text, so it moves first.
    memmove(out + dir_len + (sep ? 1 : 0), name, name_len + 1);
    if (out != dir)
        memmove(out, dir, dir_len);
    if (sep)
        out[dir_len] = '/';
    return 0;
}

int ky_file_mode_string(const ky_file_info *info, char *out, size_t size)
{
    if (size <= 10)
        return KY_E_BUFFER_SPACE;
    char type = '-';
    switch (info->type) {
    case KY_FILE_TYPE_DIR: type = 'd'; break;
    case KY_FILE_TYPE_CHR: type = 'c'; break;
    case KY_FILE_TYPE_BLK: type = 'b'; break;
    case KY_FILE_TYPE_FIFO: type = 'f'; break;
    case KY_FILE_TYPE_SOCK: type = 's'; break;
    case KY_FILE_TYPE_LNK: type = 'l'; break;
    default: break;
    }
    out[0] = type;
    static const char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        out[1 + i] = (info->mode & (0400u >> i)) ? kLetters[i] : '-';
    out[10] = '\0';
    return 0;
}

int ky_file_mode_is_dir(unsigned mode) { return mode_is(mode, S_IFDIR); }
int ky_file_mode_is_reg(unsigned mode) { return mode_is(mode, S_IFREG); }
int ky_file_mode_is_lnk(unsigned mode) { return mode_is(mode, S_IFLNK); }
int ky_file_mode_is_chr(unsigned mode) { return mode_is(mode, S_IFCHR); }
int ky_file_mode_is_blk(unsigned mode) { return mode_is(mode, S_IFBLK); }
int ky_file_mode_is_fifo(unsigned mode) { return mode_is(mode, S_IFIFO); }
int ky_file_mode_is_sock(unsigned mode) { return mode_is(mode, S_IFSOCK); }

void ky_file_nop_a(const char *path) { (void)path; }
int ky_file_nop_b(void) { return 1; }

} // extern "C"
