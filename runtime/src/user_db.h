// Password and group database look-ups by the reentrant calls, into a buffer that grows
// on ERANGE, so an entry with many members never fails where the plain calls would work.
// Shared by the process, system-information and owner modules; C++ only.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ky::detail {

// Upper bound for the growth: an entry beyond this is refused with ERANGE.
inline constexpr size_t db_buffer_limit = 16u << 20;
inline constexpr size_t db_buffer_start = 4096;

// Holds one looked-up entry and the texts it points to.
template <typename Entry> class DbEntry {
public:
    // Runs call(entry, buffer, size, &result) until the buffer is large enough. Returns 0 with
    // found() telling whether an entry exists, or the call's error.
    template <typename Call> int fetch(Call call, size_t start_size)
    {
        buf_.resize(start_size > 0 ? start_size : db_buffer_start);
        for (;;) {
            Entry *result = nullptr;
            int rc = call(&entry_, buf_.data(), buf_.size(), &result);
            if (rc == ERANGE && buf_.size() < db_buffer_limit) {
                buf_.resize(buf_.size() * 2);
                continue;
            }
            found_ = rc == 0 && result != nullptr;
            return rc;
        }
    }
    bool found() const { return found_; }
    const Entry &get() const { return entry_; }

private:
    Entry entry_{};
    std::vector<char> buf_;
    bool found_ = false;
};

// An entry the library accepts: a login name and a home directory.
inline bool usable_user(const passwd *p)
{
    return p != nullptr && p->pw_name != nullptr && p->pw_name[0] != '\0' && p->pw_dir != nullptr &&
           p->pw_dir[0] != '\0';
}

inline bool usable_group(const group *g)
{
    return g != nullptr && g->gr_name != nullptr && g->gr_name[0] != '\0';
}

// One look-up by key with a reentrant call such as getpwuid_r or getgrnam_r.
template <typename Entry, typename Key>
int fetch_by(DbEntry<Entry> &e, int (*call)(Key, Entry *, char *, size_t, Entry **), Key key, size_t start_size)
{
    return e.fetch([call, key](Entry *p, char *b, size_t n, Entry **r) { return call(key, p, b, n, r); },
                   start_size);
}

inline int fetch_user(DbEntry<passwd> &e, uid_t uid)
{
    return fetch_by(e, getpwuid_r, uid, db_buffer_start);
}

inline int fetch_user(DbEntry<passwd> &e, const char *name, size_t start_size = db_buffer_start)
{
    return fetch_by(e, getpwnam_r, name, start_size);
}

inline int fetch_group(DbEntry<group> &e, gid_t gid)
{
    return fetch_by(e, getgrgid_r, gid, db_buffer_start);
}

inline int fetch_group(DbEntry<group> &e, const char *name, size_t start_size = db_buffer_start)
{
    return fetch_by(e, getgrnam_r, name, start_size);
}

// By name with the rules of ky_user_lookup / ky_user_group_lookup: ENOENT for no usable entry.
inline int user_by_name(DbEntry<passwd> &e, const char *name, size_t start_size)
{
    int rc = fetch_user(e, name, start_size);
    if (rc != 0)
        return rc;
    return e.found() && usable_user(&e.get()) ? 0 : ENOENT;
}

inline int group_by_name(DbEntry<group> &e, const char *name, size_t start_size)
{
    int rc = fetch_group(e, name, start_size);
    if (rc != 0)
        return rc;
    return e.found() && usable_group(&e.get()) ? 0 : ENOENT;
}

} // namespace ky::detail
