// The stand-in for Qt's side of the scan table where Qt 6 Core was not found at build time.
#include <cstdio>

#include "tovBenchQtSide.h"

namespace Bench {

bool QtSideBuilt()
{
    return false;
}

int ChildScanQt(const std::string&)
{
    std::fprintf(stderr, "this program was built without Qt 6 Core\n");
    return 1;
}

} // namespace Bench
