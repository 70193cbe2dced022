// The few operating-system services the portable library code needs, behind opaque handles.
// One implementation folder per platform provides them; the build picks the folder. Texts are
// UTF-8 here; a platform converts at its own boundary.
#ifndef TOV_PLATFORM_TOVPLATFORM_H
#define TOV_PLATFORM_TOVPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tov/tovEntryPoints.h>
#include <tov/tovPlatformConfig.h>
#include <tov/tveLockResult.h>

#include "format/tovCheckedModule.h"
#include "tovHeldFile.h"

namespace TOV {
namespace Platform {

// ---- Mutex --------------------------------------------------------------------------------

// Recursive mutex, built inside caller-provided storage of at least storageSize bytes
// aligned to 16. Returns the handle, or null when the system refused it.
void* MutexCreate(void* pStorage, std::size_t storageSize);
// Releases every level the calling thread still holds, then destroys the mutex.
void MutexDestroy(void* hMutex);
void MutexLock(void* hMutex);
// Waits at most milliseconds: tvlAcquired, tvlBusy (timed out), tvlAbandoned (acquired from an
// owner that ended) or tvlFailed.
tveLockResult MutexTryLock(void* hMutex, int milliseconds);
void MutexUnlock(void* hMutex);

// ---- Threads ------------------------------------------------------------------------------

// Has pfnRelease(pObject) called when the calling thread ends, after its C++ thread_local objects
// are destroyed (so a thread_local server of the host still finds the object while it goes),
// and never touching the thread's own thread_local storage. Not called for the thread that ends
// the process, nor once this library is unloaded; the object is then left to the process.
void ReleaseAtThreadEnd(void* pObject, void (*pfnRelease)(void*));

// ---- Memory -------------------------------------------------------------------------------

// The size of the system's pages.
std::size_t PageSize();
// size bytes (a multiple of PageSize()) of fresh zeroed pages, readable and writable, apart
// from the heap; null when the system refuses them.
void* PagesAllocate(std::size_t size);
// Gives back what PagesAllocate answered for that size.
void PagesRelease(void* pPages, std::size_t size);

// ---- Modules ------------------------------------------------------------------------------

// Inspects the file at strPath through one open descriptor without mapping or running any of
// it: a regular file (links followed), a module of this process's format, class, byte order
// and machine, its headers and segments inside the file, the tables the loader reads inside
// the loaded segments, which entry points it exports (at addresses in executable code), and
// what its build notes say (the compatibility with this host is the caller's to judge).
ModuleInspection InspectModule(const std::string& strPath);
// Room for the reads of the inspection, kept by a caller that inspects many files in a row
// (a scan), so that no file costs an allocation of its own between two loads.
struct InspectionWindow {
    std::unique_ptr<unsigned char[]> pBytes; ///< allocated by the first inspection that needs it
    // The folder of the scan, held open by HoldScanFolder, and the start of the paths of its
    // files (JoinPath(folder, "")): such a file is looked up by its name in the folder held,
    // which costs less than a look-up of its whole path.
    HeldFile Folder;
    std::string strFolderPrefix;
    // false: the texts of a record note are checked but not kept in Note (a scan loads its
    // files and needs only their keys; a platform may keep them all the same).
    bool bRecordTexts = true;
    // The place rule's verdict on the folders from the root down to the folder held, found by
    // the first file that needs it and kept for the rest of the scan, one for each rule
    // (default, strict): a scan of a thousand files walks that way once.
    struct tvsFolderChain {
        bool bWalked = false;
        bool bTrusted = false;
        std::string strReason;
    } aFolderChain[2];
    // What HoldScanFolder's one look at the folder held found (POSIX: its owner and access
    // bits and identity), given to every inspection of its files rather than a look of each.
    bool bFolderSeen = false;
    std::uint32_t uFolderOwner = 0;
    std::uint32_t uFolderAccess = 0;
    std::uint64_t uFolderVolume = 0;
    std::uint64_t uFolderIndex = 0;
    // The place rule's verdict on the folder a file named by a link really lies in, and on the
    // folders down to it, for the last such folder, one for each rule: a scan of a folder of
    // links into one other folder walks that way once too.
    struct tvsLinkedFolder {
        std::string strFolder; // empty: none judged yet
        bool bTrusted = false;
        std::string strReason;
    } aLinkedFolder[2];
};
// Holds strFolder open in window for the inspections of the files listed in it; a platform
// without a use for it, or a folder that cannot be opened, leaves the whole paths looked up.
void HoldScanFolder(InspectionWindow& window, const std::string& strFolder);
// The same, reading through window.
ModuleInspection InspectModule(const std::string& strPath, InspectionWindow& window);
// The same checks on a file image in memory (tests and fuzzing); the identity stays 0.
ModuleInspection InspectModuleImage(const void* pData, std::size_t size);
// What this process runs with that a module's file is held against: the sanitizer run times
// present in it (tvk...Sanitizer bits) and the newest versions of the C++ run time it has
// loaded (tvsModuleFacts::uGlibcxx, uCxxabi; 0 when unknown). Looked at once per process.
struct tvsProcessRunTimes {
    std::uint32_t uSanitizers = 0;
    std::uint32_t uGlibcxx = 0;
    std::uint32_t uCxxabi = 0;
};
const tvsProcessRunTimes& ProcessRunTimes();

// true when only those trusted can replace the inspected file at strPath: never a file that any
// local user could replace (writable by everyone, or in a folder writable by everyone without
// the sticky bit); with bStrict, also the file and its folder owned by the administrator or
// this process's user and writable by nobody else. strReason says why not.
// Every folder from the root down to the one the file lies in counts (resolved: a link among
// them is followed), as sudo has it for its plug-ins, since whoever may change one of them may
// put another folder in the file's place. pWindow, when the inspection looked the file up in
// the folder it holds, keeps the verdict on that folder's way for the scan.
bool IsTrustedPlace(const std::string& strPath, const ModuleInspection& inspected, bool bStrict,
                    std::string& strReason, InspectionWindow* pWindow = nullptr);
// Copies size bytes at offset of the held file into pBuffer; false when they are not all there.
bool ReadHeldFile(const HeldFile& file, std::uint64_t offset, void* pBuffer, std::size_t size);
// true when the inspected file, still open, has the size and times its inspection recorded.
bool HeldFileUnchanged(const ModuleInspection& inspected);
// The same rule on the folders that hold the symbolic links on the way to strFolder as it is
// named (before it is resolved): whoever may change one of them may point its link at any
// folder, one above reproach among them. IsTrustedPlace applies it to the way to its file; a
// scan, which resolves its folder first, asks it of the folder it was given.
bool AreTrustedLinkHolders(const std::string& strFolder, bool bStrict, std::string& strReason);
// Loads the inspected module at strPath (a path with a directory part). A null handle and the
// loader's own reason when it refuses, or when what the loader mapped is not the inspected
// file (swapped meanwhile, or another module of that name already loaded); in that case the
// module has been loaded and its constructors have run before it is released again. With
// inspected.bCompareState, a module whose open file's size or times changed since the inspection
// is refused the same way (Reason::kChangedSinceCheck).
void* ModuleLoad(const std::string& strPath, const ModuleInspection& inspected, std::string& strReason);
// The address exported under pszName, or null.
void* ModuleSymbol(void* hModule, const char* pszName);
// true when pAddress lies inside an executable part of the loaded module hModule, as its
// inspection (inspected) found those parts.
bool ModuleContainsCode(void* hModule, const ModuleInspection& inspected, const void* pAddress);
void ModuleRelease(void* hModule);
// The loaded module whose image (anywhere in it) holds pAddress, as ModuleIsHolder compares it; null when
// none. Finding it walks the loader's list; comparing a handle with it afterwards does not.
const void* ModuleHolding(const void* pAddress);
// true when hModule is the module ModuleHolding answered pHolder for.
bool ModuleIsHolder(void* hModule, const void* pHolder);

// ---- Folders and files --------------------------------------------------------------------

// The absolute, normalised path of strDirectory as seen from the current directory; empty,
// with strReason ("No such file or directory"), when it cannot be entered.
std::string ResolveDirectory(const std::string& strDirectory, std::string& strReason);
// Makes strDirectory the process's current directory; false when it cannot.
bool SetCurrentDirectory(const std::string& strDirectory);
// The names in the folder strDirectory (absolute) that match the wildcard pattern (* any run,
// ? one character, the whole name; case as the platform's file system treats it), without
// "." and "..", in ascending order of their bytes. Entries of every kind: the caller inspects
// each before it opens anything.
std::vector<std::string> ListMatchingNames(const std::string& strDirectory, const std::string& strPattern);
// strName inside strDirectory; JoinPath(strDirectory, "") + strName is the same path.
std::string JoinPath(const std::string& strDirectory, const std::string& strName);
// The path by which the loader reaches strPath: a name without a directory part names the
// file in the current directory, never a search of the system's library path.
std::string PathForLoading(const std::string& strPath);

// ---- Time ---------------------------------------------------------------------------------

struct SystemTime {
    int year;
    int month;     // 1-12
    int dayOfWeek; // 0 = Sunday
    int day;       // 1-31
    int hour;
    int minute;
    int second;
    int milliseconds;
};
SystemTime CurrentUtcTime();

void SleepMilliseconds(int milliseconds);

} // namespace Platform
} // namespace TOV

#endif
