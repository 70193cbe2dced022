// The watch itself, behind tvcPluginWatcher: the thread it starts, Start and Stop, the batches of
// settled changes applied under the server's lock, the ready list of queued delivery and the
// notes kept. Private to the library.
#ifndef TOV_WATCH_TVCWATCHTHREAD_H
#define TOV_WATCH_TVCWATCHTHREAD_H

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvsWatchNote.h>

#include "tvcChangeApplier.h"
#include "tvcSettleBook.h"

namespace TOV {

class tvcThreadLock;

// The watcher's thread, the only kind the library starts: Start starts it, Stop ends it. It
// waits for the folder's notifications and, with tvqOwnThread, applies what settled; with
// tvqQueued it only fills the ready list.
//
// Lock order: the server's lock, then the apply lock, then at most one of the parts' own locks
// (the settle book's, the applier's builds, m_Mutex here). Those are held for a look or an
// update alone, never while the server, a plug-in or a callback is called, and never while
// another is taken.
class tvcWatchThread {
public:
    explicit tvcWatchThread(tvcPluginServer& server) : m_Server(server), m_Applier(server, m_Book) {}
    // Stops (see Stop); the plug-ins stay loaded, the private copies are removed.
    ~tvcWatchThread();

    tvcWatchThread(const tvcWatchThread&) = delete;
    tvcWatchThread& operator=(const tvcWatchThread&) = delete;

    // The parts, for their settings (made before Start) and queries.
    tvcSettleBook& Book() { return m_Book; }
    tvcChangeApplier& Applier() { return m_Applier; }
    void SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged)
    {
        m_fnChanged = std::move(fnChanged);
    }
    void SetReadyCallback(std::function<void()> fnReady) { m_fnReady = std::move(fnReady); }

    // As tvcPluginWatcher's: false with LastReason when the folder cannot be watched or the
    // thread runs already.
    bool Start(const std::string& strDirectory, const std::string& strPattern, tveWatchDelivery eDelivery);
    // Ends the thread and waits for it; from the thread's own change callback it only asks it to end.
    void Stop();
    bool IsRunning() const { return m_bRunning; }

    // tvqQueued: applies the ready list on the calling thread; empty in tvqOwnThread mode or
    // from inside the change callback.
    std::vector<tvsWatchNote> ApplyReady();
    // Loads the watched file strFile now if it is still the one stamped expected (a catalog's
    // Acquire), under the server's lock and the apply lock, on the calling thread; the note is
    // kept with the others but not handed to the change callback. false from inside a change
    // being applied, or when the file changed while it was copied (the note says so).
    bool LoadNow(const std::string& strFile, const Platform::FileStamp& expected, const tvcPluginArgs* pInitArgs,
                 tvsWatchNote& note);
    bool HasReadyChanges() const;
    std::vector<tvsWatchNote> LastChanges() const;
    std::vector<tvsWatchNote> AllChanges() const;
    std::string LastReason() const;

private:
    // Resolves strDirectory into strFolder, turns its notifications on and prepares the private
    // copies: the watch's handle, or null with the reason.
    void* OpenWatch(const std::string& strDirectory, std::string& strFolder, std::string& strReason);
    void Run();
    // Hands what settled to the applying thread: applied here, or added to the ready list.
    void Deliver(const std::vector<tvsDueName>& vecDue);
    // Applies the due names, each only if nothing happened to it since, under the server's lock.
    std::vector<tvsWatchNote> Apply(const std::vector<tvsDueName>& vecDue);
    // Takes the server's lock; on the watcher's own thread, false once it is asked to stop.
    bool LockServer(tvcThreadLock& lock);
    // Applies one name; false when it made no note.
    bool ApplyOne(const tvsDueName& due, tvsWatchNote& note);
    void Keep(const std::vector<tvsWatchNote>& vecNotes);
    void SetReason(std::string strReason);

    tvcPluginServer& m_Server;
    tvcSettleBook m_Book;
    tvcChangeApplier m_Applier;
    std::function<void(const tvsWatchNote&)> m_fnChanged;
    std::function<void()> m_fnReady;
    tveWatchDelivery m_eDelivery = tvqOwnThread;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};

    mutable std::mutex m_Mutex; // everything below: the watch's handle, the ready list, the notes
    // Changed only while the thread does not run, so that the thread reads it unlocked.
    void* m_hWatch = nullptr;
    std::vector<tvsDueName> m_vecReady;
    std::vector<tvsWatchNote> m_vecLastNotes;
    std::deque<tvsWatchNote> m_deqAllNotes;
    std::string m_strReason;

    // One applying thread at a time, also for a server whose own lock the system refused.
    std::mutex m_ApplyMutex;
};

} // namespace TOV

#endif
