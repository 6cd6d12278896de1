/* The benchmark suites of the runtime library, registered by the driver in this
 * order so the report reads the same on every run. Each suite registers its peers
 * only when the build found them.
 */
#ifndef KY_BENCH_SUITES_H
#define KY_BENCH_SUITES_H

namespace kybench {

void register_log_benchmarks();
void register_codec_benchmarks();
void register_unicode_benchmarks();
void register_hash_benchmarks();

} // namespace kybench

#endif
