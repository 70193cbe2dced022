// tvcChangeApplier: one settled change of a watched file, applied to the server.
#include "tvcChangeApplier.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <tov/tvcThreadLock.h>

#include "platform/tovModuleSearchFolder.h"
#include "platform/tovPlatform.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tvcServerAccess.h"

namespace TOV {

namespace {

// strText with every occurrence of strFrom replaced by strTo: the loader's messages name the
// private copy, the person reading them knows the watched file.
std::string Replaced(std::string strText, const std::string& strFrom, const std::string& strTo)
{
    if (strFrom.empty())
        return strText;
    for (std::size_t at = strText.find(strFrom); at != std::string::npos;
         at = strText.find(strFrom, at + strTo.size()))
        strText.replace(at, strFrom.size(), strTo);
    return strText;
}

// What the server's notes of one load say of strFile: the reason of its last note (a refusal, a
// decline, a throw, or what a load adds, such as a missing build note), else empty. The notes of
// other files (what its tovInitialize loaded) say nothing of it.
std::string ReasonOfLoad(const std::vector<tvsPluginNote>& vecNotes, const std::string& strFile)
{
    const std::string strNoted = Platform::PathForLoading(strFile);
    for (auto it = vecNotes.rbegin(); it != vecNotes.rend(); ++it) {
        if (it->strFile == strNoted)
            return it->strReason;
    }
    return std::string();
}

} // namespace

bool tvcChangeApplier::Prepare(std::string& strReason)
{
    return !m_bCopies || m_Copies.Prepare(strReason);
}

void tvcChangeApplier::Forget()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_mapBuilds.clear();
}

tvcChangeApplier::eApplied tvcChangeApplier::ApplyOne(const std::string& strName, tvsWatchNote& note)
{
    const std::string strFile = m_Book.FileOf(strName);
    tvsBuild build;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        build = m_mapBuilds[strFile];
    }
    const Platform::FileStamp stamp = Platform::StampFile(strFile);
    const std::int32_t lOld = LoadedIndex(build);
    note.strFile = strFile;
    eApplied eResult = kNoted;
    if (stamp != m_Book.StampSeen(strName)) {
        // Changed since it settled (the news of it not yet taken in).
        eResult = kSettleAgain;
    } else if (!stamp.bPresent || !m_Book.Matches(strName)) {
        const bool bNoted = build.bNoted;
        eResult = ApplyRemoval(lOld, build, note);
        if (eResult == kNothing && m_bOnRequest && bNoted) {
            note.eEvent = tvwRemoved;
            note.eOutcome = tvoNotLoaded;
            eResult = kNoted;
        }
    } else if (stamp == build.stampTried || (lOld >= 0 && stamp == build.stampLoaded)) {
        eResult = kNothing; // looked at already (touched without a change, or the same refused build)
    } else if (lOld < 0 && m_bOnRequest) {
        // Loaded only when asked: the note tells of the new file, nothing of it runs.
        note.eEvent = build.bNoted ? tvwChanged : tvwAdded;
        note.eOutcome = tvoNotLoaded;
        build.stampTried = stamp;
        build.bNoted = true;
    } else if (lOld >= 0 && !m_bCopies && stamp.uFileIndex != 0 &&
               stamp.uVolume == build.stampLoaded.uVolume &&
               stamp.uFileIndex == build.stampLoaded.uFileIndex) {
        // The loaded module's own file was written: its pages are what the loader mapped.
        note.eEvent = tvwChanged;
        note.eOutcome = tvoKeptOld;
        note.lIndex = lOld;
        note.strReason = Reason::kRewrittenInPlace;
        build.stampTried = stamp;
    } else {
        eResult = ApplyNewBuild(strFile, stamp, lOld, build, note);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_mapBuilds[strFile] = build;
    return eResult;
}

