// tvcPluginWatcher: turns a folder's change notifications into settled changes and applies
// them to the server, each one under the server's lock.
#include <tov/tvcPluginWatcher.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <tov/tvcThreadLock.h>

#include "platform/tovFolderWatch.h"
#include "platform/tovPlatform.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovThreadReport.h"
#include "tvcServerAccess.h"

namespace TOV {

namespace {

using tvtClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kDefaultSettleMs = 200;
constexpr std::size_t kKeptNotes = 1000;

// The applying thread, so that ApplyChanges from inside the change callback does nothing.
thread_local const void* t_pApplying = nullptr;
// The watcher whose own thread this is, if any: known to the thread itself, never read from
// the std::thread object that another thread assigns.
thread_local const void* t_pOwnThread = nullptr;

fs::path PathOf(const std::string& strUtf8)
{
    return fs::u8path(strUtf8);
}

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

// What the server's notes of one load say of strFile: the reason of its last note that is not a
// plain load (a refusal, a decline, a throw), else empty. The notes of other files (what its
// tovInitialize loaded) say nothing of it.
std::string ReasonOfLoad(const std::vector<tvsPluginNote>& vecNotes, const std::string& strFile)
{
    const std::string strNoted = Platform::PathForLoading(strFile);
    for (auto it = vecNotes.rbegin(); it != vecNotes.rend(); ++it) {
        if (it->strFile == strNoted && it->eVerdict != tvvLoaded)
            return it->strReason;
    }
    return std::string();
}

} // namespace

class tvcPluginWatcher::tvcImpl {
public:
    explicit tvcImpl(tvcPluginServer& server) : m_Server(server) {}

    // What the folder shows of one name, and what the server holds for it.
    struct tvsFile {
        // The folder side, under m_BookMutex.
        bool bPending = false; // an event since the last look
        bool bWriting = false; // written, and not yet closed as far as told
        std::uint64_t uGeneration = 0;
        tvtClock::time_point tLastEvent;
        Platform::FileStamp stampSeen; // at the last event
        // The server side, changed only while applying (m_ApplyMutex).
        bool bLoaded = false;
        std::string strLoadedPath;       // the path the server loaded it from (the copy)
        Platform::FileStamp stampLoaded; // the watched file as it was copied
        Platform::FileStamp stampTried;  // a build that was refused and is still there
    };

    // Settings.
    int m_iSettleMs = kDefaultSettleMs;
    bool m_bKeepOld = true;
    bool m_bCopies = true;
    std::size_t m_nQueueLimit = 0;
    const tvcPluginArgs* m_pInitArgs = nullptr;
    const tvcPluginArgs* m_pShutdownArgs = nullptr;
    std::function<void(const tvsWatchNote&)> m_fnChanged;
    std::function<void()> m_fnReady;

    tvcPluginServer& m_Server;
    tveWatchDelivery m_eDelivery = tvdOwnThread;
    std::string m_strDirectory;
    std::string m_strPattern;
    std::string m_strPrivate; // the private copies' folder, empty without copies
    std::uint64_t m_uCopies = 0;
    void* m_hWatch = nullptr;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};

    mutable std::mutex m_BookMutex; // the files' folder side, the ready list, the notes
    std::map<std::string, tvsFile> m_mapFiles;
    std::vector<std::pair<std::string, std::uint64_t>> m_vecReady; // name, generation
    std::vector<tvsWatchNote> m_vecLastNotes;
    std::deque<tvsWatchNote> m_deqAllNotes;
    std::string m_strReason;

    std::mutex m_ApplyMutex; // one applying thread at a time

