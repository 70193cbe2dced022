// RatioReporter: keeps the time of every pair and of every tov and raw measure, and prints
// their ratios beside the goals at the end.
#include "tovRatioReporter.h"

#include "tovBenchChildProcess.h"

#include <cstdio>
#include <ostream>
#include <thread>

namespace Bench {

namespace {

struct Goal {
    const char* pszMeasure;
    double ratio; // the most tov may cost, in times the raw equivalent; 0: no goal
};
const Goal kGoals[] = {
    {"RunPlugin", 1.15},
    {"RunPlugin/threads:16", 1.1},
    {"RunPluginOwnServer/threads:16", 1.2},
    {"LockUnlock", 1.15},
    {"TryLockUnlock", 1.2},
    {"ScopedLock", 0},
    // A record copy at the cost of copying its members, and its own lock.
    {"RecordCopy", 1.15},
    {"GetSafedPluginInfo", 1.5},
    {"GetPluginInfo", 1.5},
    {"FirstGetAllPluginInfos1000", 1.01},
    // Describing from the notes against loading, initialising and asking every plug-in.
    {"DescribeFromNotes", 0.20},
};

} // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
            continue;
        const std::string& strName = run.run_name.function_name;
        const std::size_t slash = strName.find('/');
        if (slash == std::string::npos)
            continue;
        std::string strMeasure = strName.substr(slash + 1);
        if (run.threads > 1)
            strMeasure += "/threads:" + std::to_string(run.threads);
        // A median replaces the single runs it was made from.
        Entry& entry = m_mapEntries[strMeasure];
        const bool bReplace = run.run_type == Run::RT_Aggregate;
        const std::string strSide = strName.substr(0, slash);
        if (strSide == "pair") {
            const auto tov = run.counters.find("tov_ns");
            const auto raw = run.counters.find("raw_ns");
            if (tov == run.counters.end() || raw == run.counters.end())
                continue;
            if (bReplace || entry.tov == 0) {
                entry.tov = tov->second.value * 1e-9;
                entry.raw = raw->second.value * 1e-9;
            }
            continue;
        }
        const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        double& target = strSide == "tov" ? entry.tov : entry.raw;
        if (bReplace || target == 0)
            target = seconds;
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    char szLine[256];
    std::snprintf(szLine, sizeof szLine, "\nRatios on %u usable cores (tov / raw, side by side in this run):\n",
                  UsableCores());
    out << szLine << "| measure | tov | raw | ratio | goal |\n|---|---|---|---|---|\n";
    for (const Goal& goal : kGoals) {
        const auto it = m_mapEntries.find(goal.pszMeasure);
        if (it == m_mapEntries.end() || it->second.tov == 0 || it->second.raw == 0)
            continue;
        const double ratio = it->second.tov / it->second.raw;
        std::string strGoal = "-";
        if (goal.ratio > 0) {
            std::snprintf(szLine, sizeof szLine, "<= %.2f %s", goal.ratio,
                          ratio <= goal.ratio ? "met" : "NOT met");
            strGoal = szLine;
        }
        std::snprintf(szLine, sizeof szLine, "| %s | %s | %s | %.2f | %s |\n", goal.pszMeasure,
                      Format(it->second.tov).c_str(), Format(it->second.raw).c_str(), ratio, strGoal.c_str());
        out << szLine;
    }
    out.flush();
}

std::string RatioReporter::Format(double seconds)
{
    char szText[32];
    if (seconds >= 1e-3)
        std::snprintf(szText, sizeof szText, "%.2f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(szText, sizeof szText, "%.2f us", seconds * 1e6);
    else
        std::snprintf(szText, sizeof szText, "%.1f ns", seconds * 1e9);
    return szText;
}

} // namespace Bench
