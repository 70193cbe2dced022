// tovLoadGate: the order of the checks before loading, and the switches of the environment.
#include "tovLoadGate.h"

#include <cstdlib>
#include <cstring>

#include <tov/tvcPluginServer.h>

#include "format/tvsNoteContents.h"
#include "tovLoadReasons.h"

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

tvsCandidates ListCandidates(const std::string& strDirectory, const std::string& strPattern, bool bStrict)
{
    tvsCandidates candidates;
    std::string strWhy;
    candidates.strFolder = Platform::ResolveDirectory(strDirectory, strWhy);
    if (candidates.strFolder.empty()) {
        // Never the current directory instead: a wrong path must not run code from elsewhere.
        candidates.strReason = Reason::FolderNotEntered(strDirectory, strWhy);
        return candidates;
    }
    // The files are named by the resolved folder, which no longer shows the links on the way.
    if (!Platform::AreTrustedLinkHolders(strDirectory, bStrict || StrictSwitchOn(), candidates.strReason)) {
        candidates.strFolder.clear();
        return candidates;
    }
    candidates.vecNames = Platform::ListMatchingNames(candidates.strFolder, PatternOrDefault(strPattern));
    return candidates;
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
