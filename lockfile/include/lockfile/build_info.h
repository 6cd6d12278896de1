/* Build information of kylockfile: constant texts compiled into the program.
 * Only the version is shown (by "--version"); the rest is kept for whoever asks.
 */
#ifndef LOCKFILE_BUILD_INFO_H
#define LOCKFILE_BUILD_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

const char *build_info_version(void);
const char *build_info_date(void);
const char *build_info_time(void);
const char *build_info_platform(void);
const char *build_info_type(void);

#ifdef __cplusplus
}
#endif

#endif
