// Boost.DLL's side of the scan table: the loop a host that uses Boost.DLL writes, a directory
// listing and one shared_library per "*.so", on the same modules as the other sides.
#include "tovBenchBoostSide.h"

#include <chrono>
#include <cstdio>
#include <type_traits>
#include <vector>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginArgs.h>

#include "tovBenchChildProcess.h"

using namespace TOV;

namespace Bench {

// Times loading, then unloading, a folder's "*.so" files through Boost.DLL and prints the figures
// as "key value" lines, the form ChildValue parses. Loaded modules stay in a vector between the
// two timed phases, so the object count and the list layout are taken while they are still mapped
// and outside both timings.
bool BoostSideBuilt()
{
    return true;
}

int ChildScanBoost(const std::string& strFolder)
{
    using Entry = std::remove_pointer_t<tovInitializeFunc>;
    const std::size_t objectsBefore = CountLoadedObjects();
    const auto start = std::chrono::steady_clock::now();
    std::vector<boost::dll::shared_library> vecLibraries;
    TOV::tvcPluginArgs args;
    int loaded = 0;
    boost::system::error_code error;
    // The body reuses error for module loads, yet a failed load does not end the walk: continue
    // reaches increment, which resets error before the condition tests it.
    for (boost::filesystem::directory_iterator it(strFolder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".so")
            continue;
        boost::dll::shared_library library(it->path(), boost::dll::load_mode::rtld_now | boost::dll::load_mode::rtld_local,
                                           error);
        if (error || !library.has(tovInitializeName))
            continue;
        // The addresses are dropped; only the cost of looking them up counts.
        for (const char* pszName : {tovGetInfoName, tovRunName, tovShutdownName})
            if (library.has(pszName))
                library.get<void()>(pszName);
        if (library.get<Entry>(tovInitializeName)(&args))
            ++loaded;
        // Without this move the library's destructor would unload the module at the end of the
        // iteration. Modules whose tovInitialize answered false are kept too.
        vecLibraries.push_back(std::move(library));
    }
    const double seconds = SecondsSince(start);
    const std::size_t objects = CountLoadedObjects() - objectsBefore;
    const double equalStrides = EqualStridePercent();
    const auto unloadStart = std::chrono::steady_clock::now();
    for (boost::dll::shared_library& library : vecLibraries) {
        if (library.has(tovShutdownName))
            library.get<Entry>(tovShutdownName)(&args);
        library.unload();
    }
    const double unloadSeconds = SecondsSince(unloadStart);
    std::printf("seconds %.9f\nloaded %d\nobjects %zu\nequal_strides %.1f\nunload_seconds %.9f\nleft %zu\n", seconds,
                loaded, objects, equalStrides, unloadSeconds, CountLoadedObjects() - objectsBefore);
    return 0;
}

} // namespace Bench