tvcChangeApplier::eApplied tvcChangeApplier::LoadNow(const std::string& strFile,
                                                     const Platform::FileStamp& expected,
                                                     const tvcPluginArgs* pInitArgs, tvsWatchNote& note)
{
    tvsBuild build;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        build = m_mapBuilds[strFile];
    }
    note.strFile = strFile;
    note.eEvent = tvwAdded;
    eApplied eResult = kNoted;
    const std::int32_t lOld = LoadedIndex(build);
    if (lOld >= 0) {
        note.eOutcome = tvoLoaded;
        note.lIndex = lOld;
    } else if (Platform::StampFile(strFile) != expected || !expected.bExists) {
        note.eOutcome = tvoRefused;
        note.strReason = Reason::kChangedSinceDescribed;
    } else {
        const tvcPluginArgs* const pWatchArgs = m_pInitArgs;
        if (pInitArgs != nullptr)
            m_pInitArgs = pInitArgs;
        eResult = ApplyNewBuild(strFile, expected, -1, build, note);
        m_pInitArgs = pWatchArgs;
        build.bNoted = true;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_mapBuilds[strFile] = build;
    return eResult;
}

std::int32_t tvcChangeApplier::LoadedIndex(tvsBuild& build)
{
    if (!build.bLoaded)
        return -1;
    const std::int32_t lIndex = FindIndex(build.strLoadedPath);
    if (lIndex < 0) {
        // The host unloaded it itself: from now on it is a file without a plug-in.
        m_Copies.Remove(build.strLoadedPath);
        build.bLoaded = false;
        build.strLoadedPath.clear();
        build.stampLoaded = Platform::FileStamp();
    }
    return lIndex;
}

tvcChangeApplier::eApplied tvcChangeApplier::ApplyRemoval(std::int32_t lOld, tvsBuild& build,
                                                          tvsWatchNote& note)
{
    const std::string strLoadedPath = build.strLoadedPath;
    build = tvsBuild();
    if (lOld < 0)
        return kNothing;
    Unload(lOld, strLoadedPath);
    note.eEvent = tvwRemoved;
    note.eOutcome = tvoUnloaded;
    note.lRemovedIndex = lOld;
    return kNoted;
}

tvcChangeApplier::eApplied tvcChangeApplier::ApplyNewBuild(const std::string& strFile,
                                                           const Platform::FileStamp& stamp,
                                                           std::int32_t lOld, tvsBuild& build,
                                                           tvsWatchNote& note)
{
    note.eEvent = lOld >= 0 ? tvwChanged : tvwAdded;
    tvsLoad load;
    bool bOldGone = false;
    // The watched file is the one the gate judges, before a copy hides where it lies and before
    // the old build goes: without a copy the loader would answer with the module it holds under
    // this path, so the old build is unloaded first, and only a build the gate lets through may
    // cost it.
    if (PassesGate(strFile, load.strReason)) {
        if (lOld >= 0 && !m_bCopies) {
            Unload(lOld, build.strLoadedPath);
            note.lRemovedIndex = lOld;
            bOldGone = true;
        }
        load = LoadBuild(strFile, stamp);
    } else if (Platform::StampFile(strFile) != stamp) {
        // Written again while the gate read it: what it saw is no settled build.
        return kSettleAgain;
    }
    if (load.bRetry)
        return kSettleAgain;
    if (lOld < 0 || bOldGone || load.eOutcome == tvoLoaded || !m_bKeepOld) {
        if (lOld >= 0 && !bOldGone) {
            Unload(lOld, build.strLoadedPath);
            note.lRemovedIndex = lOld;
        }
        TakeNewBuild(load, stamp, build, note);
    } else {
        KeepOldBuild(load, stamp, build, note);
    }
    return kNoted;
}

void tvcChangeApplier::TakeNewBuild(const tvsLoad& load, const Platform::FileStamp& stamp, tvsBuild& build,
                                    tvsWatchNote& note)
{
    const bool bLoaded = !load.strPath.empty();
    note.eOutcome = load.eOutcome;
    note.strReason = load.strReason;
    note.lIndex = FindIndex(load.strPath);
    build.bLoaded = bLoaded;
    build.strLoadedPath = load.strPath;
    build.stampLoaded = bLoaded ? stamp : Platform::FileStamp();
    build.stampTried = bLoaded ? Platform::FileStamp() : stamp;
}