    bool Start(const std::string& strDirectory, const std::string& strPattern, tveWatchDelivery eDelivery);
    void Stop();
    void Run();
    // Takes in one batch of events; the names whose change has settled are added to vecDue.
    void TakeEvents(const std::vector<Platform::FolderEvent>& vecEvents);
    // Marks every name of the folder and every known name to be looked at again.
    void RescanLocked(tvtClock::time_point tNow);
    // The names due now, and the time until the next one in microseconds (-1: none pending).
    std::vector<std::pair<std::string, std::uint64_t>> CollectDueLocked(tvtClock::time_point tNow,
                                                                        long long& llWaitUs);
    // Applies the due names (each only if nothing happened to it since) under the server's lock.
    std::vector<tvsWatchNote> Apply(const std::vector<std::pair<std::string, std::uint64_t>>& vecDue);
    // Applies one name: false when nothing was done (no note).
    bool ApplyOne(const std::string& strName, tvsWatchNote& note);
    // Loads the watched file strFile, stamped stamp, as a new build; its index, or -1 with the
    // outcome and reason. bRetry when it changed while it was copied.
    std::int32_t LoadBuild(const std::string& strFile, const Platform::FileStamp& stamp,
                           std::string& strLoadedPath, tveWatchOutcome& eOutcome, std::string& strReason,
                           bool& bRetry);
    // Whether the load gate lets the watched file strFile through; false with its reason.
    bool PassesGate(const std::string& strFile, std::string& strReason);
    // The server's index of the module loaded from strLoadedPath, or -1. Under the server's lock.
    std::int32_t FindIndex(const std::string& strLoadedPath);
    void Unload(std::int32_t lIndex, const std::string& strLoadedPath);
    void RemoveCopy(const std::string& strLoadedPath);
    void Keep(std::vector<tvsWatchNote>& vecNotes);
    std::string FileOfName(const std::string& strName) const
    {
        return Platform::JoinPath(m_strDirectory, strName);
    }
};

