/* Console report with a closing side-by-side table. Benchmarks are named
 * "group/implementation[/variant]"; the variant and Google Benchmark's argument and
 * thread fields join the group. Names beginning with "ky" are ours, all others
 * peers, and each of ours is set against each peer of its group.
 */
#ifndef KY_BENCH_RATIO_REPORT_H
#define KY_BENCH_RATIO_REPORT_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kybench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    struct Row {
        std::string group;
        std::string impl;
        double seconds_per_op;
        double rate; // items or bytes per second, 0 when the benchmark sets neither
        bool bytes;  // the rate counts bytes
    };
    std::vector<Row> rows_;
};

} // namespace kybench

#endif
