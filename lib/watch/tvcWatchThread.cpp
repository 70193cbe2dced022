// tvcWatchThread: the watcher's thread, and the batches of settled changes it applies or queues.
#include "tvcWatchThread.h"

#include <algorithm>

#include <tov/tvcThreadLock.h>

#include "platform/tovFolderWatch.h"
#include "platform/tovPlatform.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovThreadReport.h"

namespace TOV {

namespace {

constexpr std::size_t kKeptNotes = 1000;

// The applying thread, so that ApplyChanges from inside the change callback does nothing.
thread_local const void* t_pApplying = nullptr;
// The watcher whose own thread this is, if any: known to the thread itself, never read from
// the std::thread object that another thread assigns.
thread_local const void* t_pOwnThread = nullptr;

} // namespace

tvcWatchThread::~tvcWatchThread()
{
    Stop();
    if (m_Thread.joinable()) {
        // Stopped from its own callback; the thread ends once that returns.
        m_Thread.join();
        Platform::FolderWatchClose(m_hWatch);
    }
}

bool tvcWatchThread::Start(const std::string& strDirectory, const std::string& strPattern,
                           tveWatchDelivery eDelivery)
{
    if (m_Thread.joinable() && !m_bRunning && t_pOwnThread != this)
        Stop(); // it ended on its own: the thread is only waiting to be joined
    if (m_Thread.joinable()) {
        SetReason("the watcher runs already");
        return false;
    }
    std::string strFolder;
    std::string strReason;
    void* const hWatch = OpenWatch(strDirectory, strFolder, strReason);
    if (hWatch == nullptr) {
        SetReason("cannot watch the folder " + strDirectory + ": " + strReason);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_eDelivery = eDelivery;
        m_hWatch = hWatch;
        m_strReason.clear();
        m_vecReady.clear();
    }
    m_bStop = false;
    std::vector<tvsDueName> vecNow;
    if (m_Book.Begin(strFolder, strPattern, vecNow))
        m_Applier.Forget(); // what was loaded from another folder stays, untracked
    Apply(vecNow);
    m_bRunning = true;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void* tvcWatchThread::OpenWatch(const std::string& strDirectory, std::string& strFolder,
                                std::string& strReason)
{
    strFolder = Platform::ResolveDirectory(strDirectory, strReason);
    if (strFolder.empty())
        return nullptr;
    // As a scan has it: the files are named by the resolved folder from here on.
    if (!Platform::AreTrustedLinkHolders(strDirectory, m_Server.IsStrictPlugins(), strReason)) {
        strFolder.clear();
        return nullptr;
    }
    void* hWatch = Platform::FolderWatchOpen(strFolder, strReason);
    if (hWatch != nullptr && !m_Applier.Prepare(strReason)) {
        strReason = "no folder for the private copies: " + strReason;
        Platform::FolderWatchClose(hWatch);
        hWatch = nullptr;
    }
    return hWatch;
}

void tvcWatchThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    m_bStop = true;
    if (t_pOwnThread == this)
        return; // from the change callback: the thread ends after it, the destructor waits
    Platform::FolderWatchWake(m_hWatch);
    m_Thread.join();
    m_bRunning = false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    Platform::FolderWatchClose(m_hWatch);
    m_hWatch = nullptr;
    m_vecReady.clear();
}

void tvcWatchThread::Run()
{
    t_pOwnThread = this;
    std::vector<Platform::FolderEvent> vecEvents;
    long long llWaitUs = -1;
    while (!m_bStop) {
        vecEvents.clear();
        std::string strReason;
        if (!Platform::FolderWatchWait(m_hWatch, llWaitUs, vecEvents, strReason)) {
            SetReason("the watch of " + m_Book.Directory() + " ended: " + strReason);
            break;
        }
        if (m_bStop)
            break;
        const bool bGone =
            std::any_of(vecEvents.begin(), vecEvents.end(), [](const Platform::FolderEvent& event) {
                return event.eKind == Platform::kFolderGone;
            });
        const std::vector<tvsDueName> vecDue = m_Book.TakeEvents(vecEvents, llWaitUs);
        if (bGone)
            SetReason("the folder " + m_Book.Directory() + " was removed");
        Deliver(vecDue);
        if (bGone)
            break;
    }
    m_bRunning = false;
}

void tvcWatchThread::Deliver(const std::vector<tvsDueName>& vecDue)
{
    if (vecDue.empty())
        return;
    if (m_eDelivery == tvqOwnThread) {
        Apply(vecDue);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_vecReady.insert(m_vecReady.end(), vecDue.begin(), vecDue.end());
    }
    if (m_fnReady)
        m_fnReady();
}

std::vector<tvsWatchNote> tvcWatchThread::Apply(const std::vector<tvsDueName>& vecDue)
{
    std::vector<tvsWatchNote> vecNotes;
    if (vecDue.empty() || t_pApplying == this)
        return vecNotes;
    // The server's lock first: a host may hold it around ApplyChanges, and a thread that waited
    // for it while holding the apply lock would wait for that host forever.
    tvcThreadLock lock(&m_Server, false);
    if (!LockServer(lock))
        return vecNotes;
    std::lock_guard<std::mutex> applying(m_ApplyMutex);
    const void* const pOuter = t_pApplying;
    t_pApplying = this;
    for (const tvsDueName& due : vecDue) {
        if (m_bStop && t_pOwnThread == this)
            break;
        tvsWatchNote note;
        // Something happened to it since it was due: it settles again first.
        if (!m_Book.IsCurrent(due) || !ApplyOne(due, note))
            continue;
        vecNotes.push_back(note);
        if (m_fnChanged)
            m_fnChanged(vecNotes.back());
    }
    if (!vecNotes.empty())
        Keep(vecNotes);
    t_pApplying = pOuter;
    return vecNotes;
}

bool tvcWatchThread::LoadNow(const std::string& strFile, const Platform::FileStamp& expected,
                             const tvcPluginArgs* pInitArgs, tvsWatchNote& note)
{
    if (t_pApplying == this)
        return false;
    tvcThreadLock lock(&m_Server, true);
    std::lock_guard<std::mutex> applying(m_ApplyMutex);
    const void* const pOuter = t_pApplying;
    t_pApplying = this;
    const tvcChangeApplier::eApplied eApplied = m_Applier.LoadNow(strFile, expected, pInitArgs, note);
    t_pApplying = pOuter;
    if (eApplied == tvcChangeApplier::kSettleAgain) {
        note.eOutcome = tvoRefused;
        note.strReason = Reason::kChangedSinceDescribed;
    }
    Keep(std::vector<tvsWatchNote>{note});
    return eApplied == tvcChangeApplier::kNoted;
}

bool tvcWatchThread::LockServer(tvcThreadLock& lock)
{
    if (t_pOwnThread != this) {
        lock.Lock();
        return true;
    }
    // The watcher's own thread waits for a host that holds the server only while it is not
    // asked to stop.
    while (lock.TryLock() == 16) {
        if (m_bStop)
            return false;
    }
    return true;
}

bool tvcWatchThread::ApplyOne(const tvsDueName& due, tvsWatchNote& note)
{
    switch (m_Applier.ApplyOne(due.strName, note)) {
    case tvcChangeApplier::kNothing:
        return false;
    case tvcChangeApplier::kSettleAgain: {
        // Written while it was looked at or copied: it settles again, and the thread must know.
        m_Book.SettleAgain(due.strName);
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_hWatch != nullptr)
            Platform::FolderWatchWake(m_hWatch);
        return false;
    }
    case tvcChangeApplier::kNoted:
        break;
    }
    if (Gate::DebugSwitchOn())
        DebugLine(note.strFile,
                  (std::string(WatchEventText(note.eEvent)) + ": " + WatchOutcomeText(note.eOutcome)).c_str(),
                  note.strReason);
    return true;
}

std::vector<tvsWatchNote> tvcWatchThread::ApplyReady()
{
    if (m_eDelivery != tvqQueued || t_pApplying == this)
        return std::vector<tvsWatchNote>();
    std::vector<tvsDueName> vecReady;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        vecReady.swap(m_vecReady);
    }
    return Apply(vecReady);
}

bool tvcWatchThread::HasReadyChanges() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return !m_vecReady.empty();
}

void tvcWatchThread::Keep(const std::vector<tvsWatchNote>& vecNotes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_vecLastNotes = vecNotes;
    m_deqAllNotes.insert(m_deqAllNotes.end(), vecNotes.begin(), vecNotes.end());
    while (m_deqAllNotes.size() > kKeptNotes)
        m_deqAllNotes.pop_front();
}

std::vector<tvsWatchNote> tvcWatchThread::LastChanges() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_vecLastNotes;
}

std::vector<tvsWatchNote> tvcWatchThread::AllChanges() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::vector<tvsWatchNote>(m_deqAllNotes.begin(), m_deqAllNotes.end());
}

std::string tvcWatchThread::LastReason() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_strReason;
}

void tvcWatchThread::SetReason(std::string strReason)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_strReason = std::move(strReason);
}

} // namespace TOV
