// Signal names, backtraces and the crash handler: on a fatal signal the faulting
// thread writes the signal and its hashed backtrace into the process log, flushes
// it and aborts. Leans on the system's backtrace and dladdr, and on ky_hash_fnv1a.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ky/crash.h>
#include <ky/hash.h>
#include <ky/log.h>
#include <ky/str.h>
#include <ky/unicode.h>

#include "log_state.h"

extern "C" {
// Set by ky_crash_handler_install so that a second call does nothing, and cleared by
// ky_crash_handler_reset.
int g_crash_installed = 0;
}

namespace {

constexpr int kCrashFrames = 66;
constexpr int kTextFrames = 65;
constexpr size_t kLineSize = 1024;
constexpr int kAddressDigits = 16;

struct SignalEntry {
    int number;
    const char *name;
    const char *alias; // further name accepted by ky_signal_number, or null
};

// Every name and alias starts with "SIG", which name_matches relies on. Numbers 16 and 30 have no
// entry, so ky_signal_name gives "UNKNOWN SIGNAL" for them.
constexpr SignalEntry kSignals[] = {
    {1, "SIGHUP", nullptr},    {2, "SIGINT", nullptr},     {3, "SIGQUIT", nullptr},
    {4, "SIGILL", nullptr},    {5, "SIGTRAP", nullptr},    {6, "SIGABRT", "SIGIOT"},
    {7, "SIGBUS", nullptr},    {8, "SIGFPE", nullptr},     {9, "SIGKILL", nullptr},
    {10, "SIGUSR1", nullptr},  {11, "SIGSEGV", nullptr},   {12, "SIGUSR2", nullptr},
    {13, "SIGPIPE", nullptr},  {14, "SIGALRM", nullptr},   {15, "SIGTERM", nullptr},
    {17, "SIGCHLD", nullptr},  {18, "SIGCONT", nullptr},   {19, "SIGSTOP", nullptr},
    {20, "SIGTSTP", nullptr},  {21, "SIGTTIN", nullptr},   {22, "SIGTTOU", nullptr},
    {23, "SIGURG", nullptr},   {24, "SIGXCPU", nullptr},   {25, "SIGXFSZ", nullptr},
    {26, "SIGVTALRM", nullptr}, {27, "SIGPROF", nullptr},  {28, "SIGWINCH", nullptr},
    {29, "SIGPOLL", "SIGIO"},  {31, "SIGSYS", nullptr},
};

// SIGABRT is absent, so the abort() that ends on_signal does not enter the handler again.
constexpr int kHandledSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT};

// A name matches with or without its "SIG" prefix, without regard to case.
bool name_matches(const char *entry, const char *text)
{
    if (!entry)
        return false;
    // entry + 3 skips the "SIG" prefix: "segv" matches "SIGSEGV", and "iot" matches the alias
    // "SIGIOT".
    return strcasecmp(entry, text) == 0 || strcasecmp(entry + 3, text) == 0;
}

// Appends formatted text at *pos like ky_str_printf_at, but on the stack alone: the
// crash handler formats through it and must not reach the allocator. A cut fills
// the buffer, steps back to a character boundary and reports KY_E_BUFFER_SPACE.
int append(char *buf, size_t size, size_t *pos, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int append(char *buf, size_t size, size_t *pos, const char *fmt, ...)
{
    // Also covers size 0, and keeps the subtraction below from wrapping around.
    if (*pos >= size)
        return EINVAL;
    size_t room = size - *pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *pos, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[*pos] = '\0';
        return EINVAL;
    }
    // n leaves out the terminator: with room 10, nine characters fit and ten are a cut.
    if (static_cast<size_t>(n) < room) {
        *pos += static_cast<size_t>(n);
        return 0;
    }
    *pos = size - 1;
    ky_utf8_trim_tail(buf, pos);
    return KY_E_BUFFER_SPACE;
}

uint32_t frames_hash(void *const *frames, int count)
{
    // Hashes the raw pointer bytes in frame order, so the same call path loaded at other addresses
    // gives another value. A count of 0 reads nothing from frames.
    return static_cast<uint32_t>(ky_hash_fnv1a(frames, static_cast<size_t>(count) * sizeof frames[0]));
}

void format_frame(char *buf, size_t size, size_t *pos, int index, void *frame)
{
    append(buf, size, pos, "%2d:0x%.*lx", index, kAddressDigits, reinterpret_cast<unsigned long>(frame));
    Dl_info info;
    // Without a containing object the line ends after index and address.
    if (!dladdr(frame, &info))
        return;
    append(buf, size, pos, " %s", info.dli_fname ? info.dli_fname : "");
    if (!info.dli_sname)
        return;
    append(buf, size, pos, " %s", info.dli_sname);
    // Distance from the symbol's start: frame 0x401136 in a function at 0x401120 prints "+22".
    auto offset = static_cast<int32_t>(reinterpret_cast<const char *>(frame) -
                                       reinterpret_cast<const char *>(info.dli_saddr));
    append(buf, size, pos, "+%d", offset);
}

