// The platform services of the folder watcher: the system's change notifications for one
// folder, the identity of a file at one moment, and the private copy a module is loaded from.
// One implementation file per platform; the build picks it. Texts are UTF-8.
#ifndef TOV_PLATFORM_TOVFOLDERWATCH_H
#define TOV_PLATFORM_TOVFOLDERWATCH_H

#include <cstdint>
#include <string>
#include <vector>

namespace TOV {
namespace Platform {

// What the system said about one name of the watched folder.
enum eFolderEventKind {
    kNameAppeared, // created, linked or its attributes changed: look again once it settles
    kNameWriting,  // its contents were written; the writer may still have it open
    kNameWritten,  // closed after writing: complete, as far as told
    kNameRenamedIn, // renamed into the folder (or within it): complete at once, written elsewhere
    kNameRemoved,  // deleted, or renamed out of the folder
    kEventsLost,   // the system's queue overflowed: every name must be looked at again
    kFolderGone    // the folder itself was removed or moved: nothing more will come
};

struct FolderEvent {
    eFolderEventKind eKind;
    std::string strName; // the name inside the folder; empty for kEventsLost and kFolderGone
};

// Starts watching the folder strDirectory (absolute). The handle, or null with the reason.
void* FolderWatchOpen(const std::string& strDirectory, std::string& strReason);
// Waits up to llMicroseconds (-1: without limit; as finely as the system's timers go) until the
// system has news or FolderWatchWake is called, then appends every event that is there to
// vecEvents without waiting again. false when the watch broke (the reason says why); a wake or
// a time-out is true.
bool FolderWatchWait(void* hWatch, long long llMicroseconds, std::vector<FolderEvent>& vecEvents,
                     std::string& strReason);
// Ends a FolderWatchWait of another thread, or the next one; safe from any thread.
void FolderWatchWake(void* hWatch);
void FolderWatchClose(void* hWatch);
// true when strName matches the wildcard pattern as the folder's listing matches it.
bool NameMatchesPattern(const std::string& strName, const std::string& strPattern);
// true when the system tells when a writer closes a file (kNameWritten after kNameWriting);
// otherwise a file that was written is complete only once FileOpenForWriting says so.
bool FolderWatchTellsClose();
// true while some process holds strPath open for writing, where the system lets that be
// asked without disturbing the writer; false where it cannot be asked.
bool FileOpenForWriting(const std::string& strPath);

// One file at one moment. Two stamps are equal when nothing of the file changed between. The
// identity (volume and index) is 0 where it cannot be had without opening the file.
struct FileStamp {
    bool bExists = false;  // a regular file (links followed)
    bool bPresent = false; // anything at the name: also a folder, a FIFO, a device, a link to nothing
    std::uint64_t uVolume = 0;
    std::uint64_t uFileIndex = 0;
    std::uint64_t uSize = 0;
    std::int64_t lModifiedNs = 0;
    std::uint32_t uMode = 0;
    bool operator==(const FileStamp& other) const
    {
        return bExists == other.bExists && bPresent == other.bPresent && uVolume == other.uVolume &&
               uFileIndex == other.uFileIndex && uSize == other.uSize && lModifiedNs == other.lModifiedNs &&
               uMode == other.uMode;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp StampFile(const std::string& strPath);
// The stamp of a file held open (a HeldFile's descriptor or handle): what was read is what is
// stamped, whatever its name names by now. Equal to StampFile's of the same file unchanged.
FileStamp StampHeldFile(std::intptr_t hFile);

// Results of CopyStableFile.
enum eCopyResult { kCopied, kCopyChanged, kCopyFailed };
// Copies strSource to strTarget (a new file) through one open descriptor, when the file is the
// one expected stamped and stays so while it is read: kCopyChanged when it is not (look again
// later), kCopyFailed with the reason when it cannot be read or written.
eCopyResult CopyStableFile(const std::string& strSource, const FileStamp& expected,
                           const std::string& strTarget, std::string& strReason);
// A new folder that only this process's user may enter, in the system's place for temporary
// files; empty with the reason when none can be made.
std::string MakePrivateFolder(std::string& strReason);

} // namespace Platform
} // namespace TOV

#endif
