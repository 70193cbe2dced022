// tovLoadGate: the order of the checks before loading, and the switches of the environment.
#include "tovLoadGate.h"

#include <cstdlib>
#include <cstring>

#include <tov/tvcPluginServer.h>

#include "format/tvsNoteContents.h"
#include "tovLoadReasons.h"
#include "tovThreadReport.h"

namespace TOV {
namespace Gate {

namespace {

bool SwitchOn(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && std::strcmp(pszValue, "1") == 0;
}

} // namespace

tvsVerdict Examine(const std::string& strFile, bool bStrict, Platform::InspectionWindow* pWindow)
{
    tvsVerdict verdict;
    Platform::ModuleInspection& inspected = verdict.inspected;
    inspected =
        pWindow != nullptr ? Platform::InspectModule(strFile, *pWindow) : Platform::InspectModule(strFile);
    // The bytes first: the place rule judges the very file the inspection holds open.
    if (!inspected.bLoadable) {
        verdict.strReason = std::move(inspected.strReason);
        return verdict;
    }
    if (!Platform::IsTrustedPlace(strFile, inspected, bStrict || StrictSwitchOn(), verdict.strReason,
                                  pWindow))
        return verdict;
    if (!NoteFitsHost(inspected.Note, verdict.strReason))
        return verdict;
    if ((inspected.uExports & Platform::kExportsInitialize) == 0) {
        verdict.eGate = kNotPlugin;
        verdict.strReason = Reason::kNotPlugin;
        return verdict;
    }
    verdict.eGate = kMayLoad;
    if (!inspected.Note.bFound)
        verdict.strReason = Reason::kNoBuildNote;
    return verdict;
}

tvsCandidates ListCandidates(const std::string& strDirectory, const std::string& strPattern)
{
    tvsCandidates candidates;
    std::string strWhy;
    candidates.strFolder = Platform::ResolveDirectory(strDirectory, strWhy);
    const std::string strUsed = PatternOrDefault(strPattern);
    if (candidates.strFolder.empty()) {
        // Never the current directory instead: a wrong path must not run code from elsewhere.
        candidates.strReason = Reason::FolderNotEntered(strDirectory, strWhy);
        if (DebugOn())
            DebugLine(strDirectory, ("scan for " + strUsed).c_str(), candidates.strReason);
        return candidates;
    }
    candidates.vecNames = Platform::ListMatchingNames(candidates.strFolder, strUsed);
    if (DebugOn())
        DebugScan(candidates, strUsed);
    return candidates;
}

void DebugScan(const tvsCandidates& candidates, const std::string& strPattern)
{
    const std::size_t nMatching = candidates.vecNames.size();
    std::string strWhat = std::to_string(nMatching) + (nMatching == 1 ? " file matches" : " files match");
    if (nMatching == 0) {
        // Why it is empty: an empty folder, or a pattern that fits none of its names.
        const std::size_t nThere = Platform::ListMatchingNames(candidates.strFolder, "*").size();
        strWhat = nThere == 0 ? "the folder is empty"
                              : "no file matches; the folder holds " + std::to_string(nThere) +
                                    (nThere == 1 ? " file" : " files") +
                                    " (* and ? are the only wildcards, every other character is itself)";
    }
    DebugLine(candidates.strFolder, ("scan for " + strPattern).c_str(), strWhat);
}

std::string PatternOrDefault(const std::string& strPattern)
{
    return strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
}

bool StrictSwitchOn()
{
    return SwitchOn("TOV_STRICT_PLUGINS");
}

bool DebugSwitchOn()
{
    return SwitchOn("TOV_DEBUG_PLUGINS");
}

} // namespace Gate
} // namespace TOV
