/* Stress tests of the built kylockfile: contender processes race for one lock, free
 * or stale, round after round; a killed holder's lock is taken over; holders come and
 * go without pause. Each winner proves it is alone with an exclusive marker file.
 * Leans on tool_runner for spawning the tool, bounded waits and the temporary dir. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

using namespace tool_runner;
namespace fs = std::filesystem;

constexpr int kContenders = 8;
/* The lock as the contenders name it, relative to their lane directory. */
const std::string kLockArg = "lock/f";
const std::string kOtherLine = "4242:0f0e0d0c-0b0a-0908-0706-050403020100:elsewhere\n";
/* Long enough that no live holder is judged stale on a loaded machine. */
const std::string kLongExpiration = "30";
/* A pause between tries of a contender that was refused; it also keeps eight
 * pollers from taking every core. */
constexpr int kRetryPauseMs = 10;
/* How long a holder in the churn keeps the lock: time for an overlap to show. */
constexpr milliseconds kBriefHold{20};
constexpr milliseconds kTurnBound{120000};

/* The ways a contender's try can end, and what it tells the test afterwards. */
enum class outcome : int {
    won,          /* the tool handed over a holder; marker made; the lock names us */
    refused,      /* the tool was refused with one of the expected reasons */
    overlap,      /* won, but another winner's marker was still there */
    not_named,    /* won, but the lock file names somebody else */
    lost_in_turn, /* the lock file stopped naming us while we held it */
    odd,          /* any other end of the tool */
    released,     /* the holder ended after SIGHUP; value is its exit status */
    finished,     /* the contender is done; value is its number of wins */
};

const char *outcome_name(outcome kind)
{
    switch (kind) {
    case outcome::won: return "won";
    case outcome::refused: return "refused";
    case outcome::overlap: return "overlap";
    case outcome::not_named: return "not named in the lock file";
    case outcome::lost_in_turn: return "lock lost while held";
    case outcome::odd: return "odd end of the tool";
    case outcome::released: return "released";
    case outcome::finished: return "finished";
    }
    return "?";
}

/* Small enough to be written atomically into a pipe shared by all contenders. */
struct report {
    int lane;
    int contender;
    outcome kind;
    int value;
    pid_t tool;
    char text[220];
};
static_assert(sizeof(report) <= PIPE_BUF);

std::string describe(const report &r)
{
    std::ostringstream s;
    s << "lane " << r.lane << " contender " << r.contender << ": " << outcome_name(r.kind) << " (value " << r.value
      << ", tool " << r.tool << ") " << r.text;
    return s.str();
}

struct contender {
    int lane = 0;
    int index = 0;
    std::string lane_dir; /* the tool runs here; holds lock/ and the marker */
    std::string out_dir;  /* this contender's captured streams */
    std::string expiration = kLongExpiration;
    int wins_wanted = 1;
    bool retry = false;             /* after a refusal try again, until told to stop */
    bool hold_until_release = true; /* else hold for kBriefHold */

    std::string lock_path() const { return lane_dir + "/" + kLockArg + ".lck"; }
    std::string marker_path() const { return lane_dir + "/marker"; }
};

/* The ends a contender keeps of the pipes the test steers it through. A pipe whose
 * writing end the test has closed is a signal: go, stop retrying, release. */
struct channels {
    int go;
    int stop;
    int release;
    int results;
};

/* The events on fd within ms; none when nothing came. */
short poll_in(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? p.revents : 0;
}

/* True once every writer of fd is gone, waiting at most ms. Nobody writes into
 * these pipes, so readable means the end of the data. */
bool closed(int fd, int ms) { return poll_in(fd, ms) & (POLLHUP | POLLIN); }

void send(const channels &ch, const contender &c, outcome kind, int value, pid_t tool, const std::string &text)
{
    report r = {};
    r.lane = c.lane;
    r.contender = c.index;
    r.kind = kind;
    r.value = value;
    r.tool = tool;
    snprintf(r.text, sizeof r.text, "%s", text.c_str());
    ssize_t n;
    do {
        n = write(ch.results, &r, sizeof r);
    } while (n < 0 && errno == EINTR);
}

bool is_refusal(const std::string &err)
{
    /* Fresh lock; lost the exclusive creation; the lock moved away while judged. */
    for (const char *reason : {"locked by another process", "File exists", "No such file or directory"}) {
        if (err == "kylockfile: Unable to acquire lock on " + kLockArg + " (" + reason + ")\n") {
            return true;
        }
    }
    return false;
}

bool lock_names(const contender &c, pid_t tool)
{
    return read_file(c.lock_path()).rfind(std::to_string(tool) + ":", 0) == 0;
}