bool tvcPluginWatcher::tvcImpl::Start(const std::string& strDirectory, const std::string& strPattern,
                                      tveWatchDelivery eDelivery)
{
    if (m_Thread.joinable() && !m_bRunning && t_pOwnThread != this)
        Stop(); // it ended on its own: the thread is only waiting to be joined
    if (m_Thread.joinable()) {
        std::lock_guard<std::mutex> guard(m_BookMutex);
        m_strReason = "the watcher runs already";
        return false;
    }
    std::string strReason;
    const std::string strFolder = Platform::ResolveDirectory(strDirectory, strReason);
    void* hWatch = nullptr;
    if (!strFolder.empty())
        hWatch = Platform::FolderWatchOpen(strFolder, strReason);
    if (hWatch != nullptr && m_bCopies && m_strPrivate.empty()) {
        m_strPrivate = Platform::MakePrivateFolder(strReason);
        if (m_strPrivate.empty()) {
            strReason = "no folder for the private copies: " + strReason;
            Platform::FolderWatchClose(hWatch);
            hWatch = nullptr;
        }
    }
    if (hWatch == nullptr) {
        std::lock_guard<std::mutex> guard(m_BookMutex);
        m_strReason = "cannot watch the folder " + strDirectory + ": " + strReason;
        return false;
    }
    std::vector<std::pair<std::string, std::uint64_t>> vecNow;
    {
        std::lock_guard<std::mutex> guard(m_BookMutex);
        if (strFolder != m_strDirectory)
            m_mapFiles.clear(); // what was loaded from another folder stays, untracked
        m_strDirectory = strFolder;
        m_strPattern = strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
        m_eDelivery = eDelivery;
        m_hWatch = hWatch;
        m_bStop = false;
        m_strReason.clear();
        m_vecReady.clear();
        // Listed after the watch began, so that no change falls between the two. Names known
        // from an earlier run are looked at again as well.
        for (const std::string& strName : Platform::ListMatchingNames(m_strDirectory, m_strPattern))
            m_mapFiles[strName];
        for (auto& entry : m_mapFiles) {
            entry.second.bPending = false;
            entry.second.bWriting = false;
            ++entry.second.uGeneration;
            entry.second.stampSeen = Platform::StampFile(FileOfName(entry.first));
            vecNow.emplace_back(entry.first, entry.second.uGeneration);
        }
    }
    Apply(vecNow);
    m_bRunning = true;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void tvcPluginWatcher::tvcImpl::Stop()
{
    if (!m_Thread.joinable())
        return;
    m_bStop = true;
    if (t_pOwnThread == this)
        return; // from the change callback: the thread ends after it, the destructor waits
    Platform::FolderWatchWake(m_hWatch);
    m_Thread.join();
    Platform::FolderWatchClose(m_hWatch);
    m_hWatch = nullptr;
    m_bRunning = false;
    std::lock_guard<std::mutex> guard(m_BookMutex);
    m_vecReady.clear();
}

void tvcPluginWatcher::tvcImpl::Run()
{
    t_pOwnThread = this;
    std::vector<Platform::FolderEvent> vecEvents;
    long long llWaitUs = -1;
    while (!m_bStop) {
        vecEvents.clear();
        std::string strReason;
        if (!Platform::FolderWatchWait(m_hWatch, llWaitUs, vecEvents, strReason)) {
            std::lock_guard<std::mutex> guard(m_BookMutex);
            m_strReason = "the watch of " + m_strDirectory + " ended: " + strReason;
            break;
        }
        if (m_bStop)
            break;
        const bool bGone =
            std::any_of(vecEvents.begin(), vecEvents.end(), [](const Platform::FolderEvent& event) {
                return event.eKind == Platform::kFolderGone;
            });
        std::vector<std::pair<std::string, std::uint64_t>> vecDue;
        bool bReady = false;
        {
            std::lock_guard<std::mutex> guard(m_BookMutex);
            TakeEvents(vecEvents);
            vecDue = CollectDueLocked(tvtClock::now(), llWaitUs);
            if (bGone)
                m_strReason = "the folder " + m_strDirectory + " was removed";
            if (m_eDelivery == tvdQueued && !vecDue.empty()) {
                m_vecReady.insert(m_vecReady.end(), vecDue.begin(), vecDue.end());
                bReady = true;
            }
        }
        if (m_eDelivery == tvdOwnThread && !vecDue.empty())
            Apply(vecDue);
        if (bReady && m_fnReady)
            m_fnReady();
        if (bGone)
            break;
    }
    m_bRunning = false;
}

void tvcPluginWatcher::tvcImpl::TakeEvents(const std::vector<Platform::FolderEvent>& vecEvents)
{
    const tvtClock::time_point tNow = tvtClock::now();
    bool bLost = m_nQueueLimit != 0 && vecEvents.size() > m_nQueueLimit;
    bool bGone = false;
    for (const Platform::FolderEvent& event : vecEvents) {
        if (bLost)
            break;
        if (event.eKind == Platform::kEventsLost) {
            bLost = true;
            continue;
        }
        if (event.eKind == Platform::kFolderGone) {
            bGone = true;
            continue;
        }
        if (!Platform::NameMatchesPattern(event.strName, m_strPattern))
            continue;
        tvsFile& file = m_mapFiles[event.strName];
        file.bPending = true;
        ++file.uGeneration;
        file.tLastEvent = tNow;
        if (event.eKind == Platform::kNameWriting)
            file.bWriting = true;
        else if (event.eKind == Platform::kNameWritten || event.eKind == Platform::kNameRemoved)
            file.bWriting = false;
    }
    if (bLost || bGone) {
        RescanLocked(bGone ? tNow - std::chrono::milliseconds(m_iSettleMs) : tNow);
        return;
    }
    // One look at each file named, once the batch is in.
    for (auto& entry : m_mapFiles) {
        if (entry.second.bPending && entry.second.tLastEvent == tNow)
            entry.second.stampSeen = Platform::StampFile(FileOfName(entry.first));
    }
}

void tvcPluginWatcher::tvcImpl::RescanLocked(tvtClock::time_point tNow)
{
    for (const std::string& strName : Platform::ListMatchingNames(m_strDirectory, m_strPattern))
        m_mapFiles[strName];
    for (auto& entry : m_mapFiles) {
        tvsFile& file = entry.second;
        file.bPending = true;
        file.bWriting = false; // a close that was told may be among the events lost
        ++file.uGeneration;
        file.tLastEvent = tNow;
        file.stampSeen = Platform::StampFile(FileOfName(entry.first));
    }
}

std::vector<std::pair<std::string, std::uint64_t>>
tvcPluginWatcher::tvcImpl::CollectDueLocked(tvtClock::time_point tNow, long long& llWaitUs)
{
    std::vector<std::pair<std::string, std::uint64_t>> vecDue;
    const auto settle = std::chrono::milliseconds(m_iSettleMs);
    tvtClock::duration untilNext = tvtClock::duration::max();
    for (auto& entry : m_mapFiles) {
        tvsFile& file = entry.second;
        if (!file.bPending)
            continue;
        if (tNow < file.tLastEvent + settle) {
            untilNext = std::min(untilNext, file.tLastEvent + settle - tNow);
            continue;
        }
        const std::string strFile = FileOfName(entry.first);
        const Platform::FileStamp stamp = Platform::StampFile(strFile);
        // Changed without a word (written through a mapping, or the news is still on its way):
        // it settles from now.
        bool bRearm = stamp != file.stampSeen;
        if (!bRearm && file.bWriting) {
            if (Platform::FolderWatchTellsClose())
                continue; // the close will be told
            bRearm = Platform::FileOpenForWriting(strFile);
            file.bWriting = bRearm;
        }
        if (bRearm) {
            file.stampSeen = stamp;
            file.tLastEvent = tNow;
            untilNext = std::min<tvtClock::duration>(untilNext, settle);
            continue;
        }
        file.bPending = false;
        // An empty file is a writer's first step (or no module at all): nothing to load yet.
        if (stamp.bExists && stamp.uSize == 0)
            continue;
        vecDue.emplace_back(entry.first, file.uGeneration);
    }
    if (untilNext == tvtClock::duration::max()) {
        llWaitUs = -1;
    } else {
        // Rounded up: waking a little early would only mean waiting again.
        llWaitUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       untilNext + std::chrono::microseconds(1) - tvtClock::duration(1))
                       .count();
    }
    return vecDue;
}

