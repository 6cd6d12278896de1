/* Drives the built kylockfile as a process for the tests: a fresh temporary
 * directory per test, the tool run with its output captured in files (the holder
 * keeps writing to them), bounded waits on conditions and on processes. The test
 * process is made a child subreaper, so holders orphaned by their tool can be reaped
 * here and their exit statuses checked.
 */
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tool_runner {

using std::chrono::milliseconds;
constexpr milliseconds kGenerous{20000};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
/* Sets the modification (and access) time to now + offset seconds. */
void age_file(const std::string &path, long offset_seconds);
bool file_exists(const std::string &path);
/* The names in a directory, sorted; none when it cannot be read. */
std::vector<std::string> names_in(const std::string &dir);

/* Polls cond until it holds or the bound passes. */
bool wait_until(const std::function<bool()> &cond, milliseconds bound = kGenerous);
/* Exit status (128 + signal for a signalled end) of a child or adopted process, or
 * -1 when it did not end within the bound. */
int wait_exit(pid_t pid, milliseconds bound = kGenerous);

/* Forks and executes the tool in cwd, its standard output and error on the two files;
 * in_child (may be empty) runs in the child before the exec. program names another
 * executable than the built tool (a copy of it, a shell). */
pid_t spawn_tool(const std::vector<std::string> &args, const std::string &cwd, const std::string &out_path,
                 const std::string &err_path, const std::function<void()> &in_child = nullptr,
                 const std::string &program = "");
/* Children of this process (holders it adopted among them) running the program of
 * that name, or ended and not yet waited for. */
std::vector<pid_t> children_named(const std::string &name);
/* An existing lock file of some owner, modified offset seconds from now. */
void plant_lock(const std::string &path, const std::string &line, long offset);

struct run {
    pid_t tool = -1;
    int status = -1; /* the tool process's exit status, once waited for */
    std::string out_path;
    std::string err_path;
    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }
    /* The holder's id from the first line of standard output, or -1. */
    pid_t holder() const;
};

struct launch {
    std::vector<std::string> args;
    std::string cwd;                       /* empty: the test's directory */
    std::function<void()> in_child;        /* runs in the child before exec */
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

    /* Starts the tool without waiting for it. */
    run start(const launch &how);
    run start(const std::vector<std::string> &args) { return start(launch{args, "", nullptr}); }
    /* Starts the tool and waits for its process to end (the holder may run on). */
    run tool(const std::vector<std::string> &args) { return finish(start(args)); }
    run finish(run r);
    /* Later starts run this executable (a copy of the tool) instead of the built one. */
    void run_tool_from(const std::string &program) { program_ = program; }
    /* Remembers a holder so that it is killed at the end of the test if still alive. */
    void adopt(pid_t holder);
    /* SIGHUP to the holder; its exit status. */
    int release(pid_t holder);

private:
    std::string dir_;
    std::vector<pid_t> holders_;
    std::string program_;
    int runs_ = 0;
};

} // namespace tool_runner
