// RatioReporter: the console reporter of the benchmark program, ending with the table of the
// ratios of every tov measure to its raw equivalent.
#ifndef TOV_BENCHMARKS_TOVRATIOREPORTER_H
#define TOV_BENCHMARKS_TOVRATIOREPORTER_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace Bench {

// Prints as the console reporter does, keeps the time per call (for many threads: of the
// total throughput) of every pair, and prints the ratios at the end. With repetitions the
// median counts.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Entry {
        double tov = 0;
        double raw = 0;
    };

    static std::string Format(double seconds);

    std::map<std::string, Entry> m_mapEntries;
};

} // namespace Bench

#endif
