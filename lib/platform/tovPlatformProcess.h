// The operating-system services of the probes in child processes and of the scan that
// remembers what crashed: starting, watching and ending a child, and small state files that
// several processes share. One implementation file per platform; the build picks the folder.
#ifndef TOV_PLATFORM_TOVPLATFORMPROCESS_H
#define TOV_PLATFORM_TOVPLATFORMPROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TOV {
namespace Platform {

// ---- Child processes ----------------------------------------------------------------------

struct ChildProcess; // opaque: the process, its result channel and its state

// How a child ended.
struct ChildEnd {
    enum eKind { kExited, kSignal, kException } eHow = kExited;
    std::int64_t llCode = 0; // the exit code, the signal's number or the exception code
    std::string strName;     // the signal's or exception's name ("SIGSEGV", "access violation")
};

// Starts strProgram with vecArgs followed by the argument that names its result channel (the
// writing end of a pipe the child inherits, and nothing else of the caller's). Its standard
// input and output are the null device; its standard error too, unless bKeepErrors. The child
// runs in a process group of its own, so that ending it ends what it started. Null, with the
// system's reason, when it cannot be started.
ChildProcess* ChildStart(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                         bool bKeepErrors, std::string& strReason);
// Appends what the child wrote to its channel so far to strOut, never more than uMaxBytes in
// all; does not wait. 1 something was read, 0 nothing yet, -1 the channel is closed.
int ChildRead(ChildProcess* pChild, std::string& strOut, std::size_t uMaxBytes);
// true, with end filled, once the child has ended; does not wait.
bool ChildEnded(ChildProcess* pChild, ChildEnd& end);
// Waits up to iMilliseconds until one of the children has written, closed its channel or
// ended (it may return earlier, and does when it cannot see an end itself).
void ChildWaitAny(const std::vector<ChildProcess*>& vecChildren, int iMilliseconds);
// Ends the child and everything it started, at once.
void ChildKill(ChildProcess* pChild);
// Kills the child if it still runs, collects it and frees everything it held.
void ChildRelease(ChildProcess* pChild);

// In the child: the channel its parent named in strValue, or null.
void* ResultChannelOpen(const std::string& strValue);
// Writes every byte, or false.
bool ResultChannelWrite(void* hChannel, const void* pData, std::size_t uSize);
// In the child: no core file, no crash dialog, and no death by a closed pipe.
void PrepareProbeProcess();

// The number of processors this process may run on (at least 1).
unsigned ProcessorCount();
// The folder of the module that holds this library's code: the shared library's, or the
// program's when the code is linked in. Empty when unknown.
std::string LibraryFolder();
// Where the probe's helper program lies when it was installed with the library in
// strFolder: "strFolder/tov/tovProbe" on POSIX, "strFolder\\tovProbe.exe" on Windows.
std::string ProbeHelperIn(const std::string& strFolder);

// ---- Files shared between processes -------------------------------------------------------

// strPath made absolute from the current directory and normalised (no "." or ".." parts).
std::string AbsoluteFile(const std::string& strPath);

// Makes the folder strFolder (absolute) and the folders above it that are missing, each for this
// user alone (0700 on POSIX). On POSIX no link is followed where another user could have put it:
// only a link in a folder none but its owner, root or this user, may change, or one of root's or
// this user's in a sticky folder. false with strReason otherwise.
bool MakeStateFolder(const std::string& strFolder, std::string& strReason);

// The per-user folder for state that outlives a run: $XDG_STATE_HOME or ~/.local/state on
// POSIX, the local application data folder on Windows. Empty when there is none.
std::string UserStateFolder();
// Up to uMaxBytes of the file; false when it cannot be read: strReason empty when it is missing,
// else why (on POSIX also a symbolic link, which is not followed, anything but a regular file,
// and a file that another user than this one or root owns or that others may write).
bool ReadSmallFile(const std::string& strPath, std::string& strContents, std::size_t uMaxBytes,
                   std::string& strReason);
// Writes strContents to a new file beside strPath and puts it in strPath's place in one step,
// so that a reader sees the old contents or the new, never a mixture (the folder must exist).
// false with the system's reason.
bool ReplaceSmallFile(const std::string& strPath, const std::string& strContents, std::string& strReason);
// Holds an exclusive lock on the file strPath (made when missing) until UnlockSharedFile; other
// processes that lock the same file wait. Null with the reason when it cannot be locked; on
// POSIX, what ReadSmallFile refuses is refused here too.
void* LockSharedFile(const std::string& strPath, std::string& strReason);
void UnlockSharedFile(void* hLock);

// This process's number, and whether a process of that number runs now.
std::int64_t CurrentProcessId();
bool ProcessIsRunning(std::int64_t llProcessId);

} // namespace Platform
} // namespace TOV

#endif
