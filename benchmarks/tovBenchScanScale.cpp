// The scan table: tov's checked scan, the raw unchecked loader loop and Qt's checked loader on
// the same generated modules at several sizes, each run in a fresh child process, the sides
// interleaved, with medians, the loader's list layout, and unloading against the dlclose loop.
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>

#include "tovBenchBoostSide.h"
#include "tovBenchChildProcess.h"
#include "tovBenchQtSide.h"
#include "tovBenchmarks.h"

using namespace TOV;

namespace Bench {

namespace {

// ---- The children: each side from the moment its folder is chosen --------------------------

// The whole folder through the server (inspection included), then UnloadAllPlugins, timed apart.
int ChildScanTov(const std::string& strFolder)
{
    // Taken before the clock starts, so walking the loader's list costs the scan nothing; the
    // later counts subtract it to leave what the scan itself added.
    const std::size_t objectsBefore = CountLoadedObjects();
    // Building the server falls inside the timed stretch, as opening the folder and growing the
    // vector do in ChildScanRaw.
    const auto start = std::chrono::steady_clock::now();
    auto* pServer = new tvcPluginServer; // never destroyed: the process ends instead
    const std::int32_t lLoaded = pServer->LoadAllPlugins(strFolder, "*.so", nullptr);
    const double seconds = SecondsSince(start);
    // Both list figures have to be read here, between the two timers: later the modules are
    // unloaded, and inside a timer the reading would count as scan or unload time.
    const std::size_t objects = CountLoadedObjects() - objectsBefore;
    const double equalStrides = EqualStridePercent();
    const auto unloadStart = std::chrono::steady_clock::now();
    pServer->UnloadAllPlugins(nullptr);
    const double unloadSeconds = SecondsSince(unloadStart);
    // The words before the numbers are the keys MeasureRow looks up with ChildValue, so a renamed
    // key must change there too. The objects are counted once more for "left", which is 0 when
    // unloading brought the loader's list back to its starting length.
    std::printf("seconds %.9f\nloaded %d\nobjects %zu\nequal_strides %.1f\nunload_seconds %.9f\nleft %zu\n",
                seconds, lLoaded, objects, equalStrides, unloadSeconds, CountLoadedObjects() - objectsBefore);
    return 0;
}

// The loop a host writes without the library: list, match, dlopen, the four entry points and
// tovInitialize, no checks; then tovShutdown and dlclose of each in the order it was loaded,
// as UnloadAllPlugins releases them.
int ChildScanRaw(const std::string& strFolder)
{
    // What the unload loop needs of each module. The shutdown address is looked up during the
    // scan, so the timed unloading holds no dlsym calls.
    struct Loaded {
        void* hModule;
        tovShutdownFunc pfnShutdown;
    };
    const std::size_t objectsBefore = CountLoadedObjects();
    const auto start = std::chrono::steady_clock::now();
    std::vector<Loaded> vecModules;
    // One argument object serves every tovInitialize and tovShutdown call, so building it is paid
    // for once.
    tvcPluginArgs args;
    int loaded = 0;
    // A folder that cannot be opened is no error here: the child still prints its keys, with 0
    // loaded, and MeasureRow marks the side incomplete because the count differs from the row's
    // modules.
    if (DIR* pDir = opendir(strFolder.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) {
            // fnmatch answers 0 for a match. The pattern also drops the "." and ".." entries that
            // readdir returns.
            if (fnmatch("*.so", pEntry->d_name, 0) != 0)
                continue;
            const std::string strPath = strFolder + "/" + pEntry->d_name;
            // RTLD_NOW resolves all function symbols during the call, so that work is part of the
            // measured time. RTLD_LOCAL keeps a module's symbols out of the lookup for modules
            // loaded later, which matters as the copies all export the same names.
            void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (hModule == nullptr)
                continue;
            auto pfnInitialize = reinterpret_cast<tovInitializeFunc>(dlsym(hModule, tovInitializeName));
            // These two entry points are looked up but not called; handing the results to
            // DoNotOptimize makes them count as used.
            for (const char* pszName : {tovGetInfoName, tovRunName})
                benchmark::DoNotOptimize(dlsym(hModule, pszName));
            // Recorded before tovInitialize is tried, so vecModules holds every module that dlopen
            // opened, while "loaded" counts those that also initialised. The unload loop therefore
            // closes the ones that did not initialise as well.
            vecModules.push_back({hModule, reinterpret_cast<tovShutdownFunc>(dlsym(hModule, tovShutdownName))});
            if (pfnInitialize != nullptr && pfnInitialize(&args))
                ++loaded;
        }
        closedir(pDir);
    }
    const double seconds = SecondsSince(start);
    const std::size_t objects = CountLoadedObjects() - objectsBefore;
    const double equalStrides = EqualStridePercent();
    const auto unloadStart = std::chrono::steady_clock::now();
    // tovShutdown has to come before dlclose of the same module: its code lies in that module, and
    // the stored pointer is no longer valid once the module is unmapped.
    for (const Loaded& module : vecModules) {
        if (module.pfnShutdown != nullptr)
            module.pfnShutdown(&args);
        dlclose(module.hModule);
    }
    const double unloadSeconds = SecondsSince(unloadStart);
    // The same keys as ChildScanTov prints, so that MeasureRow can read both outputs with the same
    // code.
    std::printf("seconds %.9f\nloaded %d\nobjects %zu\nequal_strides %.1f\nunload_seconds %.9f\nleft %zu\n",
                seconds, loaded, objects, equalStrides, unloadSeconds, CountLoadedObjects() - objectsBefore);
    return 0;
}

// The mappings one module adds to a process of this program, to know which sizes fit.
int ChildMappings(const std::string& strModule)
{
    // The module stays open until the process ends, so the second count sees it. The difference
    // also includes libraries that the module pulled in and the process did not have yet, which
    // makes the figure for one module a high estimate for many.
    const std::size_t before = CountMappings();
    // Nothing is printed on failure, so the parent finds no mappings figure above zero, makes no
    // copies and reports the sizes as skipped.
    if (dlopen(strModule.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
        return 1;
    std::printf("maps_base %zu\nmaps_per_module %zu\n", before, CountMappings() - before);
    return 0;
}

// ---- The table ------------------------------------------------------------------------------

enum Side { kTov, kRaw, kQt, kBoost, kSides };
// Indexed by Side, like kSideName below, so the order of both must follow the enum. Each string
// must also be one that RunScanChild compares against. kSides is the number of sides and not a
// side itself.
const char* const kSideMode[kSides] = {"scan-tov", "scan-raw", "scan-qt", "scan-boost"};
const char* const kSideName[kSides] = {"tov", "raw", "Qt", "Boost.DLL"};

// The samples of one side at one size.
struct Samples {
    // In seconds, one entry for each child that reported a time; a failed run adds nothing, so
    // there can be fewer entries than samples asked for.
    std::vector<double> vecSeconds;
    // Stays empty for a side whose child prints no "unload_seconds", as ChildScanQt does.
    std::vector<double> vecUnloadSeconds;
    // The figure of the latest successful sample, not a median; a negative value is printed as
    // "-".
    double equalStrides = -1;
    bool bComplete = true; // every sample loaded every module, each mapped of its own

    // Takes its values by copy because sorting reorders them. An odd count gives the middle value,
    // an even one the mean of the two middle ones: {3, 1, 2} gives 2 and {4, 1, 3, 2} gives 2.5.
    // The -1 for no values is what MedianRatio and WriteData take as not measured.
    static double Median(std::vector<double> vecValues)
    {
        if (vecValues.empty())
            return -1;
        std::sort(vecValues.begin(), vecValues.end());
        const std::size_t middle = vecValues.size() / 2;
        return vecValues.size() % 2 == 1 ? vecValues[middle] : (vecValues[middle - 1] + vecValues[middle]) / 2;
    }
    static double Min(const std::vector<double>& vecValues)
    {
        return vecValues.empty() ? -1 : *std::min_element(vecValues.begin(), vecValues.end());
    }
};

// One size of the table. When strSkipped is set, the sides keep their empty defaults, so each
// ratio worked out from the row comes out as missing.
struct Row {
    int modules = 0;
    int qtLoadHints = -1; // QLibrary::LoadHints of Qt's loader, as it reported them
    std::string strSkipped; // why the size was not measured; empty when it was
    Samples sides[kSides];
};

// One line of the goals table: tov's median divided by that of "against" may be at most "ratio",
// for the scan or, with bUnload, for the unloading. It is judged when "modules" is among the sizes
// measured in this run.
struct Goal {
    const char* pszMeasure;
    int modules;
    Side against;
    bool bUnload;
    double ratio;
};
// The most tov may cost, in times the other side's median.
const Goal kGoals[] = {
    {"checked scan vs raw unchecked loop", 1000, kRaw, false, 1.10},
    {"checked scan vs raw unchecked loop", 5000, kRaw, false, 1.10},
    {"checked scan vs raw unchecked loop", 10000, kRaw, false, 1.10},
    {"checked scan vs raw unchecked loop", 20000, kRaw, false, 1.10},
    {"checked scan vs Boost.DLL (unchecked)", 1000, kBoost, false, 1.10},
    {"checked scan vs Boost.DLL (unchecked)", 5000, kBoost, false, 1.10},
    {"checked scan vs Boost.DLL (unchecked)", 10000, kBoost, false, 1.10},
    {"checked scan vs Boost.DLL (unchecked)", 20000, kBoost, false, 1.10},
    {"checked scan vs Qt's checked loader", 1000, kQt, false, 0.80},
    {"checked scan vs Qt's checked loader", 5000, kQt, false, 0.80},
    {"checked scan vs Qt's checked loader", 10000, kQt, false, 0.80},
    {"checked scan vs Qt's checked loader", 20000, kQt, false, 0.80},
    {"UnloadAllPlugins vs tovShutdown + dlclose loop", 10000, kRaw, true, 1.05},
};

// Commas go in from the right, so an insertion does not shift the places still to come. For
// 1234567 the first goes in at 4, giving "1234,567", and the next at 1, giving "1,234,567"; 999
// starts at 0 and stays as it is.
std::string Thousands(long value)
{
    std::string strDigits = std::to_string(value);
    for (int i = static_cast<int>(strDigits.size()) - 3; i > 0; i -= 3)
        strDigits.insert(static_cast<std::size_t>(i), ",");
    return strDigits;
}

// The first three fields of the file, kept as text because they are just printed. ReportScanScale
// shows them before and after the measuring, so a reader can see whether other work was running.
std::string LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string strOne, strFive, strFifteen;
    loadavg >> strOne >> strFive >> strFifteen;
    return strOne + " " + strFive + " " + strFifteen;
}

// When the file cannot be opened, the value stays -1, which the size check in ReportScanScale
// takes as no known limit.
long MaxMapCount()
{
    std::ifstream maxMaps("/proc/sys/vm/max_map_count");
    long value = -1;
    maxMaps >> value;
    return value;
}

// "median (min-max)" in milliseconds, or "-": the spread shows how noisy the machine was.
std::string MedianAndMin(const std::vector<double>& vecSeconds)
{
    // Needed before the max_element below, whose result may not be dereferenced for an empty
    // vector.
    if (vecSeconds.empty())
        return "-";
    char szText[96];
    // The factor 1e3 turns seconds into milliseconds: samples of 0.010, 0.012 and 0.020 give "12.0
    // (10.0-20.0)".
    std::snprintf(szText, sizeof szText, "%.1f (%.1f-%.1f)", Samples::Median(vecSeconds) * 1e3,
                  Samples::Min(vecSeconds) * 1e3,
                  *std::max_element(vecSeconds.begin(), vecSeconds.end()) * 1e3);
    return szText;
}

// Zero or less on either side means missing and gives "-". PrintTable passes a finished ratio with
// a denominator of 1, using this just for the two decimals and the dash.
std::string Ratio(double numerator, double denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return "-";
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.2f", numerator / denominator);
    return szText;
}

// The ratio of tov's median to the other side's, or -1 when either is missing.
double MedianRatio(const Row& row, Side against, bool bUnload)
{
    const auto& tov = bUnload ? row.sides[kTov].vecUnloadSeconds : row.sides[kTov].vecSeconds;
    const auto& other = bUnload ? row.sides[against].vecUnloadSeconds : row.sides[against].vecSeconds;
    const double tovMedian = Samples::Median(tov);
    const double otherMedian = Samples::Median(other);
    // A median of 0 counts as missing too, which also rules out a division by zero.
    return tovMedian > 0 && otherMedian > 0 ? tovMedian / otherMedian : -1;
}

// One folder per size, of links to the first copies: every size loads the same files.
std::string MakeSizeFolder(const std::string& strCopies, int modules)
{
    // The folder lies inside strCopies, so removing strCopies at the end takes the links with it.
    // create_symlink throws when a name is already there, so a size can be linked once per set of
    // copies.
    const std::filesystem::path links = std::filesystem::path(strCopies) / ("links" + std::to_string(modules));
    std::filesystem::create_directory(links);
    for (int i = 0; i < modules; ++i) {
        char szName[32];
        // The name pattern has to match the files that GenerateModules made, as it names both the
        // link and its target. A relative target would be resolved from the links folder, so
        // strCopies has to be an absolute path.
        std::snprintf(szName, sizeof szName, "m%05d.so", i);
        std::filesystem::create_symlink(std::filesystem::path(strCopies) / szName, links / szName);
    }
    return links.string();
}

// Whether a side is measured: Qt's only on the program's own Qt module, Boost.DLL's where built.
bool SideMeasured(int side, bool bQt)
{
    return (side != kQt || bQt) && (side != kBoost || BoostSideBuilt());
}

void MeasureRow(Row& row, const std::string& strFolder, int samples, bool bQt)
{
    // One untimed scan first, so that no side's first sample pays for the folder's links and the
    // files' pages coming into the caches; then each sample begins with the next side, so that
    // none always runs first after another side's process has ended.
    RunChild(std::string("--tov-child=") + kSideMode[kRaw] + " '" + strFolder + "'");
    for (int sample = 0; sample < samples; ++sample) {
        for (int turn = 0; turn < kSides; ++turn) {
            // With four sides, sample 0 runs tov, raw, Qt, Boost.DLL, sample 1 runs raw, Qt,
            // Boost.DLL, tov, and sample 4 begins with tov again. Sides that are not measured are
            // passed over without changing the order of the rest.
            const int side = (sample + turn) % kSides;
            if (!SideMeasured(side, bQt))
                continue;
            const std::string strOutput = RunChild(std::string("--tov-child=") + kSideMode[side] + " '" + strFolder + "'");
            Samples& samplesOf = row.sides[side];
            const double seconds = ChildValue(strOutput, "seconds");
            // A negative value stands for a child that reported no time. The run is left out of
            // the median, but the side is marked so that PrintTable warns about it.
            if (seconds < 0) {
                samplesOf.bComplete = false;
                continue;
            }
            samplesOf.vecSeconds.push_back(seconds);
            // Optional, unlike "seconds": its absence does not make the sample incomplete.
            const double unloadSeconds = ChildValue(strOutput, "unload_seconds");
            if (unloadSeconds >= 0)
                samplesOf.vecUnloadSeconds.push_back(unloadSeconds);
            samplesOf.equalStrides = ChildValue(strOutput, "equal_strides");
            if (side == kQt)
                row.qtLoadHints = static_cast<int>(ChildValue(strOutput, "load_hints"));
            // The loaded count alone is not enough. Two links that led to the same file would both
            // load, yet the loader would keep one object for them, so 1,000 loaded with 999
            // objects is caught here. An extra library pulled in by the modules also makes the
            // counts differ.
            if (ChildValue(strOutput, "loaded") != row.modules || ChildValue(strOutput, "objects") != row.modules)
                samplesOf.bComplete = false;
        }
    }
}

void PrintTable(const std::vector<Row>& rows, bool bQt)
{
    // The header, the rule below it, the skipped row and the full row must all have the same
    // thirteen columns, so a new column means changing four format strings.
    std::printf("| modules | tov ms | raw ms | Qt ms | Boost.DLL ms | us/module tov / raw / Qt / Boost | tov/raw "
                "| tov/Qt | tov/Boost | equal strides %% tov / raw / Qt / Boost | UnloadAllPlugins ms | dlclose loop ms "
                "| unload tov/dlclose |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        if (!row.strSkipped.empty()) {
            std::printf("| %s | skipped: %s | | | | | | | | | | | |\n", Thousands(row.modules).c_str(),
                        row.strSkipped.c_str());
            continue;
        }
        std::string strPerModule;
        std::string strStrides;
        // Builds the two cells that hold all sides at once, such as "12.0 / 11.5 / - / 11.9". A
        // side without samples still gets its dash, so the positions keep matching the header.
        for (int side = 0; side < kSides; ++side) {
            const Samples& samples = row.sides[side];
            char szText[32] = "-";
            // Seconds for the whole folder become microseconds per module: a median of 2.5 s over
            // 1,000 modules is 2500.0.
            if (!samples.vecSeconds.empty())
                std::snprintf(szText, sizeof szText, "%.1f", Samples::Median(samples.vecSeconds) * 1e6 / row.modules);
            strPerModule += (side > 0 ? " / " : "") + std::string(szText);
            std::snprintf(szText, sizeof szText, "%.1f", samples.equalStrides);
            strStrides += (side > 0 ? " / " : "") + std::string(samples.equalStrides >= 0 ? szText : "-");
        }
        // The strings behind these c_str() calls are temporaries that live until the end of the
        // whole printf statement, so the pointers are valid while it prints. Storing one of them
        // in a variable first would leave it dangling.
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", Thousands(row.modules).c_str(),
                    MedianAndMin(row.sides[kTov].vecSeconds).c_str(), MedianAndMin(row.sides[kRaw].vecSeconds).c_str(),
                    bQt ? MedianAndMin(row.sides[kQt].vecSeconds).c_str() : "-",
                    MedianAndMin(row.sides[kBoost].vecSeconds).c_str(), strPerModule.c_str(),
                    Ratio(MedianRatio(row, kRaw, false), 1).c_str(), Ratio(MedianRatio(row, kQt, false), 1).c_str(),
                    Ratio(MedianRatio(row, kBoost, false), 1).c_str(), strStrides.c_str(),
                    MedianAndMin(row.sides[kTov].vecUnloadSeconds).c_str(),
                    MedianAndMin(row.sides[kRaw].vecUnloadSeconds).c_str(),
                    Ratio(MedianRatio(row, kRaw, true), 1).c_str());
    }
    // A second pass, so that the warnings come after the finished table and do not split it.
    for (const Row& row : rows)
        for (int side = 0; side < kSides; ++side)
            if (row.strSkipped.empty() && SideMeasured(side, bQt) && !row.sides[side].bComplete)
                std::printf("WARNING: at %s modules a %s sample did not load every module as a module of its own\n",
                            Thousands(row.modules).c_str(), kSideName[side]);
}

void PrintGoals(const std::vector<Row>& rows)
{
    std::printf("\n| goal (ratio of medians) | modules | goal | reached |\n|---|---|---|---|\n");
    for (const Goal& goal : kGoals) {
        // Matches by exact size, so a goal for a size that was not asked for finds no row. Such a
        // goal and one whose row was skipped both end with -1 and read "not measured".
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.modules == goal.modules; });
        const double ratio = row != rows.end() ? MedianRatio(*row, goal.against, goal.bUnload) : -1;
        char szReached[64] = "not measured";
        // The verdict uses the unrounded ratio: 1.104 against a goal of 1.10 prints as "1.10 NOT
        // met".
        if (ratio > 0)
            std::snprintf(szReached, sizeof szReached, "%.2f %s", ratio, ratio <= goal.ratio ? "met" : "NOT met");
        std::printf("| %s | %s | <= %.2f | %s |\n", goal.pszMeasure, Thousands(goal.modules).c_str(), goal.ratio,
                    szReached);
    }
}

