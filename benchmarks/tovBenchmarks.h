// The library's benchmark program in one file per job: the pairs measured side by side in this
// process (tovBenchPairs.cpp), the runs in child processes (tovBenchChildRuns.cpp), the scan
// table against the raw loader loop and Qt (tovBenchScanScale.cpp) and the table of ratios
// (tovRatioReporter.h); tovBenchmarks.cpp puts them together.
#ifndef TOV_BENCHMARKS_TOVBENCHMARKS_H
#define TOV_BENCHMARKS_TOVBENCHMARKS_H

#include <string>
#include <vector>

namespace Bench {

// The plug-in, the servers and the raw equivalents that the pairs share, made before any
// benchmark runs and released after the last one; lThreadCalls: the calls each thread makes
// per side in the many-thread pairs.
void SetUpPairs(long lThreadCalls);
void TearDownPairs();

// In a child process this program was started as: runs the child's job named strMode on its
// arguments (argv[1]...) and answers its exit code; -1 when strMode names no child's job.
int RunAsChild(const std::string& strMode, int argc, char** argv);
// The same for the children of the scan table; -1 when strMode names none of them.
int RunScanChild(const std::string& strMode, int argc, char** argv);
// The folders of nModules generated modules that the child runs scan, and this program's
// own file to start them from; removed again by TearDownChildRuns.
void SetUpChildRuns(int nModules);
void TearDownChildRuns();
// The cost of one loaded module, and every operation of one server with nScale modules.
void ReportAtScale(int nScale);
// The scan table at each size of vecSizes, vecSamples[i] fresh processes per side at size i
// (its last entry for the sizes beyond it); writes the cost per module of each side to
// strDataFile unless it is empty. strModule: the module copied for every size, empty for the
// program's own (a tov plug-in and a Qt plug-in at once).
void ReportScanScale(const std::vector<int>& vecSizes, const std::vector<int>& vecSamples,
                     const std::string& strDataFile, const std::string& strModule);
// The plain no-op module (no Qt in it), for a second table.
std::string PlainModule();

} // namespace Bench

#endif