std::vector<tvsWatchNote>
tvcPluginWatcher::tvcImpl::Apply(const std::vector<std::pair<std::string, std::uint64_t>>& vecDue)
{
    std::vector<tvsWatchNote> vecNotes;
    if (vecDue.empty() || t_pApplying == this)
        return vecNotes;
    std::lock_guard<std::mutex> applying(m_ApplyMutex);
    const void* const pOuter = t_pApplying;
    t_pApplying = this;
    tvcThreadLock lock(&m_Server, false);
    if (t_pOwnThread == this) {
        // The watcher's own thread waits for a host that holds the server only while it is
        // not asked to stop.
        while (lock.TryLock() == 16) {
            if (m_bStop) {
                t_pApplying = pOuter;
                return vecNotes;
            }
        }
    } else {
        lock.Lock();
    }
    for (const auto& due : vecDue) {
        if (m_bStop && t_pOwnThread == this)
            break;
        {
            std::lock_guard<std::mutex> guard(m_BookMutex);
            const auto it = m_mapFiles.find(due.first);
            // Something happened to it since: it settles again first.
            if (it == m_mapFiles.end() || it->second.uGeneration != due.second || it->second.bPending)
                continue;
        }
        tvsWatchNote note;
        if (!ApplyOne(due.first, note))
            continue;
        if (Gate::DebugSwitchOn())
            DebugLine(note.strFile,
                      (std::string(WatchEventText(note.eEvent)) + ": " + WatchOutcomeText(note.eOutcome)).c_str(),
                      note.strReason);
        vecNotes.push_back(note);
        if (m_fnChanged)
            m_fnChanged(vecNotes.back());
    }
    if (!vecNotes.empty())
        Keep(vecNotes);
    t_pApplying = pOuter;
    return vecNotes;
}