// Cost per module (us, medians) per size and side, for the picture scripts/bench.sh draws.
void WriteData(const std::vector<Row>& rows, const std::string& strFile)
{
    // Opening the stream empties an existing file, which is why main gives the second table a file
    // of its own.
    std::ofstream data(strFile);
    data << "# modules  tov_us_per_module  raw_us_per_module  qt_us_per_module  boost_us_per_module  (medians; - : not "
            "measured)\n";
    for (const Row& row : rows) {
        if (!row.strSkipped.empty())
            continue;
        data << row.modules;
        // Goes through the sides in enum order, which the column names in the header line above
        // must follow. A missing side is written as "-" so that later columns keep their place.
        for (const Samples& samples : row.sides) {
            const double median = Samples::Median(samples.vecSeconds);
            data << "  ";
            if (median > 0)
                data << median * 1e6 / row.modules;
            else
                data << "-";
        }
        data << "\n";
    }
}

} // namespace

// The path is a macro set by the build. main hands it to ReportScanScale as strModule for the
// second table, which thereby runs without Qt's side.
std::string PlainModule()
{
    return BMNOOP_PATH;
}

// Answers -1 for a mode or argument count that is not its own; main then goes on as an ordinary
// run. Any other answer becomes the exit code of the process, so a child function must not return
// -1 itself.
int RunScanChild(const std::string& strMode, int argc, char** argv)
{
    // main has already taken "--tov-child=" out of the arguments, which leaves the program's name
    // and one path.
    if (argc != 2)
        return -1;
    if (strMode == "scan-tov")
        return ChildScanTov(argv[1]);
    if (strMode == "scan-raw")
        return ChildScanRaw(argv[1]);
    if (strMode == "scan-qt")
        return ChildScanQt(argv[1]);
    if (strMode == "scan-boost")
        return ChildScanBoost(argv[1]);
    if (strMode == "mappings")
        return ChildMappings(argv[1]);
    return -1;
}