/* A contender that lost a take-over race swaps the winner's lock out and straight
 * back, so its own line stands at the name for a moment (longer when the machine
 * stalls it); the holder confirms a foreign line after a pause, and so does this. */
bool lock_names_settled(const contender &c, pid_t tool)
{
    return tool_runner::wait_until([&] { return lock_names(c, tool); }, std::chrono::seconds(5));
}

/* The winner's turn: alone (the marker), named in the lock file at the start and
 * at the end, then the marker goes and SIGHUP releases the holder. */
void hold(const contender &c, const channels &ch, pid_t tool, const run &attempt)
{
    pid_t holder = attempt.holder();
    int marker = open(c.marker_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool alone = marker >= 0;
    if (alone) {
        close(marker);
    }
    if (!alone) {
        send(ch, c, outcome::overlap, holder, tool, read_file(c.lock_path()));
    } else if (!lock_names_settled(c, tool)) {
        send(ch, c, outcome::not_named, holder, tool, read_file(c.lock_path()));
    } else {
        send(ch, c, outcome::won, holder, tool, "");
    }
    if (c.hold_until_release) {
        closed(ch.release, static_cast<int>(kTurnBound.count()));
    } else {
        std::this_thread::sleep_for(kBriefHold);
    }
    if (!lock_names_settled(c, tool)) {
        send(ch, c, outcome::lost_in_turn, holder, tool, read_file(c.lock_path()));
    }
    if (alone) {
        unlink(c.marker_path().c_str());
    }
    int status = -1;
    if (holder > 0) {
        kill(holder, SIGHUP);
        /* The holder was handed to us, a subreaper, when its tool process ended. */
        status = wait_exit(holder);
    }
    send(ch, c, outcome::released, status, tool, status == 0 ? "" : attempt.err());
}

[[noreturn]] void run_contender(const contender &c, const channels &ch)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!closed(ch.go, static_cast<int>(kTurnBound.count()))) {
        _exit(2);
    }
    int wins = 0;
    for (int attempt = 1; wins < c.wins_wanted; ++attempt) {
        run r;
        r.out_path = c.out_dir + "/out." + std::to_string(attempt);
        r.err_path = c.out_dir + "/err." + std::to_string(attempt);
        r.tool = spawn_tool({kLockArg, c.expiration}, c.lane_dir, r.out_path, r.err_path);
        r.status = wait_exit(r.tool, kTurnBound);
        if (r.status == 0) {
            hold(c, ch, r.tool, r);
            ++wins;
            continue;
        }
        std::string err = r.err();
        if (r.status != 1 || !is_refusal(err)) {
            send(ch, c, outcome::odd, r.status, r.tool, err);
            break;
        }
        if (!c.retry) {
            send(ch, c, outcome::refused, r.status, r.tool, "");
            break;
        }
        if (closed(ch.stop, kRetryPauseMs)) {
            break;
        }
    }
    send(ch, c, outcome::finished, wins, 0, "");
    _exit(0);
}

