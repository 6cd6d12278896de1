// Read-write locks, semaphores and the System V process lock, the latter
// across two real processes. Waits are bounded generously and end on
// conditions; only lower bounds of elapsed time are asserted.
#include <ky/sync.h>
#include <ky/thread.h>
#include <ky/time.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <fstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whole milliseconds, rounded down: 1999 microseconds give 1. A failed clock call marks the test
// as failed but does not stop it, because EXPECT carries on where ASSERT would return.
uint64_t ms_since(const timeval &start)
{
    uint64_t usec = 0;
    EXPECT_EQ(0, get_usec_since(&start, &usec));
    return usec / 1000;
}

timeval now()
{
    timeval t{};
    ky_time_monotonic(&t);
    return t;
}

// Polls cond every few milliseconds for up to a minute.
template <typename Cond>
bool eventually(Cond cond)
{
    // The condition is tried before the deadline is looked at, so one that already holds returns
    // without sleeping. The limit only keeps a broken build from hanging; a slow machine just
    // polls more often.
    const timeval start = now();
    while (!cond()) {
        if (ms_since(start) > 60000)
            return false;
        ky_sleep_ms(5);
    }
    return true;
}

TEST(RwLock, ReadersShareWritersExclude)
{
    ky_rwlock *lock = nullptr;
    ASSERT_EQ(0, ky_rwlock_create(&lock));
    ASSERT_NE(nullptr, lock);

    struct Shared {
        ky_rwlock *lock;
        std::atomic<int> stage{0};
    } shared{lock};
    // The main thread keeps this read lock while both threads run. The reader must get through and
    // be joined meanwhile; if readers excluded each other, that join would never return.
    ASSERT_EQ(0, ky_rwlock_rdlock(lock));

    ky_thread reader{};
    ASSERT_EQ(0, ky_thread_create(&reader, [](void *p) -> void * {
        auto *s = static_cast<Shared *>(p);
        ky_rwlock_rdlock(s->lock); // shares the main thread's read lock
        s->stage = 1;
        ky_rwlock_rdunlock(s->lock);
        return nullptr;
    }, &shared));
    ASSERT_EQ(0, ky_thread_join(&reader));
    EXPECT_EQ(1, shared.stage.load());

    ky_thread writer{};
    ASSERT_EQ(0, ky_thread_create(&writer, [](void *p) -> void * {
        auto *s = static_cast<Shared *>(p);
        // Stage 2 is set before asking for the write lock and stage 3 only once it is granted, so
        // the main thread can tell a waiting writer from one that got in.
        s->stage = 2;
        ky_rwlock_wrlock(s->lock);
        s->stage = 3;
        ky_rwlock_wrunlock(s->lock);
        return nullptr;
    }, &shared));
    ASSERT_TRUE(eventually([&] { return shared.stage.load() >= 2; }));
    // Gives the writer time to slip past the read lock if exclusion were broken. A writer that is
    // merely slow also leaves stage at 2, so a loaded machine cannot cause a false failure.
    ky_sleep_ms(100);
    EXPECT_EQ(2, shared.stage.load()); // still shut out by the reader
    // Has to come before the join, since the writer cannot finish while this read lock is held.
    EXPECT_EQ(0, ky_rwlock_rdunlock(lock));
    ASSERT_EQ(0, ky_thread_join(&writer));
    EXPECT_EQ(3, shared.stage.load());

    ky_rwlock_free(&lock);
    EXPECT_EQ(nullptr, lock);
    // The first free cleared the pointer, so this one sees a null lock; the next passes a null
    // address. Both must be harmless.
    ky_rwlock_free(&lock);
    ky_rwlock_free(nullptr);
}

int value_of(ky_sem *sem)
{
    // Starts at -1 so that a failed sem_getvalue cannot pass for a count of zero.
    int v = -1;
    sem_getvalue(sem, &v);
    return v;
}

