// Small private helpers shared inside the ky_ runtime library: keeping errno
// across logging, owning a descriptor, holding a mutex for a scope, and the
// cells that hold objects allocated for a caller.
// C++ only; never part of the public C interface.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace ky::detail {

// Restores errno on scope exit, so a log line written on a failure path
// cannot change what the caller sees.
class ErrnoSaver {
public:
    ErrnoSaver() noexcept : saved_(errno) {}
    ~ErrnoSaver() { errno = saved_; }
    ErrnoSaver(const ErrnoSaver &) = delete;
    ErrnoSaver &operator=(const ErrnoSaver &) = delete;
    int saved() const noexcept { return saved_; }

private:
    int saved_;
};

// Owns one file descriptor; closes it unless released. close() keeps errno.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            ErrnoSaver keep;
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Holds a POSIX mutex for a scope. A failed lock is remembered so the
// destructor does not unlock a mutex it never took.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t *m) noexcept : m_(m), rc_(pthread_mutex_lock(m)) {}
    ~MutexLock()
    {
        if (rc_ == 0)
            pthread_mutex_unlock(m_);
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;
    int result() const noexcept { return rc_; }

private:
    pthread_mutex_t *m_;
    int rc_;
};

// Objects the library allocates for a caller live in a cell of the caller.
// create_into allocates a zero-filled T and runs init on it; the cell is set
// only on success.
template <typename T, typename Init>
int create_into(T **cell, Init init)
{
    if (cell == nullptr)
        return EINVAL;
    auto *obj = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (obj == nullptr)
        return ENOMEM;
    const int rc = init(obj);
    if (rc != 0) {
        std::free(obj);
        return rc;
    }
    *cell = obj;
    return 0;
}

// Runs destroy on the object in the cell, frees it and empties the cell;
// nothing for a missing or empty cell.
template <typename T, typename Destroy>
void free_cell(T **cell, Destroy destroy)
{
    if (cell == nullptr || *cell == nullptr)
        return;
    destroy(*cell);
    std::free(*cell);
    *cell = nullptr;
}

// Absolute deadline of a condition wait: now (a monotonic reading) plus a
// relative time in normal form, with the single microsecond carry.
timespec deadline_after(const timeval &now, const timeval &rel) noexcept;

// Writes dir "/" name into out and tests that it exists: 1 found, 0 absent,
// -1 when dir, name, separator and NUL do not fit size (the search then ends).
int probe_joined(std::string_view dir, const char *name, char *out, size_t size) noexcept;

} // namespace ky::detail