void close_fd(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

/* The contender processes of one race and the pipes that steer them. */
class arena {
public:
    arena()
    {
        for (int *p : {go_, stop_, release_, results_}) {
            if (pipe2(p, O_CLOEXEC) != 0) {
                p[0] = p[1] = -1;
                ADD_FAILURE() << "pipe: " << strerror(errno);
            }
        }
    }
    arena(const arena &) = delete;
    arena &operator=(const arena &) = delete;

    ~arena()
    {
        for (int *p : {go_, stop_, release_, results_}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        /* Only after a failure is anyone left; its orphaned holder sees its caller
         * gone and releases by itself. */
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
    }

    void enter(const contender &c)
    {
        fs::create_directories(c.out_dir);
        pid_t pid = fork();
        if (pid == 0) {
            close(go_[1]);
            close(stop_[1]);
            close(release_[1]);
            close(results_[0]);
            run_contender(c, channels{go_[0], stop_[0], release_[0], results_[1]});
        }
        ASSERT_GT(pid, 0) << "fork: " << strerror(errno);
        pids_.push_back(pid);
    }

    void go() { close_fd(go_[1]); }
    void stop() { close_fd(stop_[1]); }
    void release() { close_fd(release_[1]); }

    bool next(report *r, milliseconds bound)
    {
        if (!(poll_in(results_[0], static_cast<int>(bound.count())) & POLLIN)) {
            return false;
        }
        ssize_t n;
        do {
            n = read(results_[0], r, sizeof *r);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(sizeof *r);
    }

    /* Waits for every contender to end; false unless all exited with 0. */
    bool reap()
    {
        bool clean = true;
        for (pid_t pid : pids_) {
            clean = wait_exit(pid, kTurnBound) == 0 && clean;
        }
        pids_.clear();
        return clean;
    }

private:
    int go_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    int results_[2] = {-1, -1};
    std::vector<pid_t> pids_;
};

/* What the contenders reported so far. */
struct tally {
    int attempts = 0; /* ended tries, won or not */
    int released = 0;
    int finished = 0;
    std::vector<report> winners; /* every turn begun, sound or not */
    std::map<std::pair<int, int>, int> wins;
    std::vector<std::string> faults;

    void add(const report &r)
    {
        switch (r.kind) {
        case outcome::won:
            ++attempts;
            winners.push_back(r);
            return;
        case outcome::overlap:
        case outcome::not_named:
            ++attempts;
            winners.push_back(r);
            faults.push_back(describe(r));
            return;
        case outcome::refused:
            ++attempts;
            return;
        case outcome::odd:
            ++attempts;
            faults.push_back(describe(r));
            return;
        case outcome::lost_in_turn:
            faults.push_back(describe(r));
            return;
        case outcome::released:
            ++released;
            if (r.value != 0) {
                faults.push_back(describe(r));
            }
            return;
        case outcome::finished:
            ++finished;
            wins[{r.lane, r.contender}] = r.value;
            return;
        }
    }

    size_t winners_in(int lane) const
    {
        return static_cast<size_t>(
            std::count_if(winners.begin(), winners.end(), [lane](const report &r) { return r.lane == lane; }));
    }

    std::string faults_text() const
    {
        std::string text;
        for (const std::string &f : faults) {
            text += f + "\n";
        }
        return text;
    }
};

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kOnlyTheLock = {"f.lck"};

/* Whole seconds of the precise wall clock: time() reads a clock that may lag file
 * time stamps by a tick. */
time_t wall_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

class LockStress : public ToolTest {
protected:
    std::string lane_dir(int lane) const { return path("lane" + std::to_string(lane)); }
    std::string lock_dir(int lane) const { return lane_dir(lane) + "/lock"; }
    std::string lock_path(int lane) const { return lane_dir(lane) + "/" + kLockArg + ".lck"; }

    contender make(int lane, int index, const std::string &tag) const
    {
        contender c;
        c.lane = lane;
        c.index = index;
        c.lane_dir = lane_dir(lane);
        c.out_dir = lane_dir(lane) + "/" + tag + "/c" + std::to_string(index);
        return c;
    }

    /* Reads reports until done holds; false when the contenders fell silent. done
     * is tested at least every tenth of a second, so it may also wait for a time. */
    bool collect(arena &a, tally &t, const std::function<bool()> &done)
    {
        auto deadline = std::chrono::steady_clock::now() + kTurnBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            report r;
            if (a.next(&r, milliseconds(100))) {
                t.add(r);
            }
        }
        return true;
    }

    /* One round: every lane's contenders start at once and try once each; the
     * winners hold until all tries have ended. */
    void race_round(int round, int lanes, bool stale)
    {
        arena a;
        for (int lane = 0; lane < lanes; ++lane) {
            fs::create_directories(lock_dir(lane));
            if (stale) {
                plant_lock(lock_path(lane), kOtherLine, -100);
            }
            for (int i = 0; i < kContenders; ++i) {
                ASSERT_NO_FATAL_FAILURE(a.enter(make(lane, i, "r" + std::to_string(round))));
            }
        }
        a.go();
        const int everyone = lanes * kContenders;
        tally t;
        ASSERT_TRUE(collect(a, t, [&] { return t.attempts == everyone; }))
            << t.attempts << " of " << everyone << " tries ended\n"
            << t.faults_text();
        EXPECT_EQ("", t.faults_text());
        for (int lane = 0; lane < lanes; ++lane) {
            EXPECT_EQ(1u, t.winners_in(lane)) << "lane " << lane;
            EXPECT_EQ(kOnlyTheLock, entries(lock_dir(lane))) << "lane " << lane << ": no probe or temporary file";
        }
        for (const report &w : t.winners) {
            EXPECT_EQ(0u, read_file(lock_path(w.lane)).rfind(std::to_string(w.tool) + ":", 0))
                << "lane " << w.lane;
        }
        a.release();
        ASSERT_TRUE(collect(a, t, [&] { return t.finished == everyone; }))
            << t.finished << " of " << everyone << " contenders finished\n"
            << t.faults_text();
        EXPECT_EQ(static_cast<int>(t.winners.size()), t.released);
        EXPECT_EQ("", t.faults_text());
        EXPECT_TRUE(a.reap());
        for (int lane = 0; lane < lanes; ++lane) {
            EXPECT_TRUE(entries(lock_dir(lane)).empty()) << "lane " << lane << " after the release";
        }
    }

    void race_rounds(int rounds, int lanes, bool stale)
    {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            race_round(round, lanes, stale);
            if (HasFailure()) {
                return;
            }
        }
    }
};

TEST_F(LockStress, ContendersForAFreeLockNeverOverlap) { race_rounds(30, 2, false); }

/* All contenders of a lane judge the same stale lock at about the same moment, so
 * the take-over itself is raced: one rename may grab another's fresh lock. */
TEST_F(LockStress, ContendersForAStaleLockNeverOverlap) { race_rounds(10, 3, true); }

/* Holders come and go without pause: each release races the next acquisitions. */
TEST_F(LockStress, HoldersInTurnNeverOverlap)
{
    constexpr int kWinsEach = 8;
    fs::create_directories(lock_dir(0));
    arena a;
    for (int i = 0; i < kContenders; ++i) {
        contender c = make(0, i, "churn");
        c.wins_wanted = kWinsEach;
        c.retry = true;
        c.hold_until_release = false;
        ASSERT_NO_FATAL_FAILURE(a.enter(c));
    }
    a.go();
    tally t;
    ASSERT_TRUE(collect(a, t, [&] { return t.finished == kContenders; }))
        << t.finished << " of " << kContenders << " contenders finished\n"
        << t.faults_text();
    EXPECT_EQ("", t.faults_text());
    EXPECT_EQ(kContenders * kWinsEach, static_cast<int>(t.winners.size()));
    EXPECT_EQ(kContenders * kWinsEach, t.released);
    for (const auto &[who, wins] : t.wins) {
        EXPECT_EQ(kWinsEach, wins) << "contender " << who.second;
    }
    EXPECT_TRUE(a.reap());
    EXPECT_TRUE(entries(lock_dir(0)).empty()) << "no probe or temporary file";
}

/* A holder killed with SIGKILL leaves its lock to go stale: no poller gets it while
 * it is fresh, and exactly one takes it over once it is older than the expiration
 * in all three passes. The new holder is alive: its lock outlasts the same pollers
 * for longer than a silent lock would. */
TEST_F(LockStress, KilledHoldersLockIsTakenOverByOnePoller)
{
    constexpr int kExpiration = 2;
    fs::create_directories(lock_dir(0));
    run first = finish(start(launch{{kLockArg, std::to_string(kExpiration)}, lane_dir(0), nullptr}));
    ASSERT_EQ(0, first.status) << first.err();
    pid_t killed = first.holder();
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    ASSERT_EQ(128 + SIGKILL, wait_exit(killed));
    const std::string dead_line = read_file(lock_path(0));
    ASSERT_EQ(0u, dead_line.rfind(std::to_string(first.tool) + ":", 0)) << dead_line;
    struct stat st;
    ASSERT_EQ(0, stat(lock_path(0).c_str(), &st));
    const time_t last_heartbeat = st.st_mtime;

    arena a;
    for (int i = 0; i < kContenders; ++i) {
        contender c = make(0, i, "pollers");
        c.expiration = std::to_string(kExpiration);
        c.retry = true;
        ASSERT_NO_FATAL_FAILURE(a.enter(c));
    }
    a.go();
    tally t;
    ASSERT_TRUE(collect(a, t, [&] { return !t.winners.empty() || !t.faults.empty(); }))
        << "nobody took the lock over\n"
        << t.faults_text();
    /* Older than the expiration means a whole second more in the first pass; the
     * two further passes are a second apart each. */
    const time_t taken_over = wall_seconds();
    EXPECT_GE(taken_over, last_heartbeat + kExpiration + 1 + 2) << "taken over too early";
    ASSERT_TRUE(collect(a, t, [&] { return wall_seconds() > taken_over + kExpiration + 1 + 2 + 3; }))
        << t.faults_text();
    a.stop();
    /* Winners hold until the release; everyone else ends now. */
    ASSERT_TRUE(collect(a, t, [&] { return t.finished + static_cast<int>(t.winners.size()) == kContenders; }))
        << t.faults_text();
    EXPECT_EQ("", t.faults_text());
    ASSERT_EQ(1u, t.winners.size());
    const std::string line = read_file(lock_path(0));
    EXPECT_EQ(0u, line.rfind(std::to_string(t.winners[0].tool) + ":", 0)) << line;
    EXPECT_NE(dead_line, line);
    EXPECT_EQ(kOnlyTheLock, entries(lock_dir(0))) << "no probe or temporary file";
    a.release();
    ASSERT_TRUE(collect(a, t, [&] { return t.finished == kContenders; })) << t.faults_text();
    EXPECT_EQ(1, t.released);
    EXPECT_EQ("", t.faults_text());
    EXPECT_TRUE(a.reap());
    EXPECT_TRUE(entries(lock_dir(0)).empty());
}

} // namespace