TEST(Sem, CreatePostTryAndFree)
{
    ky_sem *sem = nullptr;
    ASSERT_EQ(0, ky_sem_create(&sem, 0));
    EXPECT_EQ(EAGAIN, ky_sem_trywait(sem, 0));
    EXPECT_EQ(EAGAIN, ky_sem_trywait(sem, 499));
    EXPECT_EQ(0, ky_sem_post(sem));
    EXPECT_EQ(0, ky_sem_trywait(sem, 0));
    EXPECT_EQ(0, ky_sem_post(sem));
    // The unit posted just before lets this blocking wait return at once; without it the test
    // would hang.
    EXPECT_EQ(0, ky_sem_wait(sem));
    ky_sem_free(&sem);
    EXPECT_EQ(nullptr, sem);
    ky_sem_free(&sem);
    ky_sem_free(nullptr);

    ky_sem *bad = nullptr;
    EXPECT_EQ(EINVAL, ky_sem_create(&bad, -1));
    EXPECT_EQ(nullptr, bad);
}

TEST(Sem, DestroyLeavesZeroBytes)
{
    ky_sem sem;
    // Filled with a nonzero pattern first, so that zero bytes afterwards must have been written by
    // init or destroy, padding included.
    std::memset(static_cast<void *>(&sem), 0x5A, sizeof sem);
    ASSERT_EQ(0, ky_sem_init(&sem, 3));
    ASSERT_EQ(0, ky_sem_destroy(&sem));
    const auto *bytes = reinterpret_cast<const unsigned char *>(&sem);
    for (size_t i = 0; i < sizeof sem; ++i)
        ASSERT_EQ(0, bytes[i]) << i;
}

TEST(Sem, TrywaitPausesWithinItsBudget)
{
    ky_sem sem;
    ASSERT_EQ(0, ky_sem_init(&sem, 0));
    const timeval start = now();
    EXPECT_EQ(EAGAIN, ky_sem_trywait(&sem, 1000));
    // The bound sits 10 ms under the full second to allow for rounding in ms_since and clock
    // granularity.
    EXPECT_GE(ms_since(start), 990u); // two pauses of half a second
    ky_sem_destroy(&sem);
}

TEST(Sem, UnitPostedDuringAPauseIsTaken)
{
    ky_sem sem;
    ASSERT_EQ(0, ky_sem_init(&sem, 0));
    ky_thread poster{};
    ASSERT_EQ(0, ky_thread_create(&poster, [](void *p) -> void * {
        ky_sleep_ms(100);
        ky_sem_post(static_cast<ky_sem *>(p));
        return nullptr;
    }, &sem));
    // The post comes after about 100 ms, far inside the budget, so success shows that the count is
    // tried again after a pause. The final count of 0 shows the unit was really consumed.
    EXPECT_EQ(0, ky_sem_trywait(&sem, 30000));
    ASSERT_EQ(0, ky_thread_join(&poster));
    EXPECT_EQ(0, value_of(&sem));
    ky_sem_destroy(&sem);
}

TEST(Sem, NtrywaitKeepsUnitsTakenBeforeTheBudgetRanOut)
{
    ky_sem sem;
    ASSERT_EQ(0, ky_sem_init(&sem, 1));
    // Asking for zero units succeeds and leaves the count at 1.
    EXPECT_EQ(0, ky_sem_ntrywait(&sem, 0, 0));
    EXPECT_EQ(1, value_of(&sem));
    const timeval start = now();
    // One unit is there and two are wanted. The first is taken, then 700 ms leave room for one
    // half-second pause before giving up. The count ends at 0, not 1: the unit already taken is
    // not put back on EAGAIN.
    EXPECT_EQ(EAGAIN, ky_sem_ntrywait(&sem, 2, 700));
    EXPECT_GE(ms_since(start), 490u);
    EXPECT_EQ(0, value_of(&sem));

    ASSERT_EQ(0, ky_sem_post(&sem));
    ASSERT_EQ(0, ky_sem_post(&sem));
    EXPECT_EQ(0, ky_sem_ntrywait(&sem, 2, 1000));
    EXPECT_EQ(0, value_of(&sem));
    ky_sem_destroy(&sem);
}

// Global because a signal handler must be a plain function, so its lambda can capture nothing.
// Atomic because the handler runs on the waiter while the main thread reads the count.
std::atomic<int> g_signals{0};

