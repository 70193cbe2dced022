// The private copies the watcher loads modules from, so that a build written over the watched
// file never reaches pages the loader mapped: one folder only this user may enter, and in it a
// folder of its own for every copy. Private to the library.
#ifndef TOV_WATCH_TVCPRIVATECOPIES_H
#define TOV_WATCH_TVCPRIVATECOPIES_H

#include <cstdint>
#include <string>

#include "platform/tovFolderWatch.h"

namespace TOV {

// Not locked: the watcher makes and removes copies only while it applies a change, one change
// at a time, and prepares the folder only before its thread starts.
class tvcPrivateCopies {
public:
    tvcPrivateCopies() = default;
    // Removes the folder with what is left in it: a loaded module keeps its mapping of a deleted
    // copy (on Windows, a copy still loaded stays behind).
    ~tvcPrivateCopies();

    tvcPrivateCopies(const tvcPrivateCopies&) = delete;
    tvcPrivateCopies& operator=(const tvcPrivateCopies&) = delete;

    // Makes the folder, once; false with the reason when none can be made.
    bool Prepare(std::string& strReason);
    // Copies the watched file strFile, as stamped, into a folder of its own, under its own name:
    // the copy's path. Empty when it cannot be had: eResult kCopyChanged when the file is no
    // longer the one stamped (look again later), else kCopyFailed with the reason.
    std::string Make(const std::string& strFile, const Platform::FileStamp& stamp,
                     Platform::eCopyResult& eResult, std::string& strReason);
    // Removes the copy strPath and its folder; any other path is left alone.
    void Remove(const std::string& strPath);

private:
    std::string m_strFolder; // empty until Prepare
    std::uint64_t m_uCopies = 0;
};

} // namespace TOV

#endif
