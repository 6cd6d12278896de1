/* Driver of the runtime library's benchmarks against its peers: registers the
 * suites, runs them through Google Benchmark (its flags all apply, e.g.
 * --benchmark_filter=codec) and closes with the side-by-side ratio table.
 */
#include <benchmark/benchmark.h>

#include "inputs.h"
#include "ratio_report.h"
#include "suites.h"

int main(int argc, char **argv)
{
    kybench::register_log_benchmarks();
    kybench::register_codec_benchmarks();
    kybench::register_unicode_benchmarks();
    kybench::register_hash_benchmarks();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kybench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kybench::remove_scratch_dir();
    return 0;
}