bool tvcPluginWatcher::tvcImpl::ApplyOne(const std::string& strName, tvsWatchNote& note)
{
    tvsFile file;
    {
        std::lock_guard<std::mutex> guard(m_BookMutex);
        file = m_mapFiles[strName];
    }
    const std::string strFile = FileOfName(strName);
    const Platform::FileStamp stamp = Platform::StampFile(strFile);
    std::int32_t lOld = file.bLoaded ? FindIndex(file.strLoadedPath) : -1;
    if (file.bLoaded && lOld < 0) {
        // The host unloaded it itself: from now on it is a file without a plug-in.
        RemoveCopy(file.strLoadedPath);
        file.bLoaded = false;
        file.strLoadedPath.clear();
        file.stampLoaded = Platform::FileStamp();
    }
    note.strFile = strFile;
    bool bNoted = true;
    // Changed since it settled (the news of it not yet taken in): it settles again first.
    bool bRetry = stamp != file.stampSeen;
    if (bRetry) {
        bNoted = false;
    } else if (!stamp.bExists || !Platform::NameMatchesPattern(strName, m_strPattern)) {
        bNoted = lOld >= 0;
        if (bNoted) {
            Unload(lOld, file.strLoadedPath);
            note.eEvent = tvwRemoved;
            note.eOutcome = tvoUnloaded;
            note.lRemovedIndex = lOld;
        }
        file = tvsFile{};
    } else if ((lOld >= 0 && (stamp == file.stampLoaded || stamp == file.stampTried)) ||
               (lOld < 0 && stamp == file.stampTried)) {
        bNoted = false; // looked at already (touched without a change, or the same refused build)
    } else if (lOld >= 0 && !m_bCopies && stamp.uFileIndex != 0 &&
               stamp.uVolume == file.stampLoaded.uVolume && stamp.uFileIndex == file.stampLoaded.uFileIndex) {
        // The loaded module's own file was written: its pages are what the loader mapped.
        note.eEvent = tvwChanged;
        note.eOutcome = tvoKeptOld;
        note.lIndex = lOld;
        note.strReason = Reason::kRewrittenInPlace;
        file.stampTried = stamp;
    } else {
        note.eEvent = lOld >= 0 ? tvwChanged : tvwAdded;
        std::string strReason;
        tveWatchOutcome eOutcome = tvoRefused;
        std::string strNewPath;
        std::int32_t lNew = -1;
        bool bOldGone = false;
        // The watched file is the one the gate judges, before a copy hides where it lies and
        // before the old build goes: without a copy the loader would answer with the module it
        // holds under this path, so the old build is unloaded first, and only a build the gate
        // lets through may cost it.
        if (PassesGate(strFile, strReason)) {
            if (lOld >= 0 && !m_bCopies) {
                Unload(lOld, file.strLoadedPath);
                note.lRemovedIndex = lOld;
                bOldGone = true;
            }
            lNew = LoadBuild(strFile, stamp, strNewPath, eOutcome, strReason, bRetry);
        }
        if (bRetry) {
            bNoted = false;
        } else if (lOld < 0 || bOldGone || eOutcome == tvoLoaded || !m_bKeepOld) {
            if (lOld >= 0 && !bOldGone) {
                Unload(lOld, file.strLoadedPath);
                note.lRemovedIndex = lOld;
            }
            note.eOutcome = eOutcome;
            note.strReason = strReason;
            note.lIndex = lNew >= 0 ? FindIndex(strNewPath) : -1;
            file.bLoaded = lNew >= 0;
            file.strLoadedPath = lNew >= 0 ? strNewPath : std::string();
            file.stampLoaded = lNew >= 0 ? stamp : Platform::FileStamp();
            file.stampTried = lNew >= 0 ? Platform::FileStamp() : stamp;
        } else {
            // Never worse than before: the old build stays as it was.
            if (lNew >= 0)
                Unload(lNew, strNewPath);
            note.eOutcome = tvoKeptOld;
            note.strReason = Reason::KeptOldBuild(eOutcome == tvoDeclined, strReason);
            note.lIndex = FindIndex(file.strLoadedPath);
            file.stampTried = stamp;
        }
    }
    std::lock_guard<std::mutex> guard(m_BookMutex);
    tvsFile& kept = m_mapFiles[strName];
    if (bRetry) {
        // Written while it was copied: it settles again.
        kept.bPending = true;
        ++kept.uGeneration;
        kept.tLastEvent = tvtClock::now();
        kept.stampSeen = Platform::StampFile(strFile);
        if (m_hWatch != nullptr)
            Platform::FolderWatchWake(m_hWatch);
        return false;
    }
    kept.bLoaded = file.bLoaded;
    kept.strLoadedPath = file.strLoadedPath;
    kept.stampLoaded = file.stampLoaded;
    kept.stampTried = file.stampTried;
    return bNoted;
}

