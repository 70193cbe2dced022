// The watcher's book of the folder: which names changed, whether a writer may still hold each
// one open, and when each change has settled. A file renamed into the folder was written
// elsewhere and is complete at once: it is due without the settle time, unless its name changed
// within the settle time before (a burst of builds still settles), or anything but the rename
// happened to it since (written in place, its mode changed). Private to the library.
#ifndef TOV_WATCH_TVCSETTLEBOOK_H
#define TOV_WATCH_TVCSETTLEBOOK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tovFolderWatch.h"

namespace TOV {

// One name whose change has settled, and the generation it settled in: it is applied only while
// nothing happened to it since.
struct tvsDueName {
    std::string strName;
    std::uint64_t uGeneration = 0;
};

// Every member takes the book's own lock, and only that one, for the call alone: callable with
// the server's lock held, from the watching thread and the applying one at once.
class tvcSettleBook {
public:
    using tvtClock = std::chrono::steady_clock;

    // Settings, made before Begin.
    void SetSettleTime(int iMilliseconds);
    void SetQueueLimit(std::size_t nEvents);

    // Begins a watch of strFolder (resolved) for strPattern (empty: "*" and the module suffix),
    // right after its notifications were turned on: the folder's matching names and the names
    // known from an earlier watch of the same folder are appended to vecNow, due at once. true
    // when strFolder is another folder than the last one (whose names are forgotten).
    bool Begin(const std::string& strFolder, const std::string& strPattern, std::vector<tvsDueName>& vecNow);
    // Takes in one batch of notifications: the names whose change has settled by now, and in
    // llWaitUs the microseconds until the next one settles (-1: none pending).
    std::vector<tvsDueName> TakeEvents(const std::vector<Platform::FolderEvent>& vecEvents,
                                       long long& llWaitUs);
    // Whether nothing happened to the name since it was due.
    bool IsCurrent(const tvsDueName& due) const;
    // What the folder showed of the name at its last notification.
    Platform::FileStamp StampSeen(const std::string& strName) const;
    // The name changed while its change was applied: it settles again from now.
    void SettleAgain(const std::string& strName);

    // Whether the name matches the watch's pattern.
    bool Matches(const std::string& strName) const;
    // The watched file of a name: the folder and the name.
    std::string FileOf(const std::string& strName) const;
    // The folder, as Begin was given it; empty before.
    std::string Directory() const;

private:
    struct tvsName {
        bool bPending = false; // a notification since the last look
        bool bWriting = false; // written, and not yet closed as far as told
        // Its last notification was a rename into the folder after a quiet settle time: the
        // file was complete before it got its name, so it is due without waiting.
        bool bRenamedIn = false;
        std::uint64_t uGeneration = 0;
        tvtClock::time_point tLastEvent;
        Platform::FileStamp stampSeen; // at the last notification
    };

    // Marks every name of the folder and every known name to be looked at again: the
    // notifications are no longer complete.
    void RescanLocked(tvtClock::time_point tNow);
    // The names due now; llWaitUs as TakeEvents gives it.
    std::vector<tvsDueName> CollectDueLocked(tvtClock::time_point tNow, long long& llWaitUs);
    std::string FileOfLocked(const std::string& strName) const;

    int m_iSettleMs = 200;
    std::size_t m_nQueueLimit = 0;

    mutable std::mutex m_Mutex; // everything below
    std::string m_strDirectory;
    std::string m_strPattern;
    std::map<std::string, tvsName> m_mapNames;
};

} // namespace TOV

#endif
