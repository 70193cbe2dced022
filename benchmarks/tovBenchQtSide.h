// Qt's checked loader as the third side of the scan table: built only where Qt 6 Core was
// found (tovBenchQtSide.cpp), else a stand-in that says it is missing (tovBenchQtAbsent.cpp).
#ifndef TOV_BENCHMARKS_TOVBENCHQTSIDE_H
#define TOV_BENCHMARKS_TOVBENCHQTSIDE_H

#include <string>

namespace Bench {

// Whether this program was built with Qt's side.
bool QtSideBuilt();

// In the child: every "*.so" of strFolder through QPluginLoader, its metadata read, then
// loaded, as a host of Qt plug-ins writes it; prints the time from before the folder is
// listed ("seconds"), the modules loaded and the loader's list layout. Answers the exit code.
int ChildScanQt(const std::string& strFolder);

} // namespace Bench

#endif
