// tovProbeFiles: one probe per worker thread; a probe runs one child at a time, and separate
// probes run theirs side by side.
#include "tovProbeFiles.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

#include <tov/tvcPluginProbe.h>

namespace {

// The files' results from the next one not yet taken on, until none is left.
void ProbeWhileAny(const std::vector<std::string>& vecFiles, int iTimeoutMs, std::atomic<std::size_t>& next,
                   std::vector<TOV::tvsProbeResult>& vecResults)
{
    TOV::tvcPluginProbe probe;
    if (iTimeoutMs > 0)
        probe.SetTimeout(iTimeoutMs);
    for (std::size_t i = next++; i < vecFiles.size(); i = next++) {
        try {
            vecResults[i] = probe.ProbeFile(vecFiles[i]);
        } catch (const std::exception& e) {
            // Out of memory or threads here, not anything the module did.
            vecResults[i].strFile = vecFiles[i];
            vecResults[i].eVerdict = TOV::tvpNotStarted;
            vecResults[i].strReason = std::string("the probe could not run: ") + e.what();
        }
    }
}

} // namespace

std::vector<TOV::tvsProbeResult> ProbeFiles(const std::vector<std::string>& vecFiles, int iTimeoutMs)
{
    std::vector<TOV::tvsProbeResult> vecResults(vecFiles.size());
    std::atomic<std::size_t> next{0};
    const auto uParallel =
        static_cast<std::size_t>(std::max<std::int32_t>(1, TOV::tvcPluginProbe().GetParallel()));
    const std::size_t uWorkers = std::min(vecFiles.size(), uParallel);
    std::vector<std::thread> vecWorkers;
    for (std::size_t w = 1; w < uWorkers; ++w) {
        try {
            vecWorkers.emplace_back(ProbeWhileAny, std::cref(vecFiles), iTimeoutMs, std::ref(next),
                                    std::ref(vecResults));
        } catch (const std::exception&) {
            break; // no more threads: the ones there are (this one at least) do the rest
        }
    }
    ProbeWhileAny(vecFiles, iTimeoutMs, next, vecResults);
    for (std::thread& worker : vecWorkers)
        worker.join();
    return vecResults;
}