std::int32_t tvcPluginWatcher::tvcImpl::LoadBuild(const std::string& strFile,
                                                  const Platform::FileStamp& stamp,
                                                  std::string& strLoadedPath, tveWatchOutcome& eOutcome,
                                                  std::string& strReason, bool& bRetry)
{
    eOutcome = tvoRefused;
    std::string strLoad = strFile;
    if (m_bCopies) {
        // A folder of its own for every copy keeps the file's name, and no two builds share a path.
        const std::string strFolder = Platform::JoinPath(m_strPrivate, std::to_string(++m_uCopies));
        std::error_code error;
        fs::create_directory(PathOf(strFolder), error);
        if (error) {
            strReason = Reason::NoPrivateCopy(error.message());
            return -1;
        }
        strLoad = Platform::JoinPath(strFolder, PathOf(strFile).filename().u8string());
        const Platform::eCopyResult eCopy = Platform::CopyStableFile(strFile, stamp, strLoad, strReason);
        if (eCopy != Platform::kCopied) {
            fs::remove_all(PathOf(strFolder), error);
            bRetry = eCopy == Platform::kCopyChanged;
            return -1;
        }
    }
    // Loaded as a scan loads it: a library that is no plug-in runs no code, and the plug-in is
    // recorded once its tovInitialize returned. The loader's words name the copy.
    const std::int32_t lResult = tvcServerAccess::LoadAsScanned(m_Server, strLoad, m_pInitArgs, nullptr);
    strReason = Replaced(ReasonOfLoad(m_Server.GetLastReport(), strLoad), strLoad, strFile);
    if (lResult != tvrReady && lResult != tvrDeclined) {
        if (strReason.empty() && lResult == tvrNotPlugin)
            strReason = Reason::kNotPlugin;
        RemoveCopy(strLoad);
        return -1;
    }
    // Its tovInitialize may have noted only what it loaded itself.
    if (lResult == tvrDeclined && strReason.empty())
        strReason = Reason::kDeclined;
    eOutcome = lResult == tvrReady ? tvoLoaded : tvoDeclined;
    strLoadedPath = strLoad;
    return FindIndex(strLoad);
}

bool tvcPluginWatcher::tvcImpl::PassesGate(const std::string& strFile, std::string& strReason)
{
    Gate::tvsVerdict verdict = Gate::Examine(strFile, m_Server.IsStrictPlugins());
    if (verdict.MayLoad())
        return true;
    strReason = std::move(verdict.strReason);
    return false;
}

std::int32_t tvcPluginWatcher::tvcImpl::FindIndex(const std::string& strLoadedPath)
{
    if (strLoadedPath.empty())
        return -1;
    const std::int32_t lCount = m_Server.GetLoadedPlugins();
    for (std::int32_t lIndex = lCount - 1; lIndex >= 0; --lIndex) {
        if (m_Server.GetPluginFile(lIndex) == strLoadedPath)
            return lIndex;
    }
    return -1;
}

void tvcPluginWatcher::tvcImpl::Unload(std::int32_t lIndex, const std::string& strLoadedPath)
{
    m_Server.UnloadPlugin(lIndex, m_pShutdownArgs);
    RemoveCopy(strLoadedPath);
}

void tvcPluginWatcher::tvcImpl::RemoveCopy(const std::string& strLoadedPath)
{
    if (m_strPrivate.empty() || strLoadedPath.compare(0, m_strPrivate.size(), m_strPrivate) != 0)
        return;
    // Where the system keeps a loaded module's file from being deleted, the copy stays until the
    // private folder is removed.
    std::error_code error;
    fs::remove_all(PathOf(strLoadedPath).parent_path(), error);
}

void tvcPluginWatcher::tvcImpl::Keep(std::vector<tvsWatchNote>& vecNotes)
{
    std::lock_guard<std::mutex> guard(m_BookMutex);
    m_vecLastNotes = vecNotes;
    for (const tvsWatchNote& note : vecNotes)
        m_deqAllNotes.push_back(note);
    while (m_deqAllNotes.size() > kKeptNotes)
        m_deqAllNotes.pop_front();
}

// ---- The public face ---------------------------------------------------------------------

tvcPluginWatcher::tvcPluginWatcher(tvcPluginServer& server) : m_pImpl(new tvcImpl(server)) {}

