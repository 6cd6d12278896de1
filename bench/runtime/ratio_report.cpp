/* The side-by-side table after Google Benchmark's own lines: one line per pair of
 * ours and a peer of one group, with the ratio of their times. Wall time for the
 * benchmarks that ask for it (the log, whose cost is in the kernel), else CPU time,
 * which a loaded machine disturbs less.
 */
#include "ratio_report.h"

#include <cstdio>
#include <ostream>

namespace kybench {

namespace {

bool is_ours(const std::string &impl)
{
    // Searching back from position 0 can match only at the start, so this is a prefix test:
    // "ky_nocopy" counts as ours too.
    return impl.rfind("ky", 0) == 0;
}

// The unit is chosen before rounding, and milliseconds are the largest one: 0.0000025 s gives
// "2.50 us", 2 s gives "2000.00 ms".
std::string format_time(double seconds)
{
    char buf[32];
    if (seconds < 1e-6)
        snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
    else if (seconds < 1e-3)
        snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
    else
        snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    return buf;
}

std::string format_rate(double rate, bool bytes)
{
    // A benchmark without a rate leaves its column blank instead of showing a zero.
    if (rate <= 0)
        return "";
    const char *unit = bytes ? "B/s" : "/s";
    const char *prefix = "";
    // Prefixes are decimal, not binary: 2500000 with bytes set gives "2.50 MB/s".
    if (rate >= 1e9) {
        rate /= 1e9;
        prefix = "G";
    } else if (rate >= 1e6) {
        rate /= 1e6;
        prefix = "M";
    } else if (rate >= 1e3) {
        rate /= 1e3;
        prefix = "k";
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f %s%s", rate, prefix, unit);
    return buf;
}

double counter(const benchmark::BenchmarkReporter::Run &run, const char *name)
{
    auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
}

} // namespace

// Rows pile up in rows_ over all calls, because a pair can only be matched once both sides have
// run; Finalize does that.
void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // Zero iterations would also make the division below meaningless.
        if (run.error_occurred || run.iterations == 0)
            continue;
        // With repetitions only the median stands for the benchmark.
        if (run.repetitions > 1 && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"))
            continue;
        // "group/impl/more" puts "more" into the group: ours and the peers share it.
        const std::string &fn = run.run_name.function_name;
        size_t slash = fn.find('/');
        if (slash == std::string::npos)
            continue;
        // For "utf8_validate/ky/ascii" slash is 13 and impl_end 16, so impl is the two characters
        // "ky" and the group becomes "utf8_validate/ascii".
        size_t impl_end = fn.find('/', slash + 1);
        Row row;
        row.group = fn.substr(0, slash);
        row.impl = fn.substr(slash + 1, impl_end == std::string::npos ? std::string::npos : impl_end - slash - 1);
        if (impl_end != std::string::npos)
            row.group += fn.substr(impl_end);
        // Size and thread count join the group, so 4096 bytes is never set against 1048576, nor
        // one thread against four.
        for (const std::string *part : {&run.run_name.args, &run.run_name.threads})
            if (!part->empty())
                row.group += "/" + *part;
        // UseRealTime fills time_type. The accumulated times are totals over the iterations, hence
        // the division.
        bool real = !run.run_name.time_type.empty();
        double total = real ? run.real_accumulated_time : run.cpu_accumulated_time;
        row.seconds_per_op = total / static_cast<double>(run.iterations);
        row.rate = counter(run, "bytes_per_second");
        // Bytes win over items; with neither counter the rate stays 0.
        row.bytes = row.rate > 0;
        if (!row.bytes)
            row.rate = counter(run, "items_per_second");
        rows_.push_back(row);
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream &out = GetOutputStream();
    char line[256];
    out << "\nSide by side (ratio = ky time / peer time; above 1 ky is slower, below 1 faster)\n";
    snprintf(line, sizeof line, "%-34s %-12s %10s %13s   %-13s %10s %13s %7s\n", "group", "ours", "time",
             "rate", "peer", "time", "rate", "ratio");
    out << line;
    // The walk starts from our rows, so a group holding only peers gets no line in the table.
    for (const Row &ours : rows_) {
        if (!is_ours(ours.impl))
            continue;
        bool paired = false;
        // Every peer of the group gets its own line: 2 us for ours against 4 us for the peer
        // prints 0.50.
        for (const Row &peer : rows_) {
            if (peer.group != ours.group || is_ours(peer.impl))
                continue;
            paired = true;
            snprintf(line, sizeof line, "%-34s %-12s %10s %13s   %-13s %10s %13s %7.2f\n", ours.group.c_str(),
                     ours.impl.c_str(), format_time(ours.seconds_per_op).c_str(),
                     format_rate(ours.rate, ours.bytes).c_str(), peer.impl.c_str(),
                     format_time(peer.seconds_per_op).c_str(), format_rate(peer.rate, peer.bytes).c_str(),
                     ours.seconds_per_op / peer.seconds_per_op);
            out << line;
        }
        // Keeps our result in the table when its peers were not built or were filtered out, as for
        // "utf8_validate/ky" without utfcpp.
        if (!paired) {
            snprintf(line, sizeof line, "%-34s %-12s %10s %13s   %-10s\n", ours.group.c_str(), ours.impl.c_str(),
                     format_time(ours.seconds_per_op).c_str(), format_rate(ours.rate, ours.bytes).c_str(),
                     "(no peer)");
            out << line;
        }
    }
    out.flush();
}

} // namespace kybench
