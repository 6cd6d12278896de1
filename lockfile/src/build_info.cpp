/* The build information getters of kylockfile: fixed texts of the release, not the
 * moment this copy was compiled, so every build reports the same identity.
 */
#include <lockfile/build_info.h>

extern "C" {

const char *build_info_version(void) { return "3.5.4.100256"; }
const char *build_info_date(void) { return "Feb 12 2015"; }
const char *build_info_time(void) { return "13:50:29"; }
const char *build_info_platform(void) { return "linux-64"; }
const char *build_info_type(void) { return "release"; }

} // extern "C"