void tvcChangeApplier::KeepOldBuild(const tvsLoad& load, const Platform::FileStamp& stamp, tvsBuild& build,
                                    tvsWatchNote& note)
{
    // Never worse than before: the old build stays as it was.
    if (!load.strPath.empty())
        Unload(FindIndex(load.strPath), load.strPath);
    note.eOutcome = tvoKeptOld;
    note.strReason = Reason::KeptOldBuild(load.eOutcome == tvoDeclined, load.strReason);
    note.lIndex = FindIndex(build.strLoadedPath);
    build.stampTried = stamp;
}

bool tvcChangeApplier::PassesGate(const std::string& strFile, std::string& strReason)
{
    const Sign::tvsTrust trust = tvcServerAccess::Trust(m_Server);
    Gate::tvsVerdict verdict =
        Gate::Examine(strFile, m_Server.IsStrictPlugins(), nullptr, &trust, m_Server.IsStaticRunTimes());
    if (verdict.MayLoad())
        return true;
    strReason = std::move(verdict.strReason);
    return false;
}

tvcChangeApplier::tvsLoad tvcChangeApplier::LoadBuild(const std::string& strFile,
                                                      const Platform::FileStamp& stamp)
{
    tvsLoad load;
    std::string strLoad = strFile;
    if (m_bCopies) {
        Platform::eCopyResult eCopy = Platform::kCopied;
        strLoad = m_Copies.Make(strFile, stamp, eCopy, load.strReason);
        if (strLoad.empty()) {
            load.bRetry = eCopy == Platform::kCopyChanged;
            return load;
        }
    }
    // Loaded as a scan loads it: a library that is no plug-in runs no code, and the plug-in is
    // recorded once its tovInitialize returned. The loader's words name the copy. A copy finds
    // the libraries beside the watched file where the system searches a module's own folder.
    std::optional<Platform::tvcModuleSearchFolder> beside;
    if (strLoad != strFile)
        beside.emplace(std::filesystem::u8path(strFile).parent_path().u8string());
    const std::int32_t lResult = tvcServerAccess::LoadAsScanned(m_Server, strLoad, m_pInitArgs, nullptr);
    beside.reset();
    load.strReason = Replaced(ReasonOfLoad(m_Server.GetLastReport(), strLoad), strLoad, strFile);
    if (lResult != tvrReady && lResult != tvrDeclined) {
        m_Copies.Remove(strLoad);
        return load;
    }
    // Its tovInitialize may have noted only what it loaded itself.
    if (lResult == tvrDeclined && load.strReason.empty())
        load.strReason = Reason::kDeclined;
    load.eOutcome = lResult == tvrReady ? tvoLoaded : tvoDeclined;
    load.strPath = strLoad;
    return load;
}

std::int32_t tvcChangeApplier::FindIndex(const std::string& strLoadedPath)
{
    if (strLoadedPath.empty())
        return -1;
    for (std::int32_t lIndex = m_Server.GetLoadedPlugins() - 1; lIndex >= 0; --lIndex) {
        if (m_Server.GetPluginFile(lIndex) == strLoadedPath)
            return lIndex;
    }
    return -1;
}

void tvcChangeApplier::Unload(std::int32_t lIndex, const std::string& strLoadedPath)
{
    m_Server.UnloadPlugin(lIndex, m_pShutdownArgs);
    m_Copies.Remove(strLoadedPath);
}

std::int32_t tvcChangeApplier::IndexOf(const std::string& strFile)
{
    tvcThreadLock lock(&m_Server, true);
    std::string strLoaded;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_mapBuilds.find(strFile);
        if (it != m_mapBuilds.end() && it->second.bLoaded)
            strLoaded = it->second.strLoadedPath;
    }
    return FindIndex(strLoaded);
}

std::string tvcChangeApplier::FileOf(std::int32_t lIndex)
{
    tvcThreadLock lock(&m_Server, true);
    const std::string strLoaded = m_Server.GetPluginFile(lIndex);
    if (strLoaded.empty())
        return std::string();
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const auto& entry : m_mapBuilds) {
        if (entry.second.bLoaded && entry.second.strLoadedPath == strLoaded)
            return entry.first;
    }
    return std::string();
}

} // namespace TOV
