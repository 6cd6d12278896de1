/* The engine's seam at its system-call boundary: every file, directory and thread
 * call of the engine first asks g_lockfile_fault (null in the product), so a test
 * can make a call fail that the system would not fail on request, or run an action
 * just before it (to script a race). Steered only by the tests' hook module.
 */
#ifndef LOCKFILE_SEAM_H
#define LOCKFILE_SEAM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum lockfile_site {
    LOCKFILE_SITE_OPEN,
    LOCKFILE_SITE_FSTAT,
    LOCKFILE_SITE_READ,
    LOCKFILE_SITE_SEEK,
    LOCKFILE_SITE_WRITE,
    LOCKFILE_SITE_CLOSE,
    LOCKFILE_SITE_STAT,
    LOCKFILE_SITE_RENAME,
    LOCKFILE_SITE_EXCHANGE,
    LOCKFILE_SITE_DELETE,
    LOCKFILE_SITE_LINK,
    LOCKFILE_SITE_MKDIR,
    LOCKFILE_SITE_THREAD
} lockfile_site;

/* Returns an error code to report instead of making the call, or 0 to make it.
 * path is the file the call is about (the source for a rename, exchange or link). */
typedef int (*lockfile_fault_fn)(lockfile_site site, const char *path);

extern lockfile_fault_fn g_lockfile_fault;

#ifdef __cplusplus
}
#endif

#endif
