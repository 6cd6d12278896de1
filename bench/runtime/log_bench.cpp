/* File log lines per second against spdlog (file sink flushed every line) and
 * fprintf+fflush with a header of the same shape, on one and four threads. Every
 * line differs, since our log counts repeats instead of writing them; the peers'
 * files are emptied before each timing, ours rotates through its own ring.
 */
#include <benchmark/benchmark.h>

#include <ky/log.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#ifdef KY_BENCH_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

#include "inputs.h"
#include "suites.h"

namespace kybench {

namespace {

constexpr const char *kHost = "10.20.30.40";

std::string scratch_file(const char *name)
{
    return scratch_dir() + "/" + name;
}

// A distinct number for every line of every thread of one timing.
int line_number(const benchmark::State &state, int64_t i)
{
    return static_cast<int>(i * state.threads() + state.thread_index());
}

// Every thread's setup runs before any thread starts its loop, so thread 0 may
// empty a file here without cutting another thread's line.
void empty_file(const benchmark::State &state, const std::string &path)
{
    if (state.thread_index() == 0 && truncate(path.c_str(), 0) != 0)
        perror(path.c_str());
}

void count_lines(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations());
}

// Whether a line reaches the file behind path: it grows, or a rotation moved the
// name on to a fresh file. Lines that the log dropped would time nothing.
bool line_reaches(const std::string &path)
{
    struct stat before {};
    struct stat after {};
    if (stat(path.c_str(), &before) != 0)
        return false;
    ky_log_msg("benchmark probe line");
    if (stat(path.c_str(), &after) != 0)
        return false;
    return after.st_ino != before.st_ino || after.st_size > before.st_size;
}

// The process has one log; it is set up once and stays for the whole run.
bool ky_log_ready()
{
    static const bool ready = [] {
        std::string dir = scratch_file("ky");
        std::filesystem::create_directory(dir);
        std::string path = dir + "/app.log";
        int rc = ky_log_init(KY_LOG_TYPE_FILE, path.c_str());
        if (rc != 0)
            fprintf(stderr, "ky_log_init(%s): %d\n", path.c_str(), rc);
        return rc == 0 && line_reaches(path);
    }();
    return ready;
}

void ky_file_log(benchmark::State &state)
{
    if (!ky_log_ready()) {
        state.SkipWithError("the file log could not be set up or wrote no line");
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        int n = line_number(state, i++);
        ky_log_msg("request %d from %s took %d us", n, kHost, n % 997);
    }
    count_lines(state);
}

FILE *stdio_file()
{
    static FILE *f = [] {
        std::string path = scratch_file("fprintf.log");
        FILE *file = fopen(path.c_str(), "a");
        if (file == nullptr)
            perror(path.c_str());
        return file;
    }();
    return f;
}

void fprintf_file_log(benchmark::State &state)
{
    FILE *f = stdio_file();
    if (f == nullptr) {
        state.SkipWithError("the fprintf log could not be opened");
        return;
    }
    empty_file(state, scratch_file("fprintf.log"));
    const int pid = getpid();
    const auto thread = static_cast<unsigned>(pthread_self());
    int64_t i = 0;
    for (auto _ : state) {
        int n = line_number(state, i++);
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d [%x-%08x] LOG request %d from %s took %d us\n", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, pid, thread, n, kHost, n % 997);
        fflush(f);
    }
    count_lines(state);
}

#ifdef KY_BENCH_SPDLOG
spdlog::logger &spdlog_file()
{
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(scratch_file("spdlog.log"), true);
        auto l = std::make_shared<spdlog::logger>("bench", sink);
        // The same fields as our header: local time to the second, process, thread.
        l->set_pattern("%Y-%m-%d %H:%M:%S [%P-%t] %l %v");
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return *logger;
}

void spdlog_file_log(benchmark::State &state)
{
    spdlog::logger &logger = spdlog_file();
    empty_file(state, scratch_file("spdlog.log"));
    int64_t i = 0;
    for (auto _ : state) {
        int n = line_number(state, i++);
        logger.info("request {} from {} took {} us", n, kHost, n % 997);
    }
    count_lines(state);
}
#define KY_SPDLOG(fn) fn
#else
#define KY_SPDLOG(fn) nullptr
#endif

void add(const char *name, void (*fn)(benchmark::State &))
{
    if (fn != nullptr)
        benchmark::RegisterBenchmark(name, fn)->Threads(1)->Threads(4)->UseRealTime();
}

} // namespace

void register_log_benchmarks()
{
    add("log_file/ky", ky_file_log);
    add("log_file/spdlog", KY_SPDLOG(spdlog_file_log));
    add("log_file/fprintf", fprintf_file_log);
}

} // namespace kybench
