// What the runs in child processes share: generated module folders, child processes of this
// program, and the layout probe of the loader's list (glibc's link_map).
#include "tovBenchChildProcess.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace Bench {

// Prepares folders of module copies, runs this same executable as a child, picks numbers out of
// its printed lines and measures the calling process. Callers make a folder, pass it to RunChild,
// read figures with ChildValue and then remove the folder themselves. The probes of loaded objects
// both walk the link_map chain from the same first entry.
std::string GenerateModules(const std::string& strModule, int count)
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "tovBench.XXXXXX").string();
    // mkdtemp replaces the X's in place, so strTemplate becomes the new folder's path.
    if (mkdtemp(strTemplate.data()) == nullptr)
        return std::string();
    for (int i = 0; i < count; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "m%05d.so", i);
        std::filesystem::copy_file(strModule, std::filesystem::path(strTemplate) / szName);
    }
    return strTemplate;
}

std::string RunChild(const std::string& strArguments)
{
    // Resolved here because the shell started by popen would see itself under /proc/self/exe.
    static const std::string strSelf = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string strCommand = "'" + strSelf + "' " + strArguments;
    std::string strOutput;
    if (FILE* pPipe = popen(strCommand.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0)
            strOutput.append(buffer, read);
        // The exit status is dropped; callers notice a failed child by its absent keys.
        pclose(pPipe);
    }
    return strOutput;
}

double ChildValue(const std::string& strOutput, const std::string& strKey)
{
    std::istringstream lines(strOutput);
    std::string strLine;
    while (std::getline(lines, strLine))
        if (strLine.rfind(strKey + " ", 0) == 0)
            return std::atof(strLine.c_str() + strKey.size() + 1);
    return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// The first entry of the loader's list, or null.
link_map* FirstLoadedObject()
{
    link_map* pMap = nullptr;
    // A null name gives the main program's handle, whose link_map heads the list.
    void* hSelf = dlopen(nullptr, RTLD_NOW);
    return hSelf != nullptr && dlinfo(hSelf, RTLD_DI_LINKMAP, &pMap) == 0 ? pMap : nullptr;
}

} // namespace

double EqualStridePercent()
{
    link_map* pMap = FirstLoadedObject();
    if (pMap == nullptr)
        return -1;
    std::map<std::intptr_t, int> mapStrides;
    int neighbours = 0;
    for (; pMap != nullptr && pMap->l_next != nullptr; pMap = pMap->l_next, ++neighbours)
        ++mapStrides[reinterpret_cast<std::intptr_t>(pMap->l_next) - reinterpret_cast<std::intptr_t>(pMap)];
    int most = 0;
    for (const auto& stride : mapStrides)
        most = std::max(most, stride.second);
    // A single entry has no neighbours, hence -1 instead of a division by zero.
    return neighbours > 0 ? 100.0 * most / neighbours : -1;
}

std::size_t CountLoadedObjects()
{
    std::size_t count = 0;
    for (const link_map* pMap = FirstLoadedObject(); pMap != nullptr; pMap = pMap->l_next)
        ++count;
    return count;
}

std::size_t CountMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    std::string strLine;
    while (std::getline(maps, strLine))
        ++count;
    return count;
}

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

} // namespace Bench
