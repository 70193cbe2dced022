// What the runs in child processes share: generated folders of modules, starting this program
// as a child and reading its answers, and the layout probe of the loader's list.
#ifndef TOV_BENCHMARKS_TOVBENCHCHILDPROCESS_H
#define TOV_BENCHMARKS_TOVBENCHCHILDPROCESS_H

#include <chrono>
#include <string>

namespace Bench {

// Copies strModule count times into a new folder under the system's temporary folder, as
// m00000.so, m00001.so, ...: separate files, so that the loader maps each one of its own.
// Answers the folder, or "" when it could not be made.
std::string GenerateModules(const std::string& strModule, int count);

// Runs this program as a child with the given arguments (already quoted for the shell) and
// answers its standard output.
std::string RunChild(const std::string& strArguments);

// The value after "key " at the start of a line of a child's output, or -1.
double ChildValue(const std::string& strOutput, const std::string& strKey);

double SecondsSince(std::chrono::steady_clock::time_point start);

// The layout of the loader's list of modules, without timing noise: the share (in per cent)
// of neighbouring entries whose distance in memory is the most common distance. The loader
// walks that list at every load; heap blocks allocated between two loads break the regular
// stride of its entries and slow those walks. -1 when the list cannot be read.
double EqualStridePercent();

// The entries of the loader's list of loaded objects.
std::size_t CountLoadedObjects();

// The lines of /proc/self/maps: the mappings of this process.
std::size_t CountMappings();

// The cores this process may run on (taskset narrows them), not the machine's.
unsigned UsableCores();

} // namespace Bench

#endif
