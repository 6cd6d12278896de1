/* Test-only steering of the engine's fault seam: make the n-th matching call at a
 * site fail with a chosen code, or run an action just before it (to script a race
 * with another owner). A hook_scope installs the seam and clears every rule.
 */
#pragma once

#include <functional>
#include <string>

#include "lockfile_seam.h"

namespace lockfile_hook {

struct rule {
    lockfile_site site;
    std::string path_suffix; /* empty: any path */
    int skip = 0;            /* matching calls let through before the rule acts */
    int times = 1;           /* matching calls it acts on then; -1 for every one */
    int code = 0;            /* the code the call reports; 0 lets it proceed */
    std::function<void(const char *path)> action;
};

void add(rule r);
void fail(lockfile_site site, int code, const std::string &path_suffix = "", int skip = 0, int times = 1);
void before(lockfile_site site, const std::string &path_suffix, std::function<void(const char *)> action);
/* Drops every rule and count. */
void reset();
/* Calls that reached a site since the scope began. */
int calls(lockfile_site site);

class hook_scope {
public:
    hook_scope();
    ~hook_scope();
    hook_scope(const hook_scope &) = delete;
    hook_scope &operator=(const hook_scope &) = delete;
};

} // namespace lockfile_hook