void ReportScanScale(const std::vector<int>& vecSizes, const std::vector<int>& vecSamples,
                     const std::string& strDataFile, const std::string& strModule)
{
    // SizesOf drops entries that are not positive numbers, so a list without a usable number ends
    // here too, with no table printed.
    if (vecSizes.empty() || vecSamples.empty())
        return;
    // The samples of the size at position i: the list's entry i, its last one beyond it.
    const auto samplesAt = [&](std::size_t i) { return std::max(1, vecSamples[std::min(i, vecSamples.size() - 1)]); };
    // For the heading: sizes 1000, 5000 and 10000 with samples 5 and 3 give "5 at 1,000, 3 at
    // 5,000, 3 at 10,000".
    std::string strSamples;
    for (std::size_t i = 0; i < vecSizes.size(); ++i)
        strSamples += (i > 0 ? ", " : "") + std::to_string(samplesAt(i)) + " at " + Thousands(vecSizes[i]);
    // Qt's side loads only the module built as a Qt plug-in.
    const std::string strScanModule = strModule.empty() ? std::string(BMSCALE_PATH) : strModule;
    const bool bQt = QtSideBuilt() && strModule.empty();
    const long maxMaps = MaxMapCount();
    // Measured in a child, so that the base is that of a fresh process like the ones that will
    // scan, and the module does not stay loaded in this one.
    const std::string strMappings = RunChild("--tov-child=mappings '" + strScanModule + "'");
    const double mapsBase = ChildValue(strMappings, "maps_base");
    const double mapsPerModule = ChildValue(strMappings, "maps_per_module");

    const std::time_t now = std::time(nullptr);
    char szDate[32];
    std::strftime(szDate, sizeof szDate, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("\nScan, inspect, load and initialise every module of a folder: tov's LoadAllPlugins, the raw "
                "unchecked loop (readdir, fnmatch, dlopen, dlsym, tovInitialize)%s%s. Each sample a fresh process, "
                "the sides interleaved (after one untimed scan, each sample starting with the next side), "
                "samples per size: %s; median (min-max); every timer starts when the folder is chosen, before it is "
                "listed. Module: %s, separate copies.\n",
                bQt ? ", Qt's checked loader (QDir, then QPluginLoader metaData() and load() per file)" : "",
                BoostSideBuilt() ? ", Boost.DLL unchecked (a directory_iterator, then shared_library with rtld_now "
                                   "and the entry points per file)"
                                 : "",
                strSamples.c_str(), std::filesystem::path(strScanModule).filename().c_str());
    if (!QtSideBuilt())
        std::printf("Qt 6 Core was not found when this program was built: the Qt column is left out.\n");
    if (!BoostSideBuilt())
        std::printf("Boost's filesystem library was not found when this program was built: the Boost.DLL column "
                    "is left out.\n");
    else if (!bQt)
        std::printf("Another module than the program's own Qt plug-in: the Qt column is left out.\n");
    std::printf("Run %s, %u usable cores, load average at the start %s, vm.max_map_count %s, %.0f mappings per module\n\n",
                szDate, UsableCores(), LoadAverage().c_str(), Thousands(maxMaps).c_str(),
                mapsPerModule);
    // Pushes the heading out before the long measuring starts; with stdout sent to a file it could
    // otherwise sit in the buffer until much later.
    std::fflush(stdout);

    // Only as many copies as the largest size that fits the limit needs.
    const auto fits = [&](int modules) { return maxMaps <= 0 || mapsBase + mapsPerModule * modules <= maxMaps; };
    int largest = 0;
    for (const int modules : vecSizes)
        if (fits(modules))
            largest = std::max(largest, modules);
    // An empty string means there are no copies, either because the mappings child failed or
    // because no size fits; the loop below then gives each row a reason instead of measuring it.
    const std::string strCopies = mapsPerModule > 0 && largest > 0 ? GenerateModules(strScanModule, largest) : "";
    // The fresh copies written out before the first sample, not during it.
    sync();
    std::vector<Row> rows;
    for (std::size_t i = 0; i < vecSizes.size(); ++i) {
        const int modules = vecSizes[i];
        Row row;
        row.modules = modules;
        // The limit is checked first, so a size that is too large reports that as its reason even
        // when no copies were made.
        if (!fits(modules))
            row.strSkipped = "needs about " + Thousands(static_cast<long>(mapsBase + mapsPerModule * modules)) +
                             " mappings, vm.max_map_count is " + Thousands(maxMaps);
        else if (strCopies.empty())
            row.strSkipped = "the modules could not be made or loaded";
        else
            MeasureRow(row, MakeSizeFolder(strCopies, modules), samplesAt(i), bQt);
        rows.push_back(row);
    }
    if (!strCopies.empty())
        std::filesystem::remove_all(strCopies);

    PrintTable(rows, bQt);
    std::printf("\nLoad average at the end: %s\n", LoadAverage().c_str());
    // ChildScanQt sets no hints of its own, so the first row that has them speaks for all. Rows
    // without a Qt sample keep -1 and are passed over.
    for (const Row& row : rows)
        if (row.qtLoadHints >= 0) {
            // ResolveAllSymbolsHint (1) is what binds every symbol at load, as tov and the raw loop do.
            std::printf("Qt's loader used its default load hints (%d): symbols bound %s.\n", row.qtLoadHints,
                        (row.qtLoadHints & 1) != 0 ? "at load, as tov and the raw loop do"
                                                   : "lazily, where tov and the raw loop bind all at load (RTLD_NOW)");
            break;
        }
    PrintGoals(rows);
    std::fflush(stdout);
    // Skipped when no file was named, as the scan's data option is empty by default.
    if (!strDataFile.empty())
        WriteData(rows, strDataFile);
}

} // namespace Bench
