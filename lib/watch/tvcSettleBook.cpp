// tvcSettleBook: turns a folder's change notifications into names whose change has settled.
#include "tvcSettleBook.h"

#include <algorithm>

#include <tov/tvcPluginServer.h>

#include "platform/tovPlatform.h"
#include "tovLoadGate.h"

namespace TOV {

void tvcSettleBook::SetSettleTime(int iMilliseconds)
{
    m_iSettleMs = std::max(0, iMilliseconds);
}

void tvcSettleBook::SetQueueLimit(std::size_t nEvents)
{
    m_nQueueLimit = nEvents;
}

bool tvcSettleBook::Begin(const std::string& strFolder, const std::string& strPattern,
                          std::vector<tvsDueName>& vecNow)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const bool bOtherFolder = strFolder != m_strDirectory;
    if (bOtherFolder)
        m_mapNames.clear();
    m_strDirectory = strFolder;
    m_strPattern = Gate::PatternOrDefault(strPattern);
    // Listed after the watch began, so that no change falls between the two. Names known from
    // an earlier watch are looked at again as well.
    for (const std::string& strName : Platform::ListMatchingNames(m_strDirectory, m_strPattern))
        m_mapNames[strName];
    for (auto& entry : m_mapNames) {
        entry.second.bPending = false;
        entry.second.bWriting = false;
        ++entry.second.uGeneration;
        entry.second.stampSeen = Platform::StampFile(FileOfLocked(entry.first));
        vecNow.push_back(tvsDueName{entry.first, entry.second.uGeneration});
    }
    return bOtherFolder;
}

std::vector<tvsDueName> tvcSettleBook::TakeEvents(const std::vector<Platform::FolderEvent>& vecEvents,
                                                  long long& llWaitUs)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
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
        tvsName& name = m_mapNames[event.strName];
        // Quiet: nothing happened to the name for a settle time (or ever, as far as told).
        const bool bQuiet = name.tLastEvent == tvtClock::time_point() ||
                            tNow - name.tLastEvent >= std::chrono::milliseconds(m_iSettleMs);
        name.bRenamedIn = event.eKind == Platform::kNameRenamedIn && bQuiet;
        name.bPending = true;
        ++name.uGeneration;
        name.tLastEvent = tNow;
        if (event.eKind == Platform::kNameWriting)
            name.bWriting = true;
        else if (event.eKind == Platform::kNameWritten || event.eKind == Platform::kNameRenamedIn ||
                 event.eKind == Platform::kNameRemoved)
            name.bWriting = false;
    }
    if (bLost || bGone) {
        // A folder that is gone has nothing left to settle: its names are due at once.
        RescanLocked(bGone ? tNow - std::chrono::milliseconds(m_iSettleMs) : tNow);
    } else {
        // One look at each file named, once the batch is in.
        for (auto& entry : m_mapNames) {
            if (entry.second.bPending && entry.second.tLastEvent == tNow)
                entry.second.stampSeen = Platform::StampFile(FileOfLocked(entry.first));
        }
    }
    return CollectDueLocked(tvtClock::now(), llWaitUs);
}

void tvcSettleBook::RescanLocked(tvtClock::time_point tNow)
{
    for (const std::string& strName : Platform::ListMatchingNames(m_strDirectory, m_strPattern))
        m_mapNames[strName];
    for (auto& entry : m_mapNames) {
        tvsName& name = entry.second;
        name.bPending = true;
        name.bWriting = false; // a close that was told may be among the notifications lost
        name.bRenamedIn = false;
        ++name.uGeneration;
        name.tLastEvent = tNow;
        name.stampSeen = Platform::StampFile(FileOfLocked(entry.first));
    }
}

std::vector<tvsDueName> tvcSettleBook::CollectDueLocked(tvtClock::time_point tNow, long long& llWaitUs)
{
    std::vector<tvsDueName> vecDue;
    const auto settle = std::chrono::milliseconds(m_iSettleMs);
    tvtClock::duration untilNext = tvtClock::duration::max();
    for (auto& entry : m_mapNames) {
        tvsName& name = entry.second;
        if (!name.bPending)
            continue;
        if (!name.bRenamedIn && tNow < name.tLastEvent + settle) {
            untilNext = std::min(untilNext, name.tLastEvent + settle - tNow);
            continue;
        }
        const std::string strFile = FileOfLocked(entry.first);
        const Platform::FileStamp stamp = Platform::StampFile(strFile);
        // Changed without a word (written through a mapping, or the news is still on its way):
        // it settles from now.
        bool bRearm = stamp != name.stampSeen;
        if (!bRearm && name.bWriting) {
            if (Platform::FolderWatchTellsClose())
                continue; // the close will be told
            bRearm = Platform::FileOpenForWriting(strFile);
            name.bWriting = bRearm;
        }
        if (bRearm) {
            name.bRenamedIn = false;
            name.stampSeen = stamp;
            name.tLastEvent = tNow;
            untilNext = std::min<tvtClock::duration>(untilNext, settle);
            continue;
        }
        name.bPending = false;
        name.bRenamedIn = false;
        // An empty file is a writer's first step (or no module at all): nothing to load yet.
        if (stamp.bExists && stamp.uSize == 0)
            continue;
        vecDue.push_back(tvsDueName{entry.first, name.uGeneration});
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

bool tvcSettleBook::IsCurrent(const tvsDueName& due) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_mapNames.find(due.strName);
    return it != m_mapNames.end() && it->second.uGeneration == due.uGeneration && !it->second.bPending;
}

Platform::FileStamp tvcSettleBook::StampSeen(const std::string& strName) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_mapNames.find(strName);
    return it != m_mapNames.end() ? it->second.stampSeen : Platform::FileStamp();
}

void tvcSettleBook::SettleAgain(const std::string& strName)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    tvsName& name = m_mapNames[strName];
    name.bPending = true;
    name.bRenamedIn = false;
    ++name.uGeneration;
    name.tLastEvent = tvtClock::now();
    name.stampSeen = Platform::StampFile(FileOfLocked(strName));
}

bool tvcSettleBook::Matches(const std::string& strName) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return Platform::NameMatchesPattern(strName, m_strPattern);
}

std::string tvcSettleBook::FileOf(const std::string& strName) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return FileOfLocked(strName);
}

std::string tvcSettleBook::Directory() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_strDirectory;
}

std::string tvcSettleBook::FileOfLocked(const std::string& strName) const
{
    return Platform::JoinPath(m_strDirectory, strName);
}

} // namespace TOV
