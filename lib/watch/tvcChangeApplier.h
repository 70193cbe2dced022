// The watcher's hand on the server: applies one settled change of a watched file (loads its new
// build, replaces or keeps the old one, unloads a removed one) and knows which build the server
// holds for each watched file. Private to the library.
#ifndef TOV_WATCH_TVCCHANGEAPPLIER_H
#define TOV_WATCH_TVCCHANGEAPPLIER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsWatchNote.h>

#include "platform/tovFolderWatch.h"
#include "tvcPrivateCopies.h"
#include "tvcSettleBook.h"

namespace TOV {

// ApplyOne runs under the server's lock, one call at a time; IndexOf and FileOf take that lock.
// The builds' book has a lock of its own, held for a look or an update alone, never while the
// server or a plug-in is called.
class tvcChangeApplier {
public:
    // Applies to server the changes that book says settled; both must outlive the applier.
    tvcChangeApplier(tvcPluginServer& server, const tvcSettleBook& book) : m_Server(server), m_Book(book) {}

    // Settings, made before the watch starts.
    void SetKeepOldBuild(bool bKeep) { m_bKeepOld = bKeep; }
    void SetPrivateCopies(bool bCopies) { m_bCopies = bCopies; }
    // Loads a file only when LoadNow asks (a catalog's watch): a change of a file without a
    // build is a tvoNotLoaded note, a build loaded is replaced as ever.
    void SetLoadOnRequest(bool bOnRequest) { m_bOnRequest = bOnRequest; }
    // The lists for tovInitialize and tovShutdown; null: the server's empty list. Not owned.
    void SetArgs(const tvcPluginArgs* pInitArgs, const tvcPluginArgs* pShutdownArgs)
    {
        m_pInitArgs = pInitArgs;
        m_pShutdownArgs = pShutdownArgs;
    }

    // Makes the folder of the private copies when they are on; false with the reason.
    bool Prepare(std::string& strReason);
    // Forgets every file: the watch moves to another folder, and what was loaded from the old one
    // stays, untracked.
    void Forget();

    enum eApplied {
        kNothing,    // nothing to do: no note
        kNoted,      // done, and note says what
        kSettleAgain // the file changed while it was looked at: it must settle again first
    };
    // Applies the settled change of strName. Under the server's lock.
    eApplied ApplyOne(const std::string& strName, tvsWatchNote& note);

    // Loads the watched file strFile now, as a new build, when it is still the file stamped
    // expected: kNoted with the note (tvoRefused with the reason when it changed), or
    // kSettleAgain when it changed while it was copied. A build loaded already is noted as it
    // is. pInitArgs for its tovInitialize (null: the watch's own). Under the server's lock.
    eApplied LoadNow(const std::string& strFile, const Platform::FileStamp& expected,
                     const tvcPluginArgs* pInitArgs, tvsWatchNote& note);

    // The server's index of the build loaded from the watched file strFile, or -1.
    std::int32_t IndexOf(const std::string& strFile);
    // The watched file of the server's plug-in lIndex, or empty when the watcher did not load it.
    std::string FileOf(std::int32_t lIndex);

private:
    // What the server holds of one watched file.
    struct tvsBuild {
        bool bLoaded = false;
        std::string strLoadedPath;       // the path the server loaded it from (the copy)
        Platform::FileStamp stampLoaded; // the watched file as it was loaded
        Platform::FileStamp stampTried;  // a build that was refused and is still there
        bool bNoted = false;             // on request: a note told of the file
    };
    // What became of loading one new build.
    struct tvsLoad {
        tveWatchOutcome eOutcome = tvoRefused;
        std::string strReason;
        std::string strPath; // what the server loaded it from; empty when it holds nothing of it
        bool bRetry = false; // the file changed while it was copied
    };

    // The server's index of the file's build, or -1; a build the host unloaded itself is
    // forgotten, and the file counts as one without a plug-in.
    std::int32_t LoadedIndex(tvsBuild& build);
    eApplied ApplyRemoval(std::int32_t lOld, tvsBuild& build, tvsWatchNote& note);
    eApplied ApplyNewBuild(const std::string& strFile, const Platform::FileStamp& stamp, std::int32_t lOld,
                           tvsBuild& build, tvsWatchNote& note);
    void TakeNewBuild(const tvsLoad& load, const Platform::FileStamp& stamp, tvsBuild& build,
                      tvsWatchNote& note);
    void KeepOldBuild(const tvsLoad& load, const Platform::FileStamp& stamp, tvsBuild& build,
                      tvsWatchNote& note);
    // Whether the load gate lets the watched file strFile through; false with its reason.
    bool PassesGate(const std::string& strFile, std::string& strReason);
    // Loads the watched file strFile, stamped stamp, as a new build, from a copy when copies are on.
    tvsLoad LoadBuild(const std::string& strFile, const Platform::FileStamp& stamp);
    // The server's index of the module loaded from strLoadedPath, or -1.
    std::int32_t FindIndex(const std::string& strLoadedPath);
    void Unload(std::int32_t lIndex, const std::string& strLoadedPath);

    tvcPluginServer& m_Server;
    const tvcSettleBook& m_Book;
    tvcPrivateCopies m_Copies;
    bool m_bKeepOld = true;
    bool m_bCopies = true;
    bool m_bOnRequest = false;
    const tvcPluginArgs* m_pInitArgs = nullptr;
    const tvcPluginArgs* m_pShutdownArgs = nullptr;

    std::mutex m_Mutex;                          // m_mapBuilds
    std::map<std::string, tvsBuild> m_mapBuilds; // by watched file
};

} // namespace TOV

#endif