tvcPluginWatcher::~tvcPluginWatcher()
{
    m_pImpl->Stop();
    if (m_pImpl->m_Thread.joinable()) {
        // Stopped from its own callback; the thread ends once that returns.
        m_pImpl->m_Thread.join();
        Platform::FolderWatchClose(m_pImpl->m_hWatch);
    }
    if (!m_pImpl->m_strPrivate.empty()) {
        // Loaded modules keep their mapping of a deleted copy.
        std::error_code error;
        fs::remove_all(PathOf(m_pImpl->m_strPrivate), error);
    }
}

void tvcPluginWatcher::SetSettleTime(int iMilliseconds)
{
    m_pImpl->m_iSettleMs = std::max(0, iMilliseconds);
}

void tvcPluginWatcher::SetKeepOldBuild(bool bKeep)
{
    m_pImpl->m_bKeepOld = bKeep;
}

void tvcPluginWatcher::SetPrivateCopies(bool bCopies)
{
    m_pImpl->m_bCopies = bCopies;
}

void tvcPluginWatcher::SetQueueLimit(std::size_t nEvents)
{
    m_pImpl->m_nQueueLimit = nEvents;
}

void tvcPluginWatcher::SetArgs(const tvcPluginArgs* pInitArgs, const tvcPluginArgs* pShutdownArgs)
{
    m_pImpl->m_pInitArgs = pInitArgs;
    m_pImpl->m_pShutdownArgs = pShutdownArgs;
}

void tvcPluginWatcher::SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged)
{
    m_pImpl->m_fnChanged = std::move(fnChanged);
}

void tvcPluginWatcher::SetReadyCallback(std::function<void()> fnReady)
{
    m_pImpl->m_fnReady = std::move(fnReady);
}

bool tvcPluginWatcher::Start(const std::string& strDirectory, const std::string& strPattern,
                             tveWatchDelivery eDelivery)
{
    return m_pImpl->Start(strDirectory, strPattern, eDelivery);
}

void tvcPluginWatcher::Stop()
{
    m_pImpl->Stop();
}

bool tvcPluginWatcher::IsRunning() const
{
    return m_pImpl->m_bRunning;
}

std::vector<tvsWatchNote> tvcPluginWatcher::ApplyChanges()
{
    if (m_pImpl->m_eDelivery != tvdQueued || t_pApplying == m_pImpl.get())
        return std::vector<tvsWatchNote>();
    std::vector<std::pair<std::string, std::uint64_t>> vecReady;
    {
        std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
        vecReady.swap(m_pImpl->m_vecReady);
    }
    return m_pImpl->Apply(vecReady);
}

bool tvcPluginWatcher::HasReadyChanges() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    return !m_pImpl->m_vecReady.empty();
}

std::vector<tvsWatchNote> tvcPluginWatcher::GetLastChanges() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    return m_pImpl->m_vecLastNotes;
}

std::vector<tvsWatchNote> tvcPluginWatcher::GetAllChanges() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    return std::vector<tvsWatchNote>(m_pImpl->m_deqAllNotes.begin(), m_pImpl->m_deqAllNotes.end());
}

std::string tvcPluginWatcher::GetLastReason() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    return m_pImpl->m_strReason;
}

std::string tvcPluginWatcher::GetDirectory() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    return m_pImpl->m_strDirectory;
}

std::int32_t tvcPluginWatcher::IndexOf(const std::string& strFile)
{
    tvcThreadLock lock(&m_pImpl->m_Server, true);
    std::string strLoaded;
    {
        std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
        for (const auto& entry : m_pImpl->m_mapFiles) {
            if (entry.second.bLoaded && m_pImpl->FileOfName(entry.first) == strFile)
                strLoaded = entry.second.strLoadedPath;
        }
    }
    return m_pImpl->FindIndex(strLoaded);
}

std::string tvcPluginWatcher::FileOf(std::int32_t lIndex)
{
    tvcThreadLock lock(&m_pImpl->m_Server, true);
    const std::string strLoaded = m_pImpl->m_Server.GetPluginFile(lIndex);
    if (strLoaded.empty())
        return std::string();
    std::lock_guard<std::mutex> guard(m_pImpl->m_BookMutex);
    for (const auto& entry : m_pImpl->m_mapFiles) {
        if (entry.second.bLoaded && entry.second.strLoadedPath == strLoaded)
            return m_pImpl->FileOfName(entry.first);
    }
    return std::string();
}

} // namespace TOV