// Builds each line in buf and hands it to emit, which decides where the next begins: the log
// emitter rewinds *pos to 0, the text emitter leaves it after a newline so that lines pile up.
void format_backtrace(void *const *frames, int count, uint32_t hash, ky_crash_emit_fn emit, char *buf,
                      size_t size, size_t *pos)
{
    if (count <= 0) {
        append(buf, size, pos, "Backtrace unavailable.");
        emit(buf, size, pos);
        return;
    }
    append(buf, size, pos, "Backtrace hash:%#x ", hash);
    for (int i = 0; i < count; ++i) {
        // Each address takes 19 characters. In the 1024-byte log line, after a header of at most
        // 26, 52 fit whole; the next is cut and ends the loop. The lines below still cover every
        // frame.
        if (append(buf, size, pos, "0x%.*lx ", kAddressDigits, reinterpret_cast<unsigned long>(frames[i])) != 0)
            break;
    }
    emit(buf, size, pos);
    for (int i = 0; i < count; ++i) {
        format_frame(buf, size, pos, i, frames[i]);
        emit(buf, size, pos);
    }
}

void log_backtrace_lines()
{
    void *frames[kCrashFrames];
    uint32_t hash = 0;
    int count = ky_crash_backtrace(frames, kCrashFrames, &hash);
    char line[kLineSize];
    size_t pos = 0;
    line[0] = '\0';
    format_backtrace(frames, count, hash, _ky_crash_emit_log, line, sizeof line, &pos);
}

void on_signal(int signo, siginfo_t *, void *)
{
    // Set before the first log call below, so the log state already holds the crashing thread's id
    // when that message is written.
    ky::log::g_crash_tid = static_cast<int>(syscall(SYS_gettid));
    ky_log_err("Process received signal %s(%d)", ky_signal_name(signo), signo);
    log_backtrace_lines();
    // Must come before abort(), which ends the process without returning here.
    ky_log_flush();
    abort();
}

} // namespace

extern "C" {

void _ky_crash_emit_log(char *buf, size_t, size_t *pos)
{
    // The text goes in as an argument, not as the format, since a symbol name may contain '%'.
    ky_log_err("%s", buf);
    *pos = 0;
    buf[0] = '\0';
}

void _ky_crash_emit_text(char *buf, size_t size, size_t *pos)
{
    // In a full buffer the newline is dropped and the text stays terminated.
    append(buf, size, pos, "\n");
}

const char *ky_signal_name(int signo)
{
    for (const auto &entry : kSignals) {
        if (entry.number == signo)
            return entry.name;
    }
    return "UNKNOWN SIGNAL";
}

// Returns the number for a name or alias, so "io" gives 29; null and unknown names give -1.
int ky_signal_number(const char *name)
{
    if (!KY_ASSERT(name))
        return -1;
    for (const auto &entry : kSignals) {
        if (name_matches(entry.name, name) || name_matches(entry.alias, name))
            return entry.number;
    }
    ky_log_err("unrecognized signame %s", name);
    return -1;
}

const char *ky_exception_name(void)
{
    return "UNKNOWN EXCEPTION";
}

int ky_exception_number(void)
{
    return -1;
}

void ky_crash_handler_install(void)
{
    if (g_crash_installed)
        return;
    g_crash_installed = 1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO;
    // Blocks other signals while the handler runs; abort() unblocks SIGABRT itself, so it still
    // gets through.
    sigfillset(&action.sa_mask);
    for (int signo : kHandledSignals)
        sigaction(signo, &action, nullptr);
    // The first backtrace loads the unwinder, which allocates: do it now rather
    // than inside the handler.
    void *frames[kCrashFrames];
    backtrace(frames, kCrashFrames);
}

// Clears only the flag: the signal actions stay in place, and the next install call sets them
// again.
void ky_crash_handler_reset(void)
{
    g_crash_installed = 0;
}

void ky_crash_log_backtrace(void)
{
    log_backtrace_lines();
}

// Appends at *pos, or at the start of buf when pos is null. Returns 0 even when the text was cut
// to fit.
int ky_crash_backtrace_text(char *buf, size_t size, size_t *pos)
{
    KY_ASSERT_RETURN(buf, EINVAL);
    size_t start = 0;
    size_t *at = pos ? pos : &start;
    if (*at < size)
        buf[*at] = '\0';
    void *frames[kTextFrames];
    uint32_t hash = 0;
    int count = ky_crash_backtrace(frames, kTextFrames, &hash);
    format_backtrace(frames, count, hash, _ky_crash_emit_text, buf, size, at);
    return 0;
}

// Null frames or a max below 1 yields a count of 0, which format_backtrace reports as unavailable;
// hash, if given, is still written.
int ky_crash_backtrace(void **frames, int max, uint32_t *hash)
{
    int count = 0;
    if (frames && max > 0)
        count = backtrace(frames, max);
    if (count < 0)
        count = 0;
    if (hash)
        *hash = frames_hash(frames, count);
    return count;
}

} // extern "C"
