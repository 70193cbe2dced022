// The stand-in for Boost.DLL's side of the scan table where Boost was not found at build time.
#include <cstdio>

#include "tovBenchBoostSide.h"

namespace Bench {

bool BoostSideBuilt()
{
    return false;
}

int ChildScanBoost(const std::string&)
{
    std::fprintf(stderr, "this program was built without Boost.DLL\n");
    return 1;
}

} // namespace Bench