TEST(Sem, WaitSurvivesSignals)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = [](int) { g_signals.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    // Must precede the first pthread_kill, as the default action of SIGUSR1 ends the process. The
    // flags stay zero, so without SA_RESTART a signal makes a blocked sem_wait return EINTR, and
    // ky_sem_wait has to resume by itself.
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

    struct Shared {
        ky_sem sem;
        std::atomic<int> rc{-1};
    } shared;
    ASSERT_EQ(0, ky_sem_init(&shared.sem, 0));
    ky_thread waiter{};
    ASSERT_EQ(0, ky_thread_create(&waiter, [](void *p) -> void * {
        auto *s = static_cast<Shared *>(p);
        s->rc = ky_sem_wait(&s->sem);
        return nullptr;
    }, &shared));
    // Repeated with gaps because an early signal may arrive before the waiter has blocked. Pending
    // signals of one kind can merge, which is why the count is only required to be above zero.
    for (int i = 0; i < 5; ++i) {
        pthread_kill(waiter, SIGUSR1);
        ky_sleep_ms(20);
    }
    EXPECT_EQ(-1, shared.rc.load()); // the signals did not end the wait
    ASSERT_EQ(0, ky_sem_post(&shared.sem));
    ASSERT_EQ(0, ky_thread_join(&waiter));
    EXPECT_EQ(0, shared.rc.load());
    EXPECT_GT(g_signals.load(), 0);
    sigaction(SIGUSR1, &old, nullptr);
    ky_sem_destroy(&shared.sem);
}

// The byte fold of a path, written out independently of the library.
key_t folded(const std::string &path)
{
    uint32_t key = 0;
    // Byte i is XORed into byte i % 4 of the key, lowest first. The cast to unsigned char keeps
    // bytes above 0x7F from being sign-extended over the higher bytes.
    for (size_t i = 0; i < path.size(); ++i)
        key ^= static_cast<uint32_t>(static_cast<unsigned char>(path[i])) << (8 * (i % 4));
    return static_cast<key_t>(key);
}

// Removes every set a test opened, also when it fails half-way.
class ProcLock : public kytest::TempDirTest {
protected:
    // System V sets outlive the process that made them, so they must be removed explicitly. An id
    // may be listed twice or already be gone; the result of semctl is ignored for that reason.
    void TearDown() override
    {
        for (int id : opened_)
            semctl(id, 0, IPC_RMID);
    }
    std::string existing_file()
    {
        const std::string path = at("lock");
        std::ofstream(path) << "x";
        return path;
    }
    // EAGAIN counts as opened because the cell then holds the id of an existing set, which needs
    // removing as well.
    int open(ky_proclock *cell, const std::string &path)
    {
        const int rc = ky_proclock_open(cell, path.c_str());
        if (rc == 0 || rc == EAGAIN)
            opened_.push_back(*cell); // 0 is a valid set id too
        return rc;
    }

    std::vector<int> opened_;
};

TEST_F(ProcLock, MissingPathFoldsItsBytes)
{
    EXPECT_EQ(0x64636261, folded("abcd"));
    // The fifth byte wraps round to the lowest position: 0x61 ^ 0x65 is 0x04.
    EXPECT_EQ(0x64636204, folded("abcde"));
    const std::string path = at("missing-" + std::to_string(getpid()));
    ky_proclock cell = 0;
    ASSERT_EQ(0, open(&cell, path));
    // Without IPC_CREAT semget only looks up, so a match proves the set was created under the
    // folded key.
    EXPECT_EQ(cell, semget(folded(path), 1, 0));
    EXPECT_EQ(0, ky_proclock_trylock(&cell));
    // The lock is not recursive: a second try by the holder itself is refused.
    EXPECT_EQ(EAGAIN, ky_proclock_trylock(&cell));
    EXPECT_EQ(0, ky_proclock_unlock(&cell));
    const ky_proclock before = cell;
    EXPECT_EQ(0, ky_proclock_remove(&cell));
    EXPECT_EQ(before, cell);
    // Removal left the id in the cell, so this call reaches a set that no longer exists.
    EXPECT_EQ(EINVAL, ky_proclock_trylock(&cell));
}

