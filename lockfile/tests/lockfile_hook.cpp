/* The tests' side of the engine's fault seam: a rule table consulted by the seam
 * function, guarded by a mutex because the refresh worker calls it from its thread.
 */
#include "lockfile_hook.h"

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace lockfile_hook {
namespace {

std::mutex g_mutex;
std::vector<rule> g_rules;
std::map<lockfile_site, int> g_calls;

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int seam(lockfile_site site, const char *path)
{
    std::function<void(const char *)> action;
    int code = 0;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        ++g_calls[site];
        /* Every rule counts the matching calls on its own; the first one due acts. */
        bool chosen = false;
        for (rule &r : g_rules) {
            if (r.site != site || r.times == 0 || !ends_with(path ? path : "", r.path_suffix)) {
                continue;
            }
            if (r.skip > 0) {
                --r.skip;
                continue;
            }
            if (chosen) {
                continue;
            }
            if (r.times > 0) {
                --r.times;
            }
            action = r.action;
            code = r.code;
            chosen = true;
        }
    }
    if (action) {
        action(path);
    }
    return code;
}

} // namespace

void add(rule r)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_rules.push_back(std::move(r));
}

void fail(lockfile_site site, int code, const std::string &path_suffix, int skip, int times)
{
    add(rule{site, path_suffix, skip, times, code, nullptr});
}

void before(lockfile_site site, const std::string &path_suffix, std::function<void(const char *)> action)
{
    add(rule{site, path_suffix, 0, 1, 0, std::move(action)});
}

int calls(lockfile_site site)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_calls[site];
}

void reset()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_rules.clear();
    g_calls.clear();
}

hook_scope::hook_scope()
{
    reset();
    g_lockfile_fault = seam;
}

hook_scope::~hook_scope()
{
    g_lockfile_fault = nullptr;
    reset();
}

} // namespace lockfile_hook
