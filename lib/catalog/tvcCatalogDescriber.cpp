// tvcCatalogDescriber: a catalog's entries from the gate, the build notes and the probe.
#include "tvcCatalogDescriber.h"

#include <utility>

#include <tov/tvsPluginDescription.h>

#include "tovDescription.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "platform/tovPlatform.h"

namespace TOV {

namespace {

void TakeRecord(const tvcPluginInfo& record, tvsCatalogEntry& entry)
{
    entry.bHasRecord = true;
    entry.Record = record;
    FillFromRecord(entry);
}

// The entry of a file whose note holds no record, from its probe.
void TakeProbe(const tvsProbeResult& probed, tvsCatalogEntry& entry)
{
    switch (probed.eVerdict) {
    case tvpLoaded:
    case tvpDeclined:
    case tvpFailed:
        // Acquirable: loading it here does what it did there, and the server stops a throw.
        entry.eVerdict = tvkProbed;
        if (probed.eVerdict != tvpLoaded)
            entry.strReason = probed.strReason;
        if (probed.bHasRecord)
            TakeRecord(probed.info, entry);
        return;
    case tvpNotPlugin:
        entry.eVerdict = tvkNotPlugin;
        entry.strReason = probed.strReason;
        return;
    case tvpRefused:
        entry.eVerdict = tvkRefused;
        entry.strReason = probed.strReason;
        return;
    case tvpNotStarted:
        // No child, no verdict: the file stays as its description left it.
        entry.eVerdict = tvkUnchecked;
        entry.strReason += (entry.strReason.empty() ? "" : "; ") + probed.strReason;
        return;
    case tvpCrashed:
    case tvpHung:
    case tvpExited:
    case tvpUnreadable:
        break;
    }
    entry.eVerdict = tvkBroken;
    entry.strReason = Reason::ProbeBroke(ProbeVerdictText(probed.eVerdict), probed.strReason);
}

} // namespace

std::vector<tvsCatalogItem> tvcCatalogDescriber::Describe(const std::vector<std::string>& vecFiles,
                                                          const std::string& strFolder) const
{
    Platform::InspectionWindow window;
    if (!strFolder.empty())
        Platform::HoldScanFolder(window, strFolder);
    std::vector<tvsCatalogItem> vecItems;
    vecItems.reserve(vecFiles.size());
    std::vector<std::string> vecToProbe;
    std::vector<std::size_t> vecProbed; // the items vecToProbe's files belong to
    for (std::size_t i = 0; i < vecFiles.size(); ++i) {
        const Gate::tvsVerdict verdict =
            Gate::Examine(vecFiles[i], m_bStrict, strFolder.empty() ? nullptr : &window, &m_Trust);
        tvsPluginDescription description;
        DescribeExamined(vecFiles[i], verdict, description);
        // Built in place, its record copied once: every block freed here lies between the
        // loader's later ones.
        vecItems.emplace_back(std::move(description.strFile), std::move(description.strReason),
                              std::move(description.strSigner), description.bHasRecord ? &description.Record : nullptr);
        tvsCatalogItem& item = vecItems.back();
        tvsCatalogEntry& entry = item.entry;
        // The very file the gate read; a file it could not hold (refused) only needs a stamp
        // that tells a change, since it is never loaded as it is.
        item.stamp = verdict.inspected.OpenFile ? Platform::StampHeldFile(verdict.inspected.OpenFile.Value())
                                                : Platform::StampFile(vecFiles[i]);
        switch (description.eVerdict) {
        case tvdDescribed:
            entry.eVerdict = tvkDescribed;
            break;
        case tvdCompatible:
        case tvdUnchecked:
            entry.eVerdict = tvkUnchecked;
            if (m_pProbe != nullptr) {
                vecToProbe.push_back(entry.strFile);
                vecProbed.push_back(i);
            }
            break;
        case tvdNotPlugin:
            entry.eVerdict = tvkNotPlugin;
            break;
        case tvdRefused:
            entry.eVerdict = tvkRefused;
            break;
        }
    }
    if (vecToProbe.empty())
        return vecItems;
    // The host may keep files out of the probe (those that crashed a child before).
    std::vector<std::string> vecChildren;
    std::vector<std::size_t> vecChildItems;
    for (std::size_t i = 0; i < vecToProbe.size(); ++i) {
        tvsCatalogEntry& entry = vecItems[vecProbed[i]].entry;
        std::string strWhy;
        if (m_hooks.fnProbeFilter && !m_hooks.fnProbeFilter(entry.strFile, strWhy)) {
            entry.eVerdict = tvkRefused;
            entry.strReason = std::move(strWhy);
            continue;
        }
        vecChildren.push_back(vecToProbe[i]);
        vecChildItems.push_back(vecProbed[i]);
    }
    const std::vector<tvsProbeResult> vecResults = m_pProbe->ProbeFiles(vecChildren);
    for (std::size_t i = 0; i < vecResults.size() && i < vecChildItems.size(); ++i) {
        TakeProbe(vecResults[i], vecItems[vecChildItems[i]].entry);
        if (m_hooks.fnProbed)
            m_hooks.fnProbed(vecResults[i]);
    }
    return vecItems;
}

} // namespace TOV