TEST_F(ProcLock, PathFoldingToThePrivateKeyIsRefused)
{
    ky_proclock cell = 99;
    // The second "abcd" cancels the first under XOR, giving key 0, which is IPC_PRIVATE. The cell
    // starts at 99 to show that a refusal resets it to 0.
    EXPECT_EQ(EINVAL, ky_proclock_open(&cell, "abcdabcd"));
    EXPECT_EQ(0, cell);
}

// Semaphore sets with the private key that this user owns, as the kernel lists
// them; -1 when the list cannot be read.
int private_set_count()
{
    std::ifstream list("/proc/sysvipc/sem");
    if (!list)
        return -1;
    std::string header;
    std::getline(list, header);
    int count = 0;
    long long key = 0, id = 0, perms = 0, nsems = 0, uid = 0;
    std::string rest;
    while (list >> key >> id >> perms >> nsems >> uid && std::getline(list, rest)) {
        if (key == 0 && uid == static_cast<long long>(geteuid()))
            ++count;
    }
    return count;
}

// The empty path folds to the private key too: refused the same way, the cell
// left empty, and no set made. Counted in an IPC namespace of its own where one
// can be had, so that no other process's sets can blur the count.
TEST_F(ProcLock, EmptyPathIsRefusedWithoutMakingASet)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unshare(CLONE_NEWIPC); // without the right, the shared namespace serves
        const int before = private_set_count();
        if (before < 0)
            _exit(2);
        for (int i = 0; i < 3; ++i) {
            ky_proclock cell = 99;
            if (ky_proclock_open(&cell, "") != EINVAL || cell != 0)
                _exit(3);
            cell = 99;
            if (ky_proclock_create(&cell, "") != EINVAL || cell != 0)
                _exit(4);
        }
        _exit(private_set_count() == before ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "2: no set list, 3/4: not refused, 5: a set was made";
}

TEST_F(ProcLock, HeldAcrossProcessesAndFreedWhenTheHolderEnds)
{
    const std::string path = existing_file();
    ky_proclock cell = 0;
    ASSERT_EQ(0, open(&cell, path));
    // The child reports 'L' for locked or 'F' for failed on to_parent, then holds the lock until a
    // byte arrives on to_child.
    int to_parent[2], to_child[2];
    ASSERT_EQ(0, pipe(to_parent));
    ASSERT_EQ(0, pipe(to_child));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the set anew instead of using the inherited cell. It leaves through
        // _exit, so neither the test runner nor the fixture's clean-up runs a second time.
        ky_proclock mine = 0;
        char c = ky_proclock_open(&mine, path.c_str()) == 0 && ky_proclock_lock(&mine) == 0 ? 'L' : 'F';
        if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1)
            _exit(2);
        _exit(0); // ends holding the lock: the undo gives it back
    }
    char c = 0;
    ASSERT_EQ(1, read(to_parent[0], &c, 1));
    ASSERT_EQ('L', c);
    EXPECT_EQ(EAGAIN, ky_proclock_trylock(&cell));
    ky_proclock again = 0;
    EXPECT_EQ(0, open(&again, path));
    EXPECT_EQ(cell, again);
    EXPECT_EQ(EAGAIN, ky_proclock_trylock(&again)); // reopening did not free it
    ASSERT_EQ(1, write(to_child[1], "x", 1));
    int status = 0;
    // The child must have ended before the next trylock, because the kernel applies the semaphore
    // undo at process exit.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, ky_proclock_trylock(&cell));
    EXPECT_EQ(0, ky_proclock_unlock(&cell));
    EXPECT_EQ(0, ky_proclock_create(&again, path.c_str()));
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
        close(fd);
}

TEST_F(ProcLock, SetLeftUninitialisedByItsCreatorIsNotTakenForHeld)
{
    const std::string path = existing_file();
    // The project id 1 must match the one used by ky_proclock_open, or the open below would create
    // another set and the ids would differ.
    const key_t key = ftok(path.c_str(), 1);
    ASSERT_NE(-1, key);
    // A creator that died between creating the set and making it free.
    const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0777);
    ASSERT_GE(id, 0);
    // Recorded by hand, since this set was not made through the fixture's open.
    opened_.push_back(id);
    ky_proclock cell = 0;
    EXPECT_EQ(EAGAIN, ky_proclock_open(&cell, path.c_str()));
    EXPECT_EQ(id, cell);
}

} // namespace
