// Boost.DLL as a side of the scan table: built only where Boost's filesystem library was found
// (tovBenchBoostSide.cpp), else a stand-in that says it is missing (tovBenchBoostAbsent.cpp).
#ifndef TOV_BENCHMARKS_TOVBENCHBOOSTSIDE_H
#define TOV_BENCHMARKS_TOVBENCHBOOSTSIDE_H

#include <string>

namespace Bench {

// Whether this program was built with Boost.DLL's side.
bool BoostSideBuilt();

// In the child: every "*.so" of strFolder through boost::dll::shared_library (bound at load, as
// tov and the raw loop bind), its four entry points and tovInitialize, unchecked; then
// tovShutdown and the release of each. Prints what the other sides print; the exit code.
int ChildScanBoost(const std::string& strFolder);

} // namespace Bench

#endif
