// tovLoadGate: the order of the checks before loading, and the switches of the environment.
#include "tovLoadGate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <tov/tvcPluginServer.h>

#include "format/tvsModuleFacts.h"
#include "format/tvsNoteContents.h"
#include "platform/tovPlatformProcess.h"
#include "tovLoadReasons.h"

namespace TOV {
namespace Gate {

namespace {

bool SwitchOn(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && std::strcmp(pszValue, "1") == 0;
}

// The switches a scan of this thread read (tvcSwitchesOfScan). Plain values: no destructor at
// the thread's end.
struct tvsHeldSwitches {
    bool bHeld;
    bool bStrict;
    bool bDebug;
    bool bStaticRunTimes;
};
thread_local tvsHeldSwitches t_Switches{};

// This host, as the modules' facts are held against it: its build and its process.
const tvsHostFacts& Host()
{
    static const tvsHostFacts host = [] {
        tvsHostFacts facts;
        facts.Key = HostBuildKey();
        facts.Boundary = HostBoundaryKey();
        const Platform::tvsProcessRunTimes& process = Platform::ProcessRunTimes();
        facts.uSanitizers = facts.Boundary.uSanitizers | process.uSanitizers;
        facts.uGlibcxx = process.uGlibcxx;
        facts.uCxxabi = process.uCxxabi;
        return facts;
    }();
    return host;
}

} // namespace

tvsVerdict Examine(const std::string& strFile, bool bStrict, Platform::InspectionWindow* pWindow,
                   const Sign::tvsTrust* pTrust, bool bStaticRunTimes)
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
    const bool bPlugin = (inspected.uExports & Platform::kExportsInitialize) != 0;
    if (!FactsFitHost(inspected.Note, inspected.Facts, Host(), bPlugin, bStaticRunTimes || StaticRunTimesSwitchOn(),
                      verdict.strReason))
        return verdict;
    const Sign::tvsTrust trust = pTrust != nullptr ? *pTrust : Sign::TrustFor(-1, nullptr);
    std::string strSignature;
    if (trust.ePolicy != tvgOff) {
        Sign::tvsSignatureCheck check = Sign::CheckSignature(inspected, trust.pKeys.get());
        if (!check.bTrusted && trust.ePolicy == tvgRequire) {
            verdict.strReason = Reason::SignatureRequired(check.strWhat);
            return verdict;
        }
        verdict.strSigner = std::move(check.strSigner);
        inspected.bCompareState = true;
        // warn: what the check found goes with the file; require: the signer says it all.
        if (trust.ePolicy == tvgWarn)
            strSignature = std::move(check.strWhat);
    }
    if (!bPlugin) {
        verdict.eGate = kNotPlugin;
        verdict.strReason = Reason::kNotPlugin;
        return verdict;
    }
    verdict.eGate = kMayLoad;
    if (!inspected.Note.bFound)
        verdict.strReason = Reason::kNoBuildNote;
    if (!strSignature.empty())
        verdict.strReason += (verdict.strReason.empty() ? "" : "; ") + strSignature;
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

void CheckSignaturesAhead(const tvsCandidates& candidates, const Sign::tvsTrust& trust)
{
    // Below this, the threads cost more than they save.
    constexpr std::size_t kFilesPerThread = 16;
    constexpr std::size_t kMaxThreads = 8;
    const std::vector<std::string>& vecNames = candidates.vecNames;
    if (trust.ePolicy == tvgOff || !trust.pKeys || trust.pKeys->Count() == 0 || candidates.strFolder.empty())
        return;
    const std::size_t uThreads = std::min<std::size_t>(
        {static_cast<std::size_t>(Platform::ProcessorCount()), kMaxThreads, vecNames.size() / kFilesPerThread});
    if (uThreads < 2)
        return;
    std::atomic<std::size_t> uNext{0};
    const auto check = [&] {
        Platform::InspectionWindow window;
        window.bRecordTexts = false;
        Platform::HoldScanFolder(window, candidates.strFolder);
        for (std::size_t i; (i = uNext.fetch_add(1)) < vecNames.size();) {
            const Platform::ModuleInspection inspected =
                Platform::InspectModule(Platform::JoinPath(candidates.strFolder, vecNames[i]), window);
            if (inspected.bLoadable)
                Sign::CheckSignature(inspected, trust.pKeys.get());
        }
    };
    std::vector<std::thread> vecThreads;
    try {
        while (vecThreads.size() + 1 < uThreads)
            vecThreads.emplace_back(check);
    } catch (const std::system_error&) {
        // No more threads to be had: those there are do the work.
    }
    check();
    for (std::thread& thread : vecThreads)
        thread.join();
}

std::string PatternOrDefault(const std::string& strPattern)
{
    return strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
}

bool StrictSwitchOn()
{
    const tvsHeldSwitches& held = t_Switches;
    return held.bHeld ? held.bStrict : SwitchOn("TOV_STRICT_PLUGINS");
}

bool DebugSwitchOn()
{
    const tvsHeldSwitches& held = t_Switches;
    return held.bHeld ? held.bDebug : SwitchOn("TOV_DEBUG_PLUGINS");
}

tvcSwitchesOfScan::tvcSwitchesOfScan() : m_bOutermost(!t_Switches.bHeld)
{
    if (m_bOutermost)
        t_Switches = tvsHeldSwitches{true, SwitchOn("TOV_STRICT_PLUGINS"), SwitchOn("TOV_DEBUG_PLUGINS"),
                                     SwitchOn("TOV_STATIC_RUNTIMES")};
}

tvcSwitchesOfScan::~tvcSwitchesOfScan()
{
    if (m_bOutermost)
        t_Switches = tvsHeldSwitches{};
}

bool StaticRunTimesSwitchOn()
{
    const tvsHeldSwitches& held = t_Switches;
    return held.bHeld ? held.bStaticRunTimes : SwitchOn("TOV_STATIC_RUNTIMES");
}

} // namespace Gate
} // namespace TOV
